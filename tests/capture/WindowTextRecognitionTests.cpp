/*
 * Checks how recognised words become one text: first the sort into reading order on its own, then
 * the whole path from an image through a fake recogniser to the joined string. The fake returns a
 * prepared result and records its calls, so no OCR engine runs and the tests can check the words
 * and image size passed on. Positions are fractions of the image with y growing upwards, so a
 * larger y comes earlier.
 */
#include <gtest/gtest.h>

#include "capture/FrontmostWindowTextRecognition.h"
#include "support/FakeTextRecognizer.h"

using namespace wendril;

namespace {

// A box of a word whose midpoint is at (x, y), in bottom-left coordinates.
TextObservation word(const char* text, double x, double y) {
  // The box is 0.1 wide and 0.02 high: word("right", 0.7, 0.5) spans 0.65 to 0.75 across and 0.49
  // to 0.51 upwards.
  return {QRectF(x - 0.05, y - 0.01, 0.1, 0.02), QString::fromUtf8(text), 0.9};
}

QStringList texts(const QList<TextObservation>& observations) {
  QStringList result;
  for (const auto& o : observations) result.append(o.text);
  return result;
}

struct OrderCase {
  const char* name;
  QList<TextObservation> observations;
  QStringList expected;
};

class ReadingOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(ReadingOrderTest, SortsTopToBottomThenLeftToRight) {
  QList<TextObservation> observations = GetParam().observations;
  sortObservationsInReadingOrder(observations);
  EXPECT_EQ(texts(observations), GetParam().expected);
}

// Midpoints 0.015 apart count as one line, so "left" at 0.515 and "right" at 0.500 sort by x,
// while 0.03 apart the higher one comes first. Equal positions need a stable order.
INSTANTIATE_TEST_SUITE_P(Cases, ReadingOrderTest,
                         testing::Values(OrderCase{"SameLineWithinToleranceLeftToRight",
                                                   {word("right", 0.7, 0.500), word("left", 0.2, 0.515)},
                                                   {"left", "right"}},
                                         OrderCase{"ApartBeyondToleranceHigherFirst",
                                                   {word("lower", 0.2, 0.50), word("higher", 0.7, 0.53)},
                                                   {"higher", "lower"}},
                                         OrderCase{"LinesOfAWindow",
                                                   {word("line3", 0.1, 0.2), word("line1b", 0.6, 0.9),
                                                    word("line2", 0.1, 0.5), word("line1a", 0.1, 0.905)},
                                                   {"line1a", "line1b", "line2", "line3"}},
                                         OrderCase{"EqualPositionsKeepTheirOrder",
                                                   {word("first", 0.5, 0.5), word("second", 0.5, 0.5),
                                                    word("third", 0.5, 0.5)},
                                                   {"first", "second", "third"}},
                                         OrderCase{"Empty", {}, {}}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(RecognizeFrontmostWindowTextTest, JoinsInReadingOrderWithSingleSpacesAndTrims) {
  FakeTextRecognizer recognizer;
  // In reading order the surplus spaces stand before the first word and after the last one, so
  // trimming the ends gives the expected text.
  recognizer.setResult({{word("world ", 0.3, 0.2), word("  Hello", 0.3, 0.8), word("brave", 0.8, 0.8)}, std::nullopt});
  const QImage image(8, 4, QImage::Format_RGB32);

  const RecognizedText result = recognizeFrontmostWindowText(recognizer, image, {"Wendril", "Kubernetes"});

  EXPECT_EQ(result.text, QStringLiteral("Hello brave world"));
  EXPECT_FALSE(result.error);
  const auto calls = recognizer.takeCalls();
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0].customWords, QStringList({"Wendril", "Kubernetes"}));
  EXPECT_EQ(calls[0].imageSize, QSize(8, 4));
}

// Blank words are no failure: both the text and the error stay empty, so a caller can tell an
// empty window from a broken engine.
TEST(RecognizeFrontmostWindowTextTest, NothingOrOnlyWhitespaceGivesNoText) {
  FakeTextRecognizer recognizer;
  const QImage image(8, 4, QImage::Format_RGB32);
  for (const QList<TextObservation>& observations :
       {QList<TextObservation>{}, QList<TextObservation>{word(" ", 0.5, 0.5), word("\n\t", 0.5, 0.2)}}) {
    recognizer.setResult({observations, std::nullopt});
    const RecognizedText result = recognizeFrontmostWindowText(recognizer, image, {});
    EXPECT_FALSE(result.text);
    EXPECT_FALSE(result.error);
  }
}

TEST(RecognizeFrontmostWindowTextTest, PassesOnTheRecognizerError) {
  FakeTextRecognizer recognizer;
  // The result carries a word as well as an error, to show that the error wins and the word is
  // dropped.
  recognizer.setResult({{word("ignored", 0.5, 0.5)}, QStringLiteral("engine broke")});
  const RecognizedText result = recognizeFrontmostWindowText(recognizer, QImage(8, 4, QImage::Format_RGB32), {});
  EXPECT_EQ(result.error, QStringLiteral("engine broke"));
  EXPECT_FALSE(result.text);
}

}  // namespace
