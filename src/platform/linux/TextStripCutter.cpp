#include "platform/linux/TextStripCutter.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace wendril {

namespace {

struct Cut {
  // The first row of the strip below; the strip above ends before it.
  int row = 0;
  // How far the strips reach past the cut.
  int aboveBottom = 0;
  int belowTop = 0;
};

bool repeatsRowAbove(const QImage& gray, int y, int tolerance) {
  const uchar* row = gray.constScanLine(y);
  const uchar* above = gray.constScanLine(y - 1);
  for (int x = 0; x < gray.width(); ++x) {
    if (std::abs(int(row[x]) - int(above[x])) > tolerance) return false;
  }
  return true;
}

}  // namespace

QList<TextStrip> TextStripCutter::cut(const QImage& image, int maximumStrips) const {
  const int height = image.height();
  const int fitting = minimumStripHeight > 0 ? height / minimumStripHeight : height;
  const int count = std::clamp(fitting, 1, std::max(1, maximumStrips));
  if (count == 1) return {{0, height, 0, height}};
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);

  // Cuts move at most a quarter of a strip from the even ones, so strips stay of a similar size.
  const int reach = height / count / 4;
  // A run longer than this gives both strips their full margin; longer is no better.
  const int enough = 2 * runMargin + 1;

  const auto findCut = [&](int even) {
    const int first = std::max(1, even - reach - runMargin);
    const int last = std::min(height - 1, even + reach + runMargin);
    std::optional<Cut> best;
    int bestLength = 0;
    int bestDistance = 0;
    // Runs of rows that each repeat the row above; `start` is the run's first row, whose row
    // above may differ.
    int start = first - 1;
    for (int y = first; y <= last + 1; ++y) {
      if (y <= last && repeatsRowAbove(gray, y, repeatTolerance)) continue;
      const int end = y - 1;  // the run is [start, end]
      const int length = end - start + 1;
      const int low = std::max(start + 1, even - reach);
      const int high = std::min(end, even + reach);
      if (length >= 2 && low <= high) {
        const int row = std::clamp((start + end + 1) / 2, low, high);
        const int quality = std::min(length, enough);
        const int distance = std::abs(row - even);
        if (!best || quality > bestLength || (quality == bestLength && distance < bestDistance)) {
          best = Cut{row, std::min(end + 1, row + runMargin), std::max(start, row - runMargin)};
          bestLength = quality;
          bestDistance = distance;
        }
      }
      start = y;
    }
    if (best) return *best;
    return Cut{even, std::min(height, even + lineOverlap), std::max(0, even - lineOverlap)};
  };

  QList<TextStrip> strips;
  TextStrip strip;
  for (int i = 1; i < count; ++i) {
    const Cut cut = findCut(height * i / count);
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
