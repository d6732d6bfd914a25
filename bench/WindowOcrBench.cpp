// Time to read the text of a 1280x800 window as the frontmost-window OCR does it, with one engine
// reading the whole window and with the pool reading it in strips, and how many of its words each
// loses, for a window of 15 px text and for dense UI text of 11 and 10 px. Also the cut and the
// engine load on their own, and the capture. Run by hand; the capture needs an X display (e.g.
// tests/support/with-x11.sh build/bench/WindowOcrBench) and is skipped without one. Compare
// single and strips in one run, interleaved, with
// --benchmark_filter=Recognize --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// On a machine whose cores are busy with other work the strips wait for a core and the times say
// little; the counter busiest_ms, the CPU time of the busiest thread, is then the better guide to
// the time on a machine with a free core for each engine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
#include "platform/linux/TextStripCutter.h"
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

const QStringList toolbarLabels = {"File", "Edit", "View", "Insert", "Format", "Tools", "Window", "Help"};
const QStringList sidebarItems = {"Inbox",    "Drafts",   "Sent items",  "Archive",  "Projects",  "Invoices",
                                  "Travel",   "Receipts", "Newsletters", "Family",   "Contracts", "Suppliers",
                                  "Meetings", "Reports",  "Holidays",    "Planning", "Accounts",  "Warehouse"};

enum Layout { prose, desktopUi };

