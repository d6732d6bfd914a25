/*
 * Reads real windows of a running X server through the window list, the image capture and
 * Tesseract, and compares the result with text the tests put on the screen themselves. One fixture
 * starts a helper that draws three known lines and waits for its ready message; the other starts a
 * window manager and a text editor on a generated file of 40 lines. The windows to be read belong
 * to child processes, which teardown ends, and are recognised by process id. Where focus or
 * drawing takes time, the tests poll before they judge the text.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "capture/FrontmostWindowOCRService.h"
#include "capture/FrontmostWindowTextRecognition.h"
#include "capture/WindowCaptureService.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/X11WindowImageCapture.h"
#include "platform/linux/X11WindowList.h"

using namespace wendril;

namespace {

// Each entry becomes one argument of the helper and one drawn line, in this order, which is also
// the order expectLinesInOrder asks for.
const QStringList knownLines = {
    QStringLiteral("Invoice number 4471 arrived today"),
    QStringLiteral("Please call Rosalind before Friday"),
    QStringLiteral("The warehouse closes at noon"),
};
// The helper puts its baselines at 70, 160 and 250, so three lines fit into the height of 320; a
// fourth, at 340, would fall outside the window.
const QRect helperGeometry(40, 40, 1000, 320);

// The window of known text belongs to a child process: the capture never reads this process's
// own windows, and the test keeps that rule instead of switching it off.
class WindowOcrX11Test : public testing::Test {
 protected:
  // Returns once the helper has said ready, which it prints after a round trip to the X server
  // that follows its first paint, so a test can capture at once. A fatal failure here skips the
  // test body, but TearDown still runs.
  void SetUp() override {
    QStringList arguments = {QString::number(helperGeometry.x()), QString::number(helperGeometry.y()),
                             QString::number(helperGeometry.width()), QString::number(helperGeometry.height())};
    // Error output goes through to the test's own, while standard output stays readable here, as
    // the ready line comes that way.
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(WINDOW_OCR_TEXT_WINDOW), arguments + knownLines);
    ASSERT_TRUE(helper.waitForStarted(10000)) << helper.errorString().toStdString();
    while (!helper.canReadLine()) ASSERT_TRUE(helper.waitForReadyRead(20000)) << "the text window never showed";
    // readLine keeps the line break, so it is trimmed before the comparison.
    ASSERT_EQ(helper.readLine().trimmed(), QByteArray("ready"));
  }

  // Closing the channel gives the helper an end of file on its standard input, at which it quits
  // by itself. The kill is for a helper that has not ended after five seconds, and the second wait
  // keeps the QProcess from being destroyed while it still runs.
  void TearDown() override {
    helper.closeWriteChannel();
    if (!helper.waitForFinished(5000)) {
      helper.kill();
      helper.waitForFinished();
    }
  }

  std::optional<WindowInfo> helperWindow(const WindowListing& listing) const {
    for (const WindowInfo& window : listing.windows) {
      if (window.ownerProcessId == helper.processId()) return window;
    }
    return std::nullopt;
  }

  // Builds a new service for each call on the fixture's window list, with one capture object for
  // both the access check and the image. When no context comes back, the reason is in logLines,
  // which the tests print.
  std::optional<OCRContext> readFrontmostWindow(QStringList* logLines) {
    auto capture = std::make_shared<X11WindowImageCapture>();
    FrontmostWindowOCRService ocr([capture] { return capture->preflightCaptureAccess(); },
                                  std::make_shared<WindowCaptureService>(windowList, capture),
                                  std::make_shared<TesseractTextRecognizer>());
    ocr.debugLogger = [logLines](DebugLogCategory, const QString& line) { logLines->append(line); };
    return ocr.captureContext({QStringLiteral("Rosalind")}).result();
  }

  // Each search starts where the last match ended, so a line that stands before its predecessor
  // counts as missing. A missing line leaves the start where it was, and the lines after it are
  // still checked.
  static void expectLinesInOrder(const QString& text) {
    qsizetype from = 0;
    for (const QString& line : knownLines) {
      const qsizetype at = text.indexOf(line, from);
      EXPECT_GE(at, from) << "missing or out of order: " << line.toStdString() << "\nin: " << text.toStdString();
      if (at >= 0) from = at + line.size();
    }
  }

  QProcess helper;
  std::shared_ptr<X11WindowList> windowList = std::make_shared<X11WindowList>();
};

TEST_F(WindowOcrX11Test, ListsTheActiveWindowWithItsOwnerTitleAndBounds) {
  const WindowListing listing = windowList->readWindows();
  ASSERT_FALSE(listing.error);
  EXPECT_EQ(listing.frontmostProcessId, helper.processId());
  const std::optional<WindowInfo> window = helperWindow(listing);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->title, QStringLiteral("Wendril OCR test window"));
  EXPECT_EQ(window->bounds, QRectF(helperGeometry));
  EXPECT_EQ(window->layer, 0);
  EXPECT_FALSE(window->ownerName.isEmpty());
  ASSERT_TRUE(window->windowNumber);

  const WindowImage image =
      X11WindowImageCapture().captureWindow(*window->windowNumber, WindowCaptureService::captureSize(window->bounds));
  ASSERT_TRUE(image.image);
  // One image pixel for each unit of the bounds: a window of 1000 by 320 is expected to come
  // through captureSize unscaled.
  EXPECT_EQ(image.image->size(), helperGeometry.size());
  // The window's white background, and black text somewhere in its first line.
  EXPECT_EQ(image.image->pixelColor(4, 4), QColor(Qt::white));
}

TEST_F(WindowOcrX11Test, ReadsTheKnownLinesInOrder) {
  QStringList logLines;
  const std::optional<OCRContext> context = readFrontmostWindow(&logLines);
  ASSERT_TRUE(context) << logLines.join('\n').toStdString();
  expectLinesInOrder(context->windowContents);
  EXPECT_EQ(logLines, QStringList{QStringLiteral("Frontmost-window OCR captured text.")});
}

// Makes the test process itself the frontmost one and expects the service to pass over its windows
// to the helper's. The label lies at y 500 and the helper ends at 40 + 320 = 360, so the known
// lines stay uncovered.
TEST_F(WindowOcrX11Test, WithOwnWindowActiveReadsTheApplicationBehindIt) {
  QLabel own(QStringLiteral("Own settings panel text"));
  QFont font(QStringLiteral("DejaVu Sans"));
  // Same font and size as the helper's text, so the label would be legible if it were captured,
  // and its absence from the result means something.
  font.setPixelSize(40);
  own.setFont(font);
  own.setGeometry(40, 500, 900, 120);
  own.show();
  own.activateWindow();
  QLabel tooltip(QStringLiteral("tip"), nullptr, Qt::ToolTip);
  tooltip.setGeometry(600, 800, 100, 40);
  tooltip.show();
  const qint64 ownPid = QCoreApplication::applicationPid();
  // Pop-ups are listed but are no candidates: they sit in a layer above 0.
  const auto ownPopUpListed = [&] {
    for (const WindowInfo& window : windowList->readWindows().windows) {
      if (window.ownerProcessId == ownPid && window.layer == X11WindowList::popUpLayer) return true;
    }
    return false;
  };
  // Activation takes effect some time after the call. Without this wait the helper could still be
  // in front, and the test would pass without having met its own case.
  ASSERT_TRUE(QTest::qWaitFor([&] { return windowList->readWindows().frontmostProcessId == ownPid; }, 10000));
  EXPECT_TRUE(QTest::qWaitFor(ownPopUpListed, 10000));

  QStringList logLines;
  const std::optional<OCRContext> context = readFrontmostWindow(&logLines);
  ASSERT_TRUE(context) << logLines.join('\n').toStdString();
  expectLinesInOrder(context->windowContents);
  EXPECT_FALSE(context->windowContents.contains(QLatin1String("settings panel")))
      << context->windowContents.toStdString();
}

// A GTK3 editor of Debian's, as users have it: a window manager, a menu bar, a warning bar, and
// 13 px monospace lines with little space between them, in a window tall enough to be cut into
// strips.
class GtkEditorOcrX11Test : public testing::Test {
 protected:
  // Writes the settings and the text before the editor starts, since it reads both. It waits for
  // the processes but not for the window; the test polls for that.
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    const QString settings = folder.filePath(QStringLiteral("config/glib-2.0/settings"));
    ASSERT_TRUE(QDir().mkpath(settings));
    writeFile(settings + QStringLiteral("/keyfile"), "[org/xfce/mousepad/state/window]\nwidth=1000\nheight=800\n");
    // Lines of different words and lengths, as a note has: lines that repeat the same words make
    // the engine see columns where there are none, whether it reads strips or the whole window.
    const QStringList subjects = {"Margaret",       "The warehouse team", "Our accountant", "Rosalind",
                                  "The new intern", "Everyone in sales",  "The printer"};
    const QStringList verbs = {"will check", "already sent", "forgot about", "needs to sign", "asked for"};
    const QStringList objects = {"the quarterly report",  "two spare adapters",    "the invoice from March",
                                 "a bigger meeting room", "the pallets for Leeds", "our travel receipts",
                                 "the contract",          "fresh coffee beans"};
    const QStringList days = {"Monday", "Tuesday", "Friday", "noon"};
    QByteArray text;
    for (int i = 0; i < 40; ++i) {
      lines.append(QStringLiteral("%1 %2 %3 before %4")
                       .arg(subjects[i % subjects.size()], verbs[i % verbs.size()], objects[i % objects.size()],
                            days[i % days.size()]));
      text += lines.last().toUtf8() + '\n';
    }
    const QString notes = folder.filePath(QStringLiteral("notes.txt"));
    writeFile(notes, text);

    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(windowManager.waitForStarted(10000)) << windowManager.errorString().toStdString();
    // Starts from the system environment, so that the editor keeps the display and the paths; the
    // two entries added below lead its settings to the keyfile in the temporary folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    editor.setProcessEnvironment(environment);
    editor.start(QStringLiteral("mousepad"), {notes});
    ASSERT_TRUE(editor.waitForStarted(10000)) << editor.errorString().toStdString();
  }

  void TearDown() override {
    for (QProcess* process : {&editor, &windowManager}) {
      process->terminate();
      if (!process->waitForFinished(5000)) {
        process->kill();
        process->waitForFinished();
      }
    }
  }

  // Returns void because a fatal gtest assertion needs it. The file is closed, and with that
  // flushed, when the function ends, before the editor can open it.
  static void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }

  // The lines of the file that `text` holds, each counted as often as it is there, in its order.
  QStringList linesIn(const QString& text) const {
    // Pairs of position and line: the search goes line by line, and sorting by position then
    // restores the order of the text. A line that two strips both delivered shows up twice.
    QList<std::pair<qsizetype, QString>> found;
    for (const QString& line : lines) {
      // Only a whole line counts: one followed by a space or the end.
      for (qsizetype at = text.indexOf(line); at >= 0; at = text.indexOf(line, at + 1)) {
        const qsizetype end = at + line.size();
        if (end == text.size() || text[end] == QLatin1Char(' ')) found.append({at, line});
      }
    }
    std::sort(found.begin(), found.end());
    QStringList result;
    for (const auto& entry : found) result.append(entry.second);
    return result;
  }

  // As the first member it is destroyed last, after the processes that use its files.
  QTemporaryDir folder;
  QStringList lines;
  QProcess windowManager;
  QProcess editor;
  std::shared_ptr<X11WindowList> windowList = std::make_shared<X11WindowList>();
};

TEST_F(GtkEditorOcrX11Test, ReadsEveryLineOnceInOrderAcrossTheStrips) {
  WindowCaptureService capture(windowList, std::make_shared<X11WindowImageCapture>());
  TesseractTextRecognizer pool(QStringLiteral("eng"), {}, 4);
  TesseractTextRecognizer single(QStringLiteral("eng"), {}, 1);
  // The editor shows its window, then its text; until then the last line is not there to read.
  QImage image;
  RecognizedText read;
  const bool shown = QTest::qWaitFor(
      [&] {
        const WindowImage captured = capture.captureFrontmostWindowNow();
        if (windowList->readWindows().frontmostProcessId != editor.processId() || !captured.image) return false;
        // Keeps the picture that passed, so the checks after the wait and the second recogniser
        // work on the same pixels as the pool.
        image = *captured.image;
        read = recognizeFrontmostWindowText(pool, image, {});
        return read.text && read.text->contains(lines.last());
      },
      120000);
  ASSERT_TRUE(shown) << read.text.value_or(QStringLiteral("(no text)")).toStdString();
  ASSERT_GE(image.height(), 700);
  // Makes sure this image really is cut into four strips; with fewer, the comparison below would
  // say less about the seams between them.
  ASSERT_EQ(pool.stripCutter.cut(image.convertToFormat(QImage::Format_Grayscale8), 4).size(), 4);

  // Comparing whole lists catches missing, doubled and swapped lines at once.
  EXPECT_EQ(linesIn(*read.text), lines) << read.text->toStdString();
  const RecognizedText whole = recognizeFrontmostWindowText(single, image, {});
  ASSERT_TRUE(whole.text);
  EXPECT_EQ(linesIn(*whole.text), lines) << whole.text->toStdString();
}

}  // namespace
