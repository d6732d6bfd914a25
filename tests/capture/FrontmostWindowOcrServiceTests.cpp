/*
 * Runs an OCR service against a fake window capture and a fake text recognizer, and checks both
 * the context it returns and the lines it logs on the way. A table of cases sets what the two
 * fakes deliver and whether permission is reported, and one parameterised body runs them. Separate
 * tests cover the thread the recognition runs on, the custom words handed to the recognizer, and a
 * service that has no loggers set. The tests wait on result() before they look at what was
 * recorded.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "capture/FrontmostWindowOCRService.h"
#include "support/FakeTextRecognizer.h"
#include "support/FakeWindowCaptureServing.h"

using namespace wendril;

namespace {

// Records logger calls from any thread.
struct LogRecorder {
  struct Line {
    DebugLogCategory category;
    QString message;
    // Only compared by address with the test's own thread, to show where the logger was called.
    QThread* thread;
  };

  // The returned closure holds a plain pointer to this recorder, so the recorder must stay alive
  // and in place for as long as a call can still come in.
  DebugLogger logger() {
    return [this](DebugLogCategory category, const QString& message) {
      QMutexLocker lock(&mutex);
      lines.append({category, message, QThread::currentThread()});
    };
  }
  QStringList messages() {
    QMutexLocker lock(&mutex);
    QStringList result;
    for (const Line& line : lines) result.append(line.message);
    return result;
  }

  QMutex mutex;
  QList<Line> lines;
};

TextObservation line(const char* text, double y) { return {QRectF(0.1, y, 0.5, 0.05), QString::fromUtf8(text), 0.9}; }

const QString capturedLine = QStringLiteral("Frontmost-window OCR captured text.");
const QString noTextLine = QStringLiteral("Frontmost-window OCR produced no text.");

// One run of the service. An expectedText of nullopt means that no context is returned at all, and
// the two line lists must match their logs exactly, so an empty list demands silence.
struct OcrCase {
  const char* name;
  WindowImage capture;
  TextRecognition recognition;
  bool permission;
  std::optional<QString> expectedText;
  QStringList expectedLines;
  QStringList expectedSensitiveLines;
};

class OcrPathTest : public testing::TestWithParam<OcrCase> {};

TEST_P(OcrPathTest, ReturnsContextAndLogs) {
  const OcrCase& c = GetParam();
  auto capture = std::make_shared<FakeWindowCaptureServing>();
  auto recognizer = std::make_shared<FakeTextRecognizer>();
  capture->setResult(c.capture);
  recognizer->setResult(c.recognition);
  FrontmostWindowOCRService service([&] { return c.permission; }, capture, recognizer);
  LogRecorder log, sensitive;
  service.debugLogger = log.logger();
  service.sensitiveDebugLogger = sensitive.logger();

  const std::optional<OCRContext> context = service.captureContext({}).result();

  EXPECT_EQ(context ? std::optional<QString>(context->windowContents) : std::nullopt, c.expectedText);
  EXPECT_EQ(log.messages(), c.expectedLines);
  EXPECT_EQ(sensitive.messages(), c.expectedSensitiveLines);
  for (const auto& l : log.lines + sensitive.lines) EXPECT_EQ(l.category, DebugLogCategory::ocr);
  // Recognised text belongs in the sensitive log alone; the ordinary log may say that text was
  // captured, but must not quote it.
  if (c.expectedText) {
    for (const QString& message : log.messages())
      EXPECT_FALSE(message.contains(*c.expectedText)) << message.toStdString();
  }
}

// An image with no error stands for a capture that worked. NoWindow has neither image nor error,
// which counts as no text and not as a failure.
const WindowImage anImage{FakeWindowCaptureServing::whiteImage(), std::nullopt};

// In TextCaptured the lines arrive in the wrong order and one has a leading space; ordering,
// trimming and joining with a space give "First line second line". RecognitionFails delivers a
// line together with an error, and the error wins. The permission flag changes only the wording of
// a capture failure.
INSTANTIATE_TEST_SUITE_P(
    Paths, OcrPathTest,
    testing::Values(
        OcrCase{"TextCaptured",
                anImage,
                {{line("second line", 0.2), line(" First line", 0.8)}, std::nullopt},
                true,
                QStringLiteral("First line second line"),
                {capturedLine},
                {QStringLiteral("Frontmost-window OCR text:\nFirst line second line")}},
        OcrCase{"NoWindow", WindowImage{}, {}, true, std::nullopt, {noTextLine}, {}},
        OcrCase{"OnlyWhitespace",
                anImage,
                {{line("  ", 0.5), line("\t", 0.2)}, std::nullopt},
                true,
                std::nullopt,
                {noTextLine},
                {}},
        OcrCase{"CaptureFailsWithPermission",
                WindowImage{std::nullopt, QStringLiteral("display gone")},
                {},
                true,
                std::nullopt,
                {QStringLiteral("Frontmost-window OCR failed: display gone")},
                {}},
        OcrCase{"CaptureFailsWithoutPermission",
                WindowImage{std::nullopt, QStringLiteral("display gone")},
                {},
                false,
                std::nullopt,
                {QStringLiteral(
                    "Frontmost-window OCR failed while Screen Recording permission appears unavailable: display gone")},
                {}},
        OcrCase{"RecognitionFails",
                anImage,
                {{line("never used", 0.5)}, QStringLiteral("engine broke")},
                true,
                std::nullopt,
                {QStringLiteral("Frontmost-window OCR failed: engine broke")},
                {}}),
    [](const testing::TestParamInfo<OcrCase>& info) { return info.param.name; });

TEST(FrontmostWindowOcrServiceTest, RecognisesOffTheMainThreadWithTheCustomWords) {
  auto capture = std::make_shared<FakeWindowCaptureServing>();
  auto recognizer = std::make_shared<FakeTextRecognizer>();
  recognizer->setResult({{line("Hello", 0.5)}, std::nullopt});
  FrontmostWindowOCRService service([] { return true; }, capture, recognizer);
  LogRecorder log;
  service.debugLogger = log.logger();

  EXPECT_EQ(service.captureContext({"Wendril", "Kubernetes"}).result(), OCRContext{QStringLiteral("Hello")});

  const auto calls = recognizer->takeCalls();
  // Stops the test here if the recognizer was not called exactly once, since calls[0] is read
  // next.
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0].customWords, QStringList({"Wendril", "Kubernetes"}));
  EXPECT_EQ(calls[0].imageSize, FakeWindowCaptureServing::whiteImage().size());
  EXPECT_NE(calls[0].thread, QThread::currentThread());
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_NE(log.lines[0].thread, QThread::currentThread());
}

// Goes through the success path and then the failure path, as both would otherwise log. Permission
// is reported as missing throughout, yet the first capture still yields its text.
TEST(FrontmostWindowOcrServiceTest, WorksWithoutLoggers) {
  auto capture = std::make_shared<FakeWindowCaptureServing>();
  auto recognizer = std::make_shared<FakeTextRecognizer>();
  recognizer->setResult({{line("Hello", 0.5)}, std::nullopt});
  FrontmostWindowOCRService service([] { return false; }, capture, recognizer);
  EXPECT_EQ(service.captureContext({}).result(), OCRContext{QStringLiteral("Hello")});
  capture->setResult({std::nullopt, QStringLiteral("failed")});
  EXPECT_EQ(service.captureContext({}).result(), std::nullopt);
}

}  // namespace