// A window of text in DejaVu Sans of `pixelSize` pixels: 15 px is a document or mail window, 10
// and 11 px the labels, menus and lists of a dense desktop UI. `prose` fills the window with lines
// of prose; `desktopUi` lays it out like a desktop application: a toolbar of labels on grey, a
// sidebar list on a tinted panel behind an edge line (its lines half a line off the content's), a
// heading and paragraphs, and a status bar. The words drawn go to `words`.
QImage textPage(int pixelSize, Layout layout, QStringList* words = nullptr) {
  QImage image(windowSize, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  const QFontMetrics metrics(font);
  const int lineStep = pixelSize * 8 / 5;
  const auto draw = [&](int x, int y, const QString& text) {
    painter.drawText(x, y, text);
    if (words) words->append(text.split(QLatin1Char(' '), Qt::SkipEmptyParts));
  };

  if (layout == prose) {
    painter.setFont(font);
    painter.setPen(QColor(30, 30, 30));
    int line = 0;
    for (int y = 40; y < windowSize.height() - 30; y += lineStep, ++line) {
      QString text;
      for (int s = line; metrics.horizontalAdvance(text + sentences[s % sentences.size()]) < windowSize.width() - 80;
           ++s) {
        text += sentences[s % sentences.size()] + QLatin1Char(' ');
      }
      draw(40, y, text.trimmed());
    }
    return image;
  }

  const int toolbarHeight = lineStep * 2;
  const int statusTop = windowSize.height() - lineStep * 3 / 2;
  const int sidebarWidth = 240;
  painter.fillRect(0, 0, windowSize.width(), toolbarHeight, QColor(236, 236, 236));
  painter.fillRect(0, toolbarHeight, sidebarWidth, statusTop - toolbarHeight, QColor(244, 244, 247));
  painter.fillRect(0, statusTop, windowSize.width(), windowSize.height() - statusTop, QColor(236, 236, 236));
  painter.setPen(QColor(200, 200, 200));
  painter.drawLine(0, toolbarHeight, windowSize.width(), toolbarHeight);
  painter.drawLine(sidebarWidth, toolbarHeight, sidebarWidth, statusTop);
  painter.drawLine(0, statusTop, windowSize.width(), statusTop);
  painter.setFont(font);
  painter.setPen(QColor(30, 30, 30));

  int x = 16;
  for (const QString& label : toolbarLabels) {
    draw(x, toolbarHeight / 2 + metrics.ascent() / 2, label);
    x += metrics.horizontalAdvance(label) + pixelSize * 2;
  }
  int item = 0;
  for (int y = toolbarHeight + lineStep * 3 / 2; y < statusTop - lineStep / 2; y += lineStep) {
    draw(20, y, sidebarItems[item++ % sidebarItems.size()]);
  }

  const int left = sidebarWidth + 24;
  const int right = windowSize.width() - 24;
  QFont headingFont = font;
  headingFont.setPixelSize(pixelSize * 3 / 2);
  headingFont.setBold(true);
  painter.setFont(headingFont);
  draw(left, toolbarHeight + lineStep * 2, QStringLiteral("Weekly planning notes"));
  painter.setFont(font);
  int line = 0;
  for (int y = toolbarHeight + lineStep * 4; y < statusTop - lineStep / 2; y += lineStep, ++line) {
    // A blank line between paragraphs of five lines.
    if (line % 6 == 5) continue;
    QString text;
    for (int s = line; metrics.horizontalAdvance(text + sentences[s % sentences.size()]) < right - left; ++s) {
      text += sentences[s % sentences.size()] + QLatin1Char(' ');
    }
    draw(left, y, text.trimmed());
  }
  draw(16, statusTop + lineStep, QStringLiteral("Saved to Documents, 2,418 words"));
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

// The CPU seconds each thread of this process has used so far, by thread id.
QHash<QString, double> threadCpuSeconds() {
  QHash<QString, double> seconds;
  const QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& thread : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(thread) + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // After "pid (name) " the fields start at the state; user and system time are the 12th and 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) continue;
    seconds[thread] = (fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
  }
  return seconds;
}

// Arguments: the layout (0 prose, 1 desktop UI), the text's pixel size, and how many engines read
// the window: 1 reads it whole, more read it in that many strips at the same time, as the app
// does. The engines are loaded before the timing, as they are kept loaded between dictations; the
// load on its own is BM_LoadEngine.
void BM_RecognizeWindowText(benchmark::State& state) {
  const auto layout = static_cast<Layout>(state.range(0));
  const int pixelSize = static_cast<int>(state.range(1));
  const int engines = static_cast<int>(state.range(2));
  QStringList drawn;
  const QImage page = textPage(pixelSize, layout, &drawn);
  TesseractTextRecognizer recognizer(QStringLiteral("eng"), {}, engines);
  recognizeFrontmostWindowText(recognizer, page, {});
  int found = 0;
  double busiest = 0;
  for (auto _ : state) {
    const QHash<QString, double> before = threadCpuSeconds();
    const RecognizedText text = recognizeFrontmostWindowText(recognizer, page, {});
    const QHash<QString, double> after = threadCpuSeconds();
    if (text.error) state.SkipWithError(text.error->toUtf8().constData());
    found = wordsFound(drawn, text.text.value_or(QString()));
    busiest = 0;
    for (auto it = after.begin(); it != after.end(); ++it) busiest = std::max(busiest, *it - before.value(it.key()));
  }
  state.counters["words"] = drawn.size();
  state.counters["lost"] = drawn.size() - found;
  state.counters["busiest_ms"] = busiest * 1000;
}
BENCHMARK(BM_RecognizeWindowText)
    ->ArgsProduct({{prose, desktopUi}, {15, 11, 10}, {1, 3, 4}})
    ->ArgNames({"layout", "px", "engines"})
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // CPU: every engine thread's work; Time: what the dictation waits
    ->UseRealTime();

// Finding the cuts of a window into four strips.
void BM_CutStrips(benchmark::State& state) {
  const QImage gray = textPage(static_cast<int>(state.range(0)), desktopUi).convertToFormat(QImage::Format_Grayscale8);
  const TextStripCutter cutter;
  for (auto _ : state) benchmark::DoNotOptimize(cutter.cut(gray, 4));
}
BENCHMARK(BM_CutStrips)->Arg(15)->Arg(10)->Unit(benchmark::kMicrosecond);

// Loading the engine and its language data, paid by the first recognition only.
void BM_LoadEngine(benchmark::State& state) {
  QImage blank(64, 64, QImage::Format_RGB32);
  blank.fill(Qt::white);
  for (auto _ : state) {
    TesseractTextRecognizer recognizer(QStringLiteral("eng"), {}, 1);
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
  PageWidget window(textPage(15, prose));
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
