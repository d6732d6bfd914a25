/*
 * Checks how the window to capture is chosen and what is then asked of the platform. The selection
 * rule and the size rule are tested directly as static functions on hand-made windows. The
 * remaining tests run the whole service on two fakes: one supplies the window list and the
 * frontmost process, the other records capture requests and returns a preset result. Window lists
 * run from front to back, so their order decides the outcome.
 */
#include <gtest/gtest.h>

#include "capture/WindowCaptureService.h"
#include "support/FakeWindowImageCapture.h"
#include "support/FakeWindowList.h"

using namespace wendril;

namespace {

constexpr qint64 ownPid = 100;
constexpr qint64 editorPid = 200;
constexpr qint64 browserPid = 300;

// The defaults describe a window that passes every selection rule, so a test case needs to spell
// out only the property it breaks.
WindowInfo window(quint32 number, qint64 pid, QRectF bounds = QRectF(0, 0, 400, 300)) {
  WindowInfo info;
  info.windowNumber = number;
  info.ownerProcessId = pid;
  info.bounds = bounds;
  info.layer = 0;
  info.alpha = 1.0;
  return info;
}

// Takes the window by value and returns the changed copy, which lets a case alter one field inside
// an initialiser list.
template <typename Change>
WindowInfo with(WindowInfo info, Change change) {
  change(info);
  return info;
}

struct FrontWindowCase {
  const char* name;
  QList<WindowInfo> windows;
  // The number of the window to be picked, or nullopt when none qualifies.
  std::optional<quint32> expected;
};

class FrontWindowTest : public testing::TestWithParam<FrontWindowCase> {};

TEST_P(FrontWindowTest, TakesFirstEligibleWindowOfTheProcess) {
  const std::optional<WindowInfo> found = WindowCaptureService::frontWindow(GetParam().windows, editorPid);
  EXPECT_EQ(found ? found->windowNumber : std::nullopt, GetParam().expected);
}

// A missing layer or alpha doesn't disqualify a window, but a missing number or owner does. Where
// a skipped window is followed by window 2, the case also shows that the search goes on. The owner
// beyond 32 bits is 200 + 2^32, which would match the editor's 200 if it were cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Rules, FrontWindowTest,
    testing::Values(
        FrontWindowCase{
            "FrontToBackFirstMatch", {window(1, browserPid), window(2, editorPid), window(3, editorPid)}, 2},
        FrontWindowCase{"NoWindowOfTheProcess", {window(1, browserPid)}, std::nullopt},
        FrontWindowCase{"EmptyList", {}, std::nullopt},
        FrontWindowCase{"NonZeroLayerSkipped",
                        {with(window(1, editorPid), [](WindowInfo& w) { w.layer = 3; }), window(2, editorPid)},
                        2},
        FrontWindowCase{"MissingLayerPasses", {with(window(1, editorPid), [](WindowInfo& w) { w.layer.reset(); })}, 1},
        FrontWindowCase{"TransparentSkipped",
                        {with(window(1, editorPid), [](WindowInfo& w) { w.alpha = 0.0; }), window(2, editorPid)},
                        2},
        FrontWindowCase{"MissingAlphaPasses", {with(window(1, editorPid), [](WindowInfo& w) { w.alpha.reset(); })}, 1},
        FrontWindowCase{
            "WithoutNumberSkipped",
            {with(window(1, editorPid), [](WindowInfo& w) { w.windowNumber.reset(); }), window(2, editorPid)},
            2},
        FrontWindowCase{"WithoutOwnerSkipped",
                        {with(window(1, editorPid), [](WindowInfo& w) { w.ownerProcessId.reset(); })},
                        std::nullopt},
        FrontWindowCase{"OwnerBeyond32BitsSkipped",
                        {with(window(1, editorPid), [](WindowInfo& w) { w.ownerProcessId = editorPid + (1LL << 32); })},
                        std::nullopt}),
    [](const testing::TestParamInfo<FrontWindowCase>& info) { return info.param.name; });

