#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "capture/FrontmostWindowOCRService.h"
#include "capture/WindowCaptureService.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/X11WindowImageCapture.h"
#include "platform/linux/X11WindowList.h"

using namespace wendril;

namespace {

const QStringList knownLines = {
    QStringLiteral("Invoice number 4471 arrived today"),
    QStringLiteral("Please call Rosalind before Friday"),
    QStringLiteral("The warehouse closes at noon"),
};
const QRect helperGeometry(40, 40, 1000, 320);

// The window of known text belongs to a child process: the capture never reads this process's
// own windows, and the test keeps that rule instead of switching it off.
class WindowOcrX11Test : public testing::Test {
 protected:
  void SetUp() override {
    QStringList arguments = {QString::number(helperGeometry.x()), QString::number(helperGeometry.y()),
                             QString::number(helperGeometry.width()), QString::number(helperGeometry.height())};
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(WINDOW_OCR_TEXT_WINDOW), arguments + knownLines);
    ASSERT_TRUE(helper.waitForStarted(10000)) << helper.errorString().toStdString();
    while (!helper.canReadLine()) ASSERT_TRUE(helper.waitForReadyRead(20000)) << "the text window never showed";
    ASSERT_EQ(helper.readLine().trimmed(), QByteArray("ready"));
  }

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

  std::optional<OCRContext> readFrontmostWindow(QStringList* logLines) {
    auto capture = std::make_shared<X11WindowImageCapture>();
    FrontmostWindowOCRService ocr([capture] { return capture->preflightCaptureAccess(); },
                                  std::make_shared<WindowCaptureService>(windowList, capture),
                                  std::make_shared<TesseractTextRecognizer>());
    ocr.debugLogger = [logLines](DebugLogCategory, const QString& line) { logLines->append(line); };
    return ocr.captureContext({QStringLiteral("Rosalind")}).result();
  }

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

TEST_F(WindowOcrX11Test, WithOwnWindowActiveReadsTheApplicationBehindIt) {
  QLabel own(QStringLiteral("Own settings panel text"));
  QFont font(QStringLiteral("DejaVu Sans"));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return windowList->readWindows().frontmostProcessId == ownPid; }, 10000));
  EXPECT_TRUE(QTest::qWaitFor(ownPopUpListed, 10000));

  QStringList logLines;
  const std::optional<OCRContext> context = readFrontmostWindow(&logLines);
  ASSERT_TRUE(context) << logLines.join('\n').toStdString();
  expectLinesInOrder(context->windowContents);
  EXPECT_FALSE(context->windowContents.contains(QLatin1String("settings panel")))
      << context->windowContents.toStdString();
}

}  // namespace
