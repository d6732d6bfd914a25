// Time to capture a 1280x800 window and to read its text, as the frontmost-window OCR does it
// (the capture at twice the window's size). Run by hand; the capture needs an X display
// (e.g. tests/support/with-x11.sh build/bench/WindowOcrBench) and is skipped without one.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include "capture/FrontmostWindowTextRecognition.h"
#include "capture/WindowCaptureService.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/X11WindowImageCapture.h"

using namespace wendril;

namespace {

const QSize windowSize(1280, 800);

// A page of prose in a 15 px sans-serif face, the density of a document or mail window.
QImage textPage() {
  static const QStringList sentences = {
      QStringLiteral("The quarterly report is due on Friday and still needs the sales figures."),
      QStringLiteral("Margaret asked whether the warehouse in Leeds can take the extra pallets."),
      QStringLiteral("Please send the signed contract back before the end of the month."),
      QStringLiteral("Our next planning meeting moves to Thursday at half past ten."),
  };
  QImage image(windowSize, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(15);
  painter.setFont(font);
  painter.setPen(QColor(30, 30, 30));
  int line = 0;
  for (int y = 40; y < windowSize.height() - 30; y += 24, ++line) {
    painter.drawText(
        40, y,
        sentences[line % sentences.size()] + QLatin1Char(' ') + sentences[(line + 1) % sentences.size()].left(60));
  }
  return image;
}

// Argument: the capture scale (2 is what the service uses).
void BM_RecognizeWindowText(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const QImage page = textPage().scaled(windowSize * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  TesseractTextRecognizer recognizer;
  qsizetype characters = 0;
  for (auto _ : state) {
    const RecognizedText text = recognizeFrontmostWindowText(recognizer, page, {});
    if (text.error) state.SkipWithError(text.error->toUtf8().constData());
    characters = text.text ? text.text->size() : 0;
  }
  state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_RecognizeWindowText)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  PageWidget window(textPage());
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
