/*
 * Looks up a fixed list of symbol names and checks that each maps to a different theme name and
 * renders as a 32 by 32 pixmap partly covered in the requested tint.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "history/HistorySymbols.h"

using namespace wendril;

namespace {

int paintedPixels(const QImage& image, QColor colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Pixels at alpha 128 or below are not counted, which leaves out the fainter edge pixels.
      // Green is not compared.
      if (pixel.alpha() > 128 && pixel.red() == colour.red() && pixel.blue() == colour.blue()) ++count;
    }
  }
  return count;
}

TEST(HistorySymbolsTest, EverySymbolTheViewsUseIsDrawnFromTheThemeInTheAskedColour) {
  const QColor tint(0xE0, 0x3B, 0x30);
  for (const QString symbol :
       {"magnifyingglass", "xmark.circle.fill", "trash", "clock", "waveform", "doc.on.clipboard", "doc.fill",
        "doc.on.doc", "checkmark", "arrow.up.left.and.arrow.down.right", "chevron.up"}) {
    SCOPED_TRACE(symbol.toStdString());
    EXPECT_NE(HistorySymbols::themeName(symbol), symbol);
    const QImage image = HistorySymbols::pixmap(symbol, tint, 32).toImage();
    EXPECT_EQ(image.size(), QSize(32, 32));
    // Some of it, not all of it: a shape, not an empty square or a filled block.
    const int painted = paintedPixels(image, tint);
    EXPECT_GT(painted, 20);
    // The limit works out to 768 of the 1024 pixels.
    EXPECT_LT(painted, 32 * 32 * 3 / 4);
  }
}

}  // namespace
