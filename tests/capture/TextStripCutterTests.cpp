#include <gtest/gtest.h>

#include <QImage>

#include "platform/linux/TextStripCutter.h"

using namespace wendril;

namespace {

// Rows [top, bottom) of something whose rows all differ from one another, as a line of text's do.
struct Ink {
  int top;
  int bottom;
};

struct Page {
  int height = 800;
  QList<Ink> ink;
  // Every other row a shade darker: no row repeats the one above, as on a textured background.
  bool striped = false;
  // A side panel of another grey with an edge line, whose rows repeat like blank ones.
  bool sidePanel = false;
};

QImage render(const Page& page) {
  QImage image(300, page.height, QImage::Format_Grayscale8);
  for (int y = 0; y < image.height(); ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < image.width(); ++x) row[x] = page.striped && y % 2 ? 232 : 255;
    if (page.sidePanel) {
      for (int x = 0; x < 60; ++x) row[x] = 210;
      row[60] = 90;
    }
  }
  for (const Ink& ink : page.ink) {
    for (int y = ink.top; y < ink.bottom; ++y) {
      uchar* row = image.scanLine(y);
      for (int x = 80; x < 280; ++x) row[x] = (x * 7 + y * 13) % 5 == 0 ? 20 : row[x];
    }
  }
  return image;
}

// Lines of text 14 rows high every `step` rows from `first` to `last`.
QList<Ink> textLines(int first, int last, int step) {
  QList<Ink> lines;
  for (int top = first; top + 14 <= last; top += step) lines.append({top, top + 14});
  return lines;
}

struct CutCase {
  const char* name;
  Page page;
  int maximumStrips;
  // Each expected cut lies in [low, high].
  QList<std::pair<int, int>> cuts;
  // Whether a strip may hold part of a line: only when no blank run lay near a cut.
  bool piecesAllowed = false;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TextStripCutterTest : public testing::TestWithParam<CutCase> {};

TEST_P(TextStripCutterTest, EveryLineBelongsWholeToExactlyOneStrip) {
  const CutCase& c = GetParam();
  const QList<TextStrip> strips = TextStripCutter().cut(render(c.page), c.maximumStrips);

  ASSERT_EQ(strips.size(), c.cuts.size() + 1);
  EXPECT_EQ(strips.front().top, 0);
  EXPECT_EQ(strips.front().keepTop, 0);
  EXPECT_EQ(strips.back().bottom, c.page.height);
  EXPECT_EQ(strips.back().keepBottom, c.page.height);
  for (qsizetype i = 0; i < strips.size(); ++i) {
    const TextStrip& strip = strips[i];
    EXPECT_LE(strip.top, strip.keepTop) << i;
    EXPECT_LT(strip.keepTop, strip.keepBottom) << i;
    EXPECT_LE(strip.keepBottom, strip.bottom) << i;
    if (i + 1 < strips.size()) {
      EXPECT_EQ(strip.keepBottom, strips[i + 1].keepTop) << i;
      EXPECT_GE(strip.keepBottom, c.cuts[i].first) << i;
      EXPECT_LE(strip.keepBottom, c.cuts[i].second) << i;
    }
  }
  for (const Ink& line : c.page.ink) {
    const double middle = (line.top + line.bottom) / 2.0;
    int owners = 0;
    for (const TextStrip& strip : strips) {
      const bool whole = strip.top <= line.top && line.bottom <= strip.bottom;
      const bool piece = !whole && strip.top < line.bottom && line.top < strip.bottom;
      if (middle >= strip.keepTop && middle < strip.keepBottom) {
        ++owners;
        EXPECT_TRUE(whole) << "line at " << line.top << " is cut in the strip that keeps it";
      } else if (!c.piecesAllowed) {
        EXPECT_FALSE(piece) << "line at " << line.top << " is cut in a strip from " << strip.top;
      }
    }
    EXPECT_EQ(owners, 1) << "line at " << line.top;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TextStripCutterTest,
    testing::Values(
        // Lines 14 rows high every 20: the cuts go into the 6-row gaps where the text divides evenly.
        CutCase{
            "CutsFallInTheGapsBetweenLines", {800, textLines(30, 780, 20)}, 4, {{180, 230}, {380, 420}, {570, 610}}},
        // Tight 10 px text: lines 14 rows high every 16 leave 2-row gaps, which still take a cut.
        CutCase{"NarrowGapsOfSmallText", {800, textLines(2, 800, 16)}, 4, {{180, 220}, {380, 420}, {580, 620}}},
        // A wide gap a little off the even cut wins over the narrow gaps right beside it.
        CutCase{
            "AParagraphGapNearTheEvenCut", {600, textLines(10, 240, 18) + textLines(280, 590, 18)}, 2, {{241, 279}}},
        CutCase{"APanelEdgeDoesNotHideTheGaps",
                {800, textLines(30, 780, 20), false, true},
                4,
                {{180, 230}, {380, 420}, {570, 610}}},
        // Text only at the top: the strips share it, not the rows.
        CutCase{"TextOnlyAtTheTop", {800, textLines(20, 200, 20)}, 4, {{20, 200}, {20, 200}, {20, 200}}},
        // No row repeats the one above: the cuts go through lines, and the strips overlap.
        CutCase{"ATexturedPageIsCutThroughItsLines",
                {800, textLines(10, 790, 40), true},
                4,
                {{150, 250}, {350, 450}, {550, 650}},
                true},
        // All there is to read is the panel edge in the first row.
        CutCase{"NextToNothingToRead", {800, {}, false, true}, 4, {{1, 797}, {2, 798}, {3, 799}}},
        CutCase{"FewerStripsWhenTheImageIsLow", {450, textLines(5, 445, 20)}, 4, {{200, 250}}},
        CutCase{"TooLowToCut", {399, textLines(5, 395, 20)}, 4, {}},
        CutCase{"OneEngineOneStrip", {800, textLines(30, 780, 20)}, 1, {}}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(TextStripCutterTest, StripsThroughLinesReachPastTheCutByTheLineOverlap) {
  TextStripCutter cutter;
  const QList<TextStrip> strips = cutter.cut(render({800, {{0, 800}}, true}), 2);
  ASSERT_EQ(strips.size(), 2);
  EXPECT_EQ(strips[0], (TextStrip{0, 400 + cutter.lineOverlap, 0, 400}));
  EXPECT_EQ(strips[1], (TextStrip{400 - cutter.lineOverlap, 800, 400, 800}));
}

TEST(TextStripCutterTest, AnEmptyPageIsOneStrip) {
  EXPECT_EQ(TextStripCutter().cut(render({800, {}}), 4), QList<TextStrip>({{0, 800, 0, 800}}));
}

}  // namespace