// Fractions are dropped, not rounded: 100.7 by 50.2 gives 100 by 50. A width of 0.4 would become 0
// and is raised to 1, so the size is never empty.
TEST(WindowCaptureServiceTest, CaptureSizeIsTheBoundsTruncatedAndAtLeastOnePixel) {
  struct Case {
    QRectF bounds;
    QSize expected;
  };
  const Case cases[] = {
      {QRectF(0, 0, 640, 480), QSize(640, 480)},
      {QRectF(10, 20, 100.7, 50.2), QSize(100, 50)},
      {QRectF(0, 0, 0.4, 30), QSize(1, 30)},
      {QRectF(0, 0, 0, 0), QSize(1, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowCaptureService::captureSize(c.bounds), c.expected) << c.bounds.width();
}

class WindowCaptureServiceFixture : public testing::Test {
 protected:
  // The service is built from the two fakes, so they must stay declared above it: members are
  // initialised in order of declaration. Setting ownProcessId makes windows of process 100 count
  // as the application's own.
  WindowCaptureServiceFixture() : service(windows, capture) { service.ownProcessId = ownPid; }

  std::shared_ptr<FakeWindowList> windows = std::make_shared<FakeWindowList>();
  std::shared_ptr<FakeWindowImageCapture> capture = std::make_shared<FakeWindowImageCapture>();
  WindowCaptureService service;
};

// The browser's window lies in front, yet the frontmost process decides, so the editor's first
// window is taken. Its 300.6 by 200 bounds become a request for 300 by 200.
TEST_F(WindowCaptureServiceFixture, CapturesTheFrontWindowOfTheFrontmostApplicationAtItsOwnSize) {
  windows->set({window(1, browserPid), window(2, editorPid, QRectF(50, 60, 300.6, 200)), window(3, editorPid)},
               editorPid);

  const WindowImage result = service.captureFrontmostWindow().result();

  ASSERT_TRUE(result.image);
  EXPECT_FALSE(result.error);
  const auto requests = capture->takeRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].windowNumber, 2u);
  EXPECT_EQ(requests[0].size, QSize(300, 200));
  EXPECT_EQ(service.frontmostWindowID(editorPid), 2u);
}

// With no frontmost process, the service doesn't fall back on whichever window is in front.
// Finding nothing to capture isn't an error, and the platform is never asked for an image.
TEST_F(WindowCaptureServiceFixture, NoImageWithoutFrontmostApplicationOrItsWindow) {
  windows->set({window(1, browserPid)}, std::nullopt);
  EXPECT_FALSE(service.captureFrontmostWindowNow().image);
  windows->set({window(1, browserPid)}, editorPid);
  const WindowImage result = service.captureFrontmostWindowNow();
  EXPECT_FALSE(result.image);
  EXPECT_FALSE(result.error);
  EXPECT_TRUE(capture->takeRequests().isEmpty());
}

// An error from the window list ends the attempt before any capture request, while one from the
// capture itself is handed through. A result with neither image nor error stands for a window that
// has gone, and stays that way.
TEST_F(WindowCaptureServiceFixture, PassesOnThePlatformErrorsAndAGoneWindowAsNoImage) {
  windows->setError(QStringLiteral("no display"));
  EXPECT_EQ(service.captureFrontmostWindowNow().error, QStringLiteral("no display"));
  EXPECT_TRUE(capture->takeRequests().isEmpty());

  windows->set({window(1, editorPid)}, editorPid);
  capture->setResult({std::nullopt, QStringLiteral("X said no")});
  EXPECT_EQ(service.captureFrontmostWindowNow().error, QStringLiteral("X said no"));

  capture->setResult({});
  const WindowImage gone = service.captureFrontmostWindowNow();
  EXPECT_FALSE(gone.image);
  EXPECT_FALSE(gone.error);
}

// The target is the owner of the first eligible window that isn't ours. The browser's floating
// window, on layer 3, doesn't count, so the editor's window 2 wins. Had it made the browser the
// target, window 3 would have been captured.
TEST_F(WindowCaptureServiceFixture, WhenOwnWindowIsActiveTakesTheApplicationBehindIt) {
  // Our own panel and pill in front, then a floating window of the browser, then the editor.
  windows->set(
      {window(10, ownPid), with(window(11, ownPid), [](WindowInfo& w) { w.layer = 101; }),
       with(window(1, browserPid), [](WindowInfo& w) { w.layer = 3; }), window(2, editorPid), window(3, browserPid)},
      ownPid);

  ASSERT_TRUE(service.captureFrontmostWindowNow().image);
  const auto requests = capture->takeRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].windowNumber, 2u);
}

// With nothing behind them, our own windows aren't used as a substitute.
TEST_F(WindowCaptureServiceFixture, OnlyOwnWindowsGiveNoImage) {
  windows->set({window(10, ownPid), window(11, ownPid)}, ownPid);
  EXPECT_FALSE(service.captureFrontmostWindowNow().image);
  EXPECT_TRUE(capture->takeRequests().isEmpty());
}

}  // namespace
