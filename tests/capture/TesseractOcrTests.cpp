#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include "capture/FrontmostWindowOCRService.h"
#include "capture/FrontmostWindowTextRecognition.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "support/FakeWindowCaptureServing.h"
#include "support/QtPrinters.h"

using namespace wendril;

namespace {

const QStringList knownLines = {
    QStringLiteral("Quarterly budget review"),
    QStringLiteral("Send the invoice to Margaret"),
    QStringLiteral("Meeting moved to Thursday"),
};

// Black lines of text on white, one every 100 pixels from the top, starting at y = 40.
QImage textImage(QSize size = QSize(900, 360)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(36);
  painter.setFont(font);
  painter.setPen(Qt::black);
  for (int i = 0; i < knownLines.size(); ++i) {
    painter.drawText(QRect(40, 40 + i * 100, size.width() - 80, 60), Qt::AlignLeft | Qt::AlignVCenter, knownLines[i]);
  }
  return image;
}

const QStringList pageSentences = {
    QStringLiteral("Quarterly budget review for the northern office"),
    QStringLiteral("Send the signed invoice to Margaret today"),
    QStringLiteral("Our planning meeting moved to Thursday morning"),
    QStringLiteral("Bring the projector and two spare adapters"),
    QStringLiteral("The warehouse in Leeds closes at noon"),
    QStringLiteral("Version 3.2 fixes the crash on export"),
    QStringLiteral("Please call Rosalind before the weekend"),
    QStringLiteral("Search results and bookmarks are shown here"),
    QStringLiteral("The quarterly report still needs the figures"),
    QStringLiteral("Accounts will refund the second payment"),
    QStringLiteral("Printed agendas are on the front desk"),
    QStringLiteral("Downloads finish before the nightly backup"),
};

struct LinesPage {
  QSize size;
  int pixelSize;
  int firstBaseline;
  int lineStep;
  // Every other row a shade darker: no row repeats the one above, so cuts go through lines.
  bool striped = false;
  // Which sentence comes first.
  int firstSentence = 0;
};

// A page of one sentence a line; the lines drawn are returned through `drawn`.
QImage linesPage(const LinesPage& page, QStringList* drawn) {
  QImage image(page.size, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  if (page.striped) {
    for (int y = 1; y < page.size.height(); y += 2) painter.fillRect(0, y, page.size.width(), 1, QColor(232, 232, 232));
  }
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(page.pixelSize);
  painter.setFont(font);
  painter.setPen(QColor(30, 30, 30));
  const int descent = QFontMetrics(font).descent();
  for (int i = 0, y = page.firstBaseline; y + descent < page.size.height(); ++i, y += page.lineStep) {
    const QString& line = pageSentences[(page.firstSentence + i) % pageSentences.size()];
    painter.drawText(30, y, line);
    drawn->append(line);
  }
  return image;
}

TEST(TesseractOcrTest, RecognisesLinesWithNormalisedBottomLeftBoxes) {
  TesseractTextRecognizer recognizer;
  const QImage image = textImage();

  TextRecognition recognition = recognizer.recognizeText(image, {});

  ASSERT_FALSE(recognition.error) << recognition.error->toStdString();
  sortObservationsInReadingOrder(recognition.observations);
  ASSERT_EQ(recognition.observations.size(), knownLines.size());
  for (int i = 0; i < knownLines.size(); ++i) {
    const TextObservation& observation = recognition.observations[i];
    EXPECT_EQ(observation.text, knownLines[i]);
    // The line's band, 40 + i * 100 to 100 + i * 100 pixels from the top, counted from the bottom.
    const double expectedMid = 1.0 - (70.0 + i * 100) / image.height();
    EXPECT_NEAR(observation.boundingBox.center().y(), expectedMid, 0.05) << i;
    EXPECT_GT(observation.boundingBox.left(), 0.0);
    EXPECT_LT(observation.boundingBox.left(), 0.1);
    EXPECT_LE(observation.boundingBox.right(), 1.0);
    EXPECT_GT(observation.confidence, 0.5);
    EXPECT_LE(observation.confidence, 1.0);
  }
}

TEST(TesseractOcrTest, JoinsTheWindowTextInReadingOrder) {
  TesseractTextRecognizer recognizer;
  const RecognizedText text = recognizeFrontmostWindowText(recognizer, textImage(), {QStringLiteral("Margaret")});
  EXPECT_EQ(text.text, knownLines.join(QLatin1Char(' ')));
}

TEST(TesseractOcrTest, BlankImageGivesNothingAndBadInputsGiveErrors) {
  TesseractTextRecognizer recognizer;
  QImage blank(400, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  const TextRecognition none = recognizer.recognizeText(blank, {});
  EXPECT_FALSE(none.error);
  EXPECT_TRUE(none.observations.isEmpty());

  EXPECT_TRUE(recognizer.recognizeText(QImage(), {}).error);
  EXPECT_TRUE(TesseractTextRecognizer(QStringLiteral("no-such-language")).recognizeText(textImage(), {}).error);
}

TEST(TesseractOcrTest, ConcurrentCallsTakeTurnsOnOneEngine) {
  TesseractTextRecognizer recognizer;
  const QImage image = textImage();
  const auto recognise = [&] { return recognizeFrontmostWindowText(recognizer, image, {}).text; };
  QFuture<std::optional<QString>> first = QtConcurrent::run(recognise);
  QFuture<std::optional<QString>> second = QtConcurrent::run(recognise);
  EXPECT_EQ(first.result(), knownLines.join(QLatin1Char(' ')));
  EXPECT_EQ(second.result(), knownLines.join(QLatin1Char(' ')));
  // A small image is one strip, read by the first engine alone.
  EXPECT_EQ(recognizer.engineLoads(), 1);
}

// At quit: a read under way ends (at its next word, or whole if it was nearly done), the
// recognizer is then idle, and every later read fails at once without loading anything.
TEST(TesseractOcrTest, ACancelledRecognizerEndsWhatItReadsAndReadsNoMore) {
  TesseractTextRecognizer recognizer(QStringLiteral("eng"), {}, 1);
  QFuture<TextRecognition> reading =
      QtConcurrent::run([&] { return recognizer.recognizeText(textImage(QSize(900, 1800)), {}); });
  recognizer.cancel();
  EXPECT_TRUE(recognizer.waitUntilIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  reading.waitForFinished();
  const int loads = recognizer.engineLoads();

  const TextRecognition later = recognizer.recognizeText(textImage(), {});
  EXPECT_EQ(later.error, QStringLiteral("Text recognition was cancelled."));
  EXPECT_TRUE(later.observations.isEmpty());
  EXPECT_EQ(recognizer.engineLoads(), loads);
}

// Each engine is loaded once and kept; it loads again only when the custom words change, and a
// load that failed is tried again by the next call. A page cut into four strips uses four engines.
TEST(TesseractOcrTest, TheEnginesAreKeptUntilTheCustomWordsChange) {
  QStringList tallLines;
  const QImage tall = linesPage({QSize(720, 480), 18, 40, 36}, &tallLines);
  const struct {
    const char* name;
    QImage image;
    QString text;
    int minimumStripHeight;
    int engines;
  } pages[] = {{"one strip", textImage(), knownLines.join(QLatin1Char(' ')), 400, 1},
               {"four strips", tall, tallLines.join(QLatin1Char(' ')), 100, 4}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.name);
    TesseractTextRecognizer recognizer(QStringLiteral("eng"), {}, 4);
    recognizer.stripCutter.minimumStripHeight = page.minimumStripHeight;
    const struct {
      QStringList words;
      int loads;
    } calls[] = {{{}, 1}, {{}, 1}, {{"Margaret"}, 2}, {{"Margaret"}, 2}, {{}, 3}};
    for (const auto& call : calls) {
      SCOPED_TRACE(call.words.join(',').toStdString());
      EXPECT_EQ(recognizeFrontmostWindowText(recognizer, page.image, call.words).text, page.text);
      EXPECT_EQ(recognizer.engineLoads(), call.loads * page.engines);
    }
  }

  const QImage image = textImage();

  TesseractTextRecognizer missing(QStringLiteral("no-such-language"));
  EXPECT_TRUE(missing.recognizeText(image, {}).error);
  EXPECT_TRUE(missing.recognizeText(image, {}).error);
  EXPECT_EQ(missing.engineLoads(), 2);
}

// Lines of a dense UI at the screen's own size: 10 px text, which loses words unless enlarged.
TEST(TesseractOcrTest, SmallUiTextIsReadWordForWord) {
  const QStringList lines = {
      QStringLiteral("Invoice 4417 was paid twice, so accounts will refund the second payment."),
      QStringLiteral("Bring the projector, two adapters and the printed agenda for everyone."),
      QStringLiteral("Search results, bookmarks, downloads and recent files are shown here."),
      QStringLiteral("Version 3.2 fixes the crash when the export folder is on a network drive."),
      QStringLiteral("Margaret asked whether the warehouse in Leeds can take the extra pallets."),
      QStringLiteral("The quarterly report is due on Friday and still needs the sales figures."),
  };
  QImage image(640, 40 + 16 * lines.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    for (int i = 0; i < lines.size(); ++i) painter.drawText(20, 30 + 16 * i, lines[i]);
  }
  TesseractTextRecognizer recognizer;
  EXPECT_EQ(recognizeFrontmostWindowText(recognizer, image, {}).text, lines.join(QLatin1Char(' ')));
}

struct StripCase {
  const char* name;
  LinesPage page;
  int strips;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class TesseractStripTest : public testing::TestWithParam<StripCase> {};

// Cutting a page into strips neither doubles nor drops a line: the pool reads what one engine
// reading the whole page reads.
TEST_P(TesseractStripTest, StripsReadWhatOneEngineReads) {
  const StripCase& c = GetParam();
  QStringList lines;
  const QImage image = linesPage(c.page, &lines);
  TesseractTextRecognizer single(QStringLiteral("eng"), {}, 1);
  TesseractTextRecognizer pool(QStringLiteral("eng"), {}, 4);
  pool.stripCutter.minimumStripHeight = 100;
  ASSERT_EQ(pool.stripCutter.cut(image.convertToFormat(QImage::Format_Grayscale8), 4).size(), c.strips);

  const RecognizedText whole = recognizeFrontmostWindowText(single, image, {});
  const RecognizedText strips = recognizeFrontmostWindowText(pool, image, {});

  EXPECT_EQ(whole.text, lines.join(QLatin1Char(' ')));
  EXPECT_EQ(strips.text, whole.text);
  EXPECT_EQ(pool.engineLoads(), c.strips);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, TesseractStripTest,
    testing::Values(StripCase{"CutsInTheGapsBetweenLines", {QSize(720, 480), 18, 40, 36}, 4},
                    // No row repeats the one above: the cuts go through the 22 px lines on rows 130, 250 and 370.
                    StripCase{"CutsThroughLinesOnATexturedPage", {QSize(720, 480), 22, 50, 40, true}, 4},
                    StripCase{"TooSmallToCut", {QSize(720, 180), 18, 40, 36}, 1}),
    [](const testing::TestParamInfo<StripCase>& info) { return info.param.name; });

// Calls from two threads each get their own page's lines, never a strip of the other's.
TEST(TesseractOcrTest, ConcurrentCallsOnStripsKeepTheirOwnLines) {
  QStringList firstLines, secondLines;
  const QImage first = linesPage({QSize(720, 480), 18, 40, 36}, &firstLines);
  const QImage second = linesPage({QSize(720, 480), 18, 40, 36, false, 5}, &secondLines);
  TesseractTextRecognizer recognizer(QStringLiteral("eng"), {}, 4);
  recognizer.stripCutter.minimumStripHeight = 100;
  QFuture<RecognizedText> firstText =
      QtConcurrent::run([&] { return recognizeFrontmostWindowText(recognizer, first, {}); });
  QFuture<RecognizedText> secondText =
      QtConcurrent::run([&] { return recognizeFrontmostWindowText(recognizer, second, {"Rosalind"}); });
  EXPECT_EQ(firstText.result().text, firstLines.join(QLatin1Char(' ')));
  EXPECT_EQ(secondText.result().text, secondLines.join(QLatin1Char(' ')));
}

// A capture that its caller dropped, as the dictation drops the one it no longer wants, reads on
// unheard; the capture asked next, with other custom words, reads the window as well.
TEST(TesseractOcrTest, ACaptureAskedAfterADroppedOneReadsTheWindow) {
  QStringList lines;
  const QImage page = linesPage({QSize(720, 480), 18, 40, 36}, &lines);
  auto capture = std::make_shared<FakeWindowCaptureServing>();
  capture->setResult({page, std::nullopt});
  auto recognizer = std::make_shared<TesseractTextRecognizer>(QStringLiteral("eng"), QString(), 2);
  recognizer->stripCutter.minimumStripHeight = 100;
  FrontmostWindowOCRService service([] { return true; }, capture, recognizer);

  QFuture<std::optional<OCRContext>> dropped = service.captureContext({QStringLiteral("Margaret")});
  const std::optional<OCRContext> next = service.captureContext({QStringLiteral("Rosalind")}).result();

  EXPECT_EQ(next, OCRContext{lines.join(QLatin1Char(' '))});
  dropped.waitForFinished();
  EXPECT_EQ(dropped.result(), OCRContext{lines.join(QLatin1Char(' '))});
  // Each engine loaded for the one set of words and again for the other.
  EXPECT_EQ(recognizer->engineLoads(), 4);
}

}  // namespace
