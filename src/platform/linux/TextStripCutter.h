#pragma once

#include <QImage>
#include <QList>

namespace wendril {

// A horizontal band of an image to recognise on its own. Rows are counted from the top.
struct TextStrip {
  // The rows recognised: `top` up to, not including, `bottom`.
  int top = 0;
  int bottom = 0;
  // The rows this strip answers for: a line it reads belongs to it when the line's vertical
  // midpoint lies in [keepTop, keepBottom). The strips' keep ranges tile the image.
  int keepTop = 0;
  int keepBottom = 0;

  friend bool operator==(const TextStrip&, const TextStrip&) = default;
};

// Cuts an image into strips that hold about equal shares of its text, for separate engines to
// read at the same time. Each cut lies where a run of rows repeats the row above (blank space, or
// only upright lines such as panel edges), near where the text divides evenly; the strips reach a
// few rows into that run past the cut, so neither sees a piece of a text line. Where no such run
// lies near, the cut goes through whatever is there and both strips reach far enough past it to
// hold any line that crosses it whole; the keep ranges then give each line to one strip only.
class TextStripCutter {
 public:
  // At most `maximumStrips` strips of `image`, top to bottom; one strip when the image is lower
  // than two minimum strip heights or holds nothing to read.
  QList<TextStrip> cut(const QImage& image, int maximumStrips) const;

  // At most one strip for each this many rows of the image.
  int minimumStripHeight = 200;
  // Grey levels a pixel may differ from the one above it for its row to count as a repeat, or from
  // the one beside it for no step to count.
  int repeatTolerance = 12;
  // Rows of a repeated run that a strip reaches past its cut.
  int runMargin = 6;
  // Rows a strip reaches past a cut that found no repeated run: more than the tallest line.
  int lineOverlap = 48;
};

}  // namespace wendril
