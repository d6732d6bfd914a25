// Time to capture a 1280x800 window and to read its text, as the frontmost-window OCR does it,
// and how many of its words are read, for normal and small text and at each scale. Run by hand; the capture needs an X
// display (e.g. tests/support/with-x11.sh build/bench/WindowOcrBench) and is skipped without one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QWidget>
#include <QWindow>

#include "BenchQuiet.h"
#include "capture/FrontmostWindowTextRecognition.h"
#include "capture/WindowCaptureService.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/X11WindowImageCapture.h"

using namespace wendril;

namespace {

const QSize windowSize(1280, 800);

const QStringList sentences = {
    QStringLiteral("The quarterly report is due on Friday and still needs the sales figures."),
    QStringLiteral("Margaret asked whether the warehouse in Leeds can take the extra pallets."),
    QStringLiteral("Please send the signed contract back before the end of the month."),
    QStringLiteral("Our next planning meeting moves to Thursday at half past ten."),
    QStringLiteral("Invoice 4417 was paid twice, so accounts will refund the second payment."),
    QStringLiteral("Bring the projector, two adapters and the printed agenda for everyone."),
    QStringLiteral("Search results, bookmarks, downloads and recent files are shown here."),
    QStringLiteral("Version 3.2 fixes the crash when the export folder is on a network drive."),
};

// A window full of prose in a sans-serif face of `pixelSize` pixels: 15 is a document or mail
// window, 10 and 11 the labels, menus and lists of a dense desktop UI. The text drawn is
// returned through `words`.
QImage textPage(int pixelSize, QStringList* words = nullptr) {
  QImage image(windowSize, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  painter.setFont(font);
  painter.setPen(QColor(30, 30, 30));
  const QFontMetrics metrics(font);
  const int lineStep = pixelSize * 8 / 5;
  int line = 0;
  for (int y = 40; y < windowSize.height() - 30; y += lineStep, ++line) {
    QString text;
    for (int s = line; metrics.horizontalAdvance(text + sentences[s % sentences.size()]) < windowSize.width() - 80;
         ++s) {
      text += sentences[s % sentences.size()] + QLatin1Char(' ');
    }
    text = text.trimmed();
    painter.drawText(40, y, text);
    if (words) words->append(text.split(QLatin1Char(' '), Qt::SkipEmptyParts));
  }
  return image;
}

QString normalised(QString word) {
  static const QString edges = QStringLiteral(".,;:!?\"'()");
  while (!word.isEmpty() && edges.contains(word.back())) word.chop(1);
  while (!word.isEmpty() && edges.contains(word.front())) word.remove(0, 1);
  return word;
}

// How many of the words drawn appear, as words, in the text recognised (each one counted once).
int wordsFound(const QStringList& drawn, const QString& recognised) {
  QHash<QString, int> seen;
  for (const QString& word : recognised.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    ++seen[normalised(word)];
  }
  int found = 0;
  for (const QString& word : drawn) {
    auto it = seen.find(normalised(word));
    if (it != seen.end() && *it > 0) {
      --*it;
      ++found;
    }
  }
  return found;
}

// Arguments: the text's pixel size, and how the window's image is recognised: 0 as the app does
// it (captured at the window's own size, enlarged by the recogniser only when most lines are
// small), 1 always at its own size, 2 always at twice its size. The engine is loaded before the
// timing, as it is kept loaded between dictations; the load on its own is BM_LoadEngine.
void BM_RecognizeWindowText(benchmark::State& state) {
  const int pixelSize = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  QStringList drawn;
  const QImage page = textPage(pixelSize, &drawn);
  TesseractTextRecognizer recognizer;
  QImage captured = page;
  if (mode != 0) recognizer.smallLineHeight = 0;
  if (mode == 2) {
    captured = page.scaled(windowSize * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    recognizer.sourceResolution *= 2;
  }
  QImage blank(64, 64, QImage::Format_RGB32);
  blank.fill(Qt::white);
  recognizer.recognizeText(blank, {});
  int found = 0;
  for (auto _ : state) {
    const RecognizedText text = recognizeFrontmostWindowText(recognizer, captured, {});
    if (text.error) state.SkipWithError(text.error->toUtf8().constData());
    found = wordsFound(drawn, text.text.value_or(QString()));
  }
  state.counters["words"] = drawn.size();
  state.counters["found"] = found;
  state.counters["lost"] = drawn.size() - found;
}
BENCHMARK(BM_RecognizeWindowText)
    ->ArgsProduct({{15, 13, 12, 11, 10}, {0, 1, 2}})
    ->ArgNames({"px", "mode"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // the engine's thread included: the steadier figure on a busy machine
    ->UseRealTime();

// Loading the engine and its language data, paid by the first recognition only.
void BM_LoadEngine(benchmark::State& state) {
  QImage blank(64, 64, QImage::Format_RGB32);
  blank.fill(Qt::white);
  for (auto _ : state) {
    TesseractTextRecognizer recognizer;
    recognizer.recognizeText(blank, {});
  }
}
BENCHMARK(BM_LoadEngine)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

class PageWidget : public QWidget {
 public:
  explicit PageWidget(QImage page) : page(std::move(page)) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, page); }

 private:
  QImage page;
};

void BM_CaptureWindow(benchmark::State& state) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    state.SkipWithError("no X display");
    return;
  }
  PageWidget window(textPage(15));
  window.setGeometry(QRect(QPoint(0, 0), windowSize));
  window.show();
  const QDeadlineTimer deadline(10000);
  while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  }
  QCoreApplication::processEvents();
  X11WindowImageCapture capture;
  const QSize size = WindowCaptureService::captureSize(QRectF(QPointF(0, 0), windowSize));
  for (auto _ : state) {
    const WindowImage image = capture.captureWindow(static_cast<quint32>(window.winId()), size);
    if (!image.image) state.SkipWithError(image.error ? image.error->toUtf8().constData() : "no image");
    benchmark::DoNotOptimize(image.image);
  }
}
BENCHMARK(BM_CaptureWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  bench::silencePlatformNoise();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
