#include <gtest/gtest.h>

#include <QFont>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include "capture/FrontmostWindowTextRecognition.h"
#include "platform/linux/TesseractTextRecognizer.h"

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
  EXPECT_EQ(recognizer.engineLoads(), 1);
}

// The engine is loaded once and kept; it loads again only when the custom words change, and a
// load that failed is tried again by the next call.
TEST(TesseractOcrTest, TheEngineIsKeptUntilTheCustomWordsChange) {
  TesseractTextRecognizer recognizer;
  const QImage image = textImage();
  const struct {
    QStringList words;
    int loads;
  } calls[] = {{{}, 1}, {{}, 1}, {{"Margaret"}, 2}, {{"Margaret"}, 2}, {{}, 3}};
  for (const auto& call : calls) {
    SCOPED_TRACE(call.words.join(',').toStdString());
    EXPECT_EQ(recognizeFrontmostWindowText(recognizer, image, call.words).text, knownLines.join(QLatin1Char(' ')));
    EXPECT_EQ(recognizer.engineLoads(), call.loads);
  }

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

}  // namespace
