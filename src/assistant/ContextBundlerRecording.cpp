/*
 * Runs a voice recording while collecting context from the windows in use. Starting a recording
 * clears the session, creates a fresh bundle, captures the focused window and listens for clicks
 * that add more. Each capture is a coroutine that fills its own record and republishes the bundle
 * to the session while that bundle is still current. Stopping moves the recorder into another
 * coroutine, which waits for the audio, then for the pending captures, and then passes samples and
 * texts to the session. Coroutines check that the object still exists after each wait before
 * touching its members.
 */
#include "assistant/ContextBundlerRecording.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include "assistant/FennowChatSession.h"
#include "assistant/FennowChatWindowControlling.h"
#include "platform/FrontmostApplication.h"
#include "platform/LeftClickMonitor.h"
#include "platform/Scheduler.h"
#include "platform/WindowList.h"

namespace wendril {

// One captured window: its record, filled as the screenshot and the text come in.
struct ContextBundlerRecording::Capture {
  FennowChatCapturedWindow window;
  // Set once both the screenshot and the text steps are over, whether or not they produced
  // anything.
  bool finished = false;
};

// Everything captured during one recording, in click order.
struct ContextBundlerRecording::Bundle {
  std::vector<std::shared_ptr<Capture>> captures;
  // Kept so that finishRecording can wait for captures that are still running.
  std::vector<QCoro::Task<>> tasks;

