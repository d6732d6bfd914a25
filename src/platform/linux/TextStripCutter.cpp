#include "platform/linux/TextStripCutter.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace wendril {

namespace {

struct Cut {
  // The first row of the strip below; the strip above ends before it.
  int row = 0;
  // How far the strips reach past the cut.
  int aboveBottom = 0;
  int belowTop = 0;
};

// A run of rows, each repeating the one above it; the first row's row above may differ.
struct Run {
  int start = 0;
  int end = 0;  // the last row
};

// A run at least this long is a gap between lines, not the few rows of a line where only
// upright strokes pass.
constexpr int gapRows = 6;

}  // namespace

QList<TextStrip> TextStripCutter::cut(const QImage& image, int maximumStrips) const {
  const int height = image.height();
  const int fitting = minimumStripHeight > 0 ? height / minimumStripHeight : height;
  const int count = std::clamp(fitting, 1, std::max(1, maximumStrips));
  if (count == 1) return {{0, height, 0, height}};
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);

  // The engines' work goes with the text, not with the rows: a row is weighed by its steps in
  // grey from pixel to pixel, and a row that repeats the one above weighs nothing.
  std::vector<qint64> weightAbove(height + 1, 0);
  std::vector<Run> runs;
  int runStart = 0;
  for (int y = 0; y < height; ++y) {
    const uchar* row = gray.constScanLine(y);
    const uchar* above = y > 0 ? gray.constScanLine(y - 1) : nullptr;
    bool repeats = above != nullptr;
    int steps = 0;
    for (int x = 0; x < gray.width(); ++x) {
      if (repeats && std::abs(int(row[x]) - int(above[x])) > repeatTolerance) repeats = false;
      if (x > 0 && std::abs(int(row[x]) - int(row[x - 1])) > repeatTolerance) ++steps;
    }
    weightAbove[y + 1] = weightAbove[y] + (repeats ? 0 : steps);
    if (!repeats) {
      if (y - runStart >= 2) runs.push_back({runStart, y - 1});
      runStart = y;
    }
  }
  if (height - runStart >= 2) runs.push_back({runStart, height - 1});
  const qint64 total = weightAbove[height];
  if (total == 0) return {{0, height, 0, height}};

  // Cuts move at most a quarter of an even strip from where the text divides evenly.
  const int reach = height / count / 4;

  // The cut row lies in [lowest, highest], and near `target` where that allows.
  const auto findCut = [&](int target, int lowest, int highest) {
    int low = std::max(lowest, target - reach);
    int high = std::min(highest, target + reach);
    if (low > high) low = high = std::clamp(target, lowest, highest);
    std::optional<Cut> best;
    int bestQuality = 0;
    int bestDistance = 0;
    for (const Run& run : runs) {
      const int first = std::max(run.start + 1, low);
      const int last = std::min(run.end, high);
      if (first > last) continue;
      const int row = std::clamp((run.start + run.end + 1) / 2, first, last);
      const int quality = std::min(run.end - run.start + 1, gapRows);
      const int distance = std::abs(row - target);
      if (!best || quality > bestQuality || (quality == bestQuality && distance < bestDistance)) {
        best = Cut{row, std::min(run.end + 1, row + runMargin), std::max(run.start, row - runMargin)};
        bestQuality = quality;
        bestDistance = distance;
      }
    }
    if (best) return *best;
    const int row = std::clamp(target, low, high);
    return Cut{row, std::min(height, row + lineOverlap), std::max(0, row - lineOverlap)};
  };

  QList<TextStrip> strips;
  TextStrip strip;
  for (int i = 1; i < count; ++i) {
    // The first row above which the text holds i / count of the weight.
    const qint64 share = total * i / count;
    const int target =
        static_cast<int>(std::lower_bound(weightAbove.begin(), weightAbove.end(), share) - weightAbove.begin());
    // Every strip keeps at least one row.
    const Cut cut = findCut(target, strip.keepTop + 1, height - (count - i));
    strip.bottom = cut.aboveBottom;
    strip.keepBottom = cut.row;
    strips.append(strip);
    strip = TextStrip{cut.belowTop, 0, cut.row, 0};
  }
  strip.bottom = height;
  strip.keepBottom = height;
  strips.append(strip);
  return strips;
}

}  // namespace wendril
