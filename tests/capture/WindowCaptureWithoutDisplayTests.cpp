/*
 * Runs the window list, the image capture and the OCR service built on both against a display that
 * cannot be opened, and checks that each call hands the failure back as a value: no windows, no
 * image, no context.
 */
#include <gtest/gtest.h>

#include "capture/FrontmostWindowOCRService.h"
#include "capture/WindowCaptureService.h"
#include "platform/linux/TesseractTextRecognizer.h"
#include "platform/linux/X11WindowImageCapture.h"
#include "platform/linux/X11WindowList.h"

using namespace wendril;

namespace {

// A display that no X server answers.
const QByteArray unreachableDisplay = ":4093";

TEST(WindowCaptureWithoutDisplayTest, FailsWithTheUnavailableWordingAndFindsNoWindows) {
  auto windows = std::make_shared<X11WindowList>(unreachableDisplay);
  auto capture = std::make_shared<X11WindowImageCapture>(unreachableDisplay);
  const WindowListing listing = windows->readWindows();
  EXPECT_TRUE(listing.windows.isEmpty());
  EXPECT_TRUE(listing.error);
  EXPECT_FALSE(capture->preflightCaptureAccess());
  // The error text has to name the display, so that a log line shows which server was tried.
  const WindowImage direct = capture->captureWindow(1, QSize(10, 10));
  EXPECT_FALSE(direct.image);
  ASSERT_TRUE(direct.error);
  EXPECT_TRUE(direct.error->contains(QLatin1String(":4093"))) << direct.error->toStdString();

  auto service = std::make_shared<WindowCaptureService>(windows, capture);
  FrontmostWindowOCRService ocr([capture] { return capture->preflightCaptureAccess(); }, service,
                                std::make_shared<TesseractTextRecognizer>());
  QStringList lines;
  // The logger appends to the local list by reference, so the list has to live as long as the
  // service can log.
  ocr.debugLogger = [&lines](DebugLogCategory, const QString& message) { lines.append(message); };
  EXPECT_EQ(ocr.captureContext({}).result(), std::nullopt);
  // Exactly one line is expected, and the fatal check keeps lines[0] below from indexing an empty
  // list.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QLatin1String(
      "Frontmost-window OCR failed while Screen Recording permission appears unavailable: Cannot connect")))
      << lines[0].toStdString();
}

}  // namespace