  // Skips captures that are unfinished or have no text, so positions here need not match those in
  // `captures`: three captures, the second without text, give two entries.
  QStringList texts() const {
    QStringList result;
    for (const auto& capture : captures) {
      if (capture->finished && capture->window.contextText) result.append(*capture->window.contextText);
    }
    return result;
  }
};

ContextBundlerRecording::ContextBundlerRecording(Services services, QObject* parent)
    : QObject(parent), services(std::move(services)) {}

ContextBundlerRecording::~ContextBundlerRecording() { removeClickMonitor(); }

void ContextBundlerRecording::log(DebugLogCategory category, const QString& line) const {
  if (debugLogger) debugLogger(category, line);
}

void ContextBundlerRecording::removeClickMonitor() {
  // The id is forgotten afterwards, which makes repeated calls harmless.
  if (contextCaptureMonitor && services.clickMonitor) services.clickMonitor->removeMonitor(*contextCaptureMonitor);
  contextCaptureMonitor.reset();
}

void ContextBundlerRecording::startContextBundlerRecording() {
  if (recorder) return;
  // An unset callback counts as "no" here, while an unset includeScreenContext below counts as
  // "yes".
  if (!(fennowChatEnabled && fennowChatEnabled()) || !(hasChatApiKey && hasChatApiKey())) return;

  FennowChatSession& session = services.session();
  session.setIsReviewingContext(false);
  session.setCapturedCommand(std::nullopt);
  session.setCapturedScreenContext(std::nullopt);
  session.setCapturedScreenshots({});
  session.setCapturedContextTexts({});
  session.setCapturedAppNames({});
  session.setCapturedWindows({});
  session.preCapturedScreenContexts.clear();
  // Must exist before the first capture, which returns early without a bundle. Replacing it also
  // cuts off older captures: their weak owner no longer equals the current bundle, so they stop
  // publishing.
  bundle = std::make_shared<Bundle>();

  if (!includeScreenContext || includeScreenContext()) {
    captureFocusedWindowContext();
    if (services.clickMonitor && services.scheduler && !contextCaptureMonitor) {
      const int id = services.clickMonitor->addLeftMouseDownMonitor([self = QPointer(this)] {
        if (!self) return;
        // The click brings its window forward; look once it has.
        self->services.scheduler->schedule(clickCaptureDelaySeconds, [self, owner = std::weak_ptr(self->bundle)] {
          // The recording may have ended or been replaced during the delay. If the user clicks,
          // then stops and restarts within 0.3 seconds, a recorder is present again but the bundle
          // differs, so the old click is ignored.
          if (!self || !self->recorder || owner.lock() != self->bundle) return;
          self->captureFocusedWindowContext();
        });
      });
      // A negative id is not stored, so removeClickMonitor never passes it on.
      if (id >= 0) contextCaptureMonitor = id;
    }
  }

  std::unique_ptr<ChatAudioRecorder> started = services.makeRecorder ? services.makeRecorder() : nullptr;
  const std::optional<QString> failure =
      started ? started->start() : std::optional<QString>(QStringLiteral("No recorder is available."));
  // Clearing the last title lets the next attempt capture the same window again.
  if (failure) {
    log(DebugLogCategory::model, QStringLiteral("Context Bundler recording failed to start: ") + *failure);
    removeClickMonitor();
    lastCapturedWindowTitle.reset();
    // A capture still running belongs to no recording now.
    bundle.reset();
    return;
  }
  recorder = std::move(started);
  session.setIsRecording(true);
  if (playStartSound) playStartSound();
  if (services.windowController) services.windowController->show(session);
  log(DebugLogCategory::hotkey, QStringLiteral("Context Bundler recording started."));
}

void ContextBundlerRecording::captureFocusedWindowContext() {
  if (!bundle || !services.frontmost) return;
  const std::optional<RunningApplication> app = services.frontmost->frontmostApplication();
  if (!app || !app->bundleIdentifier || app->bundleIdentifier->isEmpty()) return;
  if (app->processID == services.ownProcessID) return;

  QString title;
  QString appName;
  if (services.windowList) {
    // The list runs front to back: the first window of the application is the one in use.
    for (const WindowInfo& window : services.windowList->readWindows().windows) {
      if (window.ownerProcessId != app->processID) continue;
      title = window.title;
      appName = window.ownerName;
      break;
    }
  }
  // Only the latest key is remembered: windows A, A, B, A give three captures, as the repeated A
  // is dropped but the return to A is not. With no matching window the title stays empty and the
  // key ends at the colon.
  const QString key = *app->bundleIdentifier + QLatin1Char(':') + title;
  if (lastCapturedWindowTitle == key) return;
  lastCapturedWindowTitle = key;
  if (appName.isEmpty()) appName = QStringLiteral("Unknown");

  FennowChatSession& session = services.session();
  session.setCapturedAppNames(session.capturedAppNames() + QStringList{appName});
  auto capture = std::make_shared<Capture>();
  capture->window.appName = appName;
  // Added and published before the capture starts, so the session lists the window by name at
  // once.
  bundle->captures.push_back(capture);
  publish(*bundle);
  bundle->tasks.push_back(captureWindow(bundle, capture));
}

// Takes the screenshot first and the text second. The weak owner keeps a capture from prolonging
// its bundle's life, and the shared record stays writable even if the bundle is gone.
QCoro::Task<> ContextBundlerRecording::captureWindow(std::weak_ptr<Bundle> owner, std::shared_ptr<Capture> capture) {
  QPointer<ContextBundlerRecording> self(this);
  if (services.captureFrontmostWindow) {
    WindowImage image = co_await services.captureFrontmostWindow();
    if (!self) co_return;
    if (image.image) {
      // Captures are taken at twice the window's size.
      image.image->setDevicePixelRatio(2.0);
      capture->window.screenshot = *image.image;
    }
  }
  if (services.readFrontmostWindowText) {
    const std::optional<OCRContext> context = co_await services.readFrontmostWindowText();
    if (!self) co_return;
    if (context) capture->window.contextText = context->windowContents;
  }
  capture->finished = true;
  // Only the running recording's bundle is on show; an older one is read when it is processed.
  if (const auto current = owner.lock(); current && current == bundle) publish(*current);
  log(DebugLogCategory::ocr, QStringLiteral("Context bundler captured: ") + capture->window.appName);
}

// Rebuilds the session's lists from the whole bundle each time. Windows are listed even while
// unfinished, screenshots only when finished: one finished capture with an image and one still
// running give two windows and one screenshot.
void ContextBundlerRecording::publish(const Bundle& current) {
  FennowChatSession& session = services.session();
  QList<QImage> screenshots;
  QList<FennowChatCapturedWindow> windows;
  for (const auto& capture : current.captures) {
    if (capture->finished && capture->window.screenshot) screenshots.append(*capture->window.screenshot);
    windows.append(capture->window);
  }
  session.setCapturedScreenshots(screenshots);
  session.setCapturedWindows(windows);
  session.preCapturedScreenContexts = current.texts();
}

void ContextBundlerRecording::stopContextBundlerRecording() {
  if (!recorder) return;
  FennowChatSession& session = services.session();
  session.setIsRecording(false);
  session.setIsTranscribing(true);
  // Moving the recorder out makes isRecording() false before the hotkey callback runs, and allows
  // a new recording while this one is processed.
  std::unique_ptr<ChatAudioRecorder> stopped = std::move(recorder);
  removeClickMonitor();
  lastCapturedWindowTitle.reset();
  if (updateHotkeyBindings) updateHotkeyBindings();
  if (playStopSound) playStopSound();
  log(DebugLogCategory::hotkey, QStringLiteral("Context Bundler recording stopped."));
  // The returned task is dropped; the coroutine runs on by itself, holding its own share of the
  // bundle.
  finishRecording(std::move(stopped), bundle);
}

QCoro::Task<> ContextBundlerRecording::finishRecording(std::unique_ptr<ChatAudioRecorder> stopped,
                                                       std::shared_ptr<Bundle> owner) {
  QPointer<ContextBundlerRecording> self(this);
  std::vector<float> samples = co_await stopped->stop();
  if (!self) co_return;
  // Captures still running belong to this bundle: wait for them rather than lose them.
  std::vector<QCoro::Task<>> pending = std::move(owner->tasks);
  // The loop walks a vector moved out of the bundle, so nothing added there during a wait can
  // disturb it.
  for (QCoro::Task<>& task : pending) {
    co_await task;
    if (!self) co_return;
  }
  FennowChatSession& session = services.session();
  QPointer<FennowChatSession> guard(&session);
  // The texts are read only now, after the waits above, so late captures are included. The session
  // can vanish during this call, hence the guard check after it.
  co_await session.processRecording(std::move(samples), owner->texts());
  if (!self || !guard) co_return;
  if (services.windowController) services.windowController->restore();
  emit recordingProcessed();
}

}  // namespace wendril
