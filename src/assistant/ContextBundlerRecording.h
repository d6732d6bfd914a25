#pragma once

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QList>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "assistant/ChatAudioRecorder.h"
#include "assistant/FennowChatCapturedWindow.h"
#include "capture/OCRContext.h"
#include "core/DebugLog.h"
#include "platform/WindowImageCapture.h"

namespace wendril {

class FennowChatSession;
class FennowChatWindowControlling;
class FrontmostApplication;
class LeftClickMonitor;
class Scheduler;
class WindowList;

// The chat chord's recording, the Context Bundler: a recorder of its own while the user
// speaks a command, and the context of every window the user clicks meanwhile (its
// application's name, a screenshot and its text), handed to the chat session on stop. It
// never takes the dictation pipeline or changes the dictation status. Main thread only.
class ContextBundlerRecording : public QObject {
  Q_OBJECT

 public:
  // What the recording reads and drives; every member is needed unless said otherwise.
  struct Services {
    std::function<FennowChatSession&()> session;
    FennowChatWindowControlling* windowController = nullptr;
    std::function<std::unique_ptr<ChatAudioRecorder>()> makeRecorder;
    // Window context; without these the recording captures nothing.
    FrontmostApplication* frontmost = nullptr;
    WindowList* windowList = nullptr;
    std::function<QFuture<WindowImage>()> captureFrontmostWindow;
    std::function<QFuture<std::optional<OCRContext>>()> readFrontmostWindowText;
    LeftClickMonitor* clickMonitor = nullptr;
    Scheduler* scheduler = nullptr;
    // This process: its windows are never captured.
    qint64 ownProcessID = 0;
  };

  static constexpr double clickCaptureDelaySeconds = 0.3;

  explicit ContextBundlerRecording(Services services, QObject* parent = nullptr);
  ~ContextBundlerRecording() override;

  // Settings, read when needed.
  std::function<bool()> fennowChatEnabled;
  std::function<bool()> hasChatApiKey;
  std::function<bool()> includeScreenContext;
  // Called after a recording stops, so the hotkeys drop the chat chord when it is off.
  std::function<void()> updateHotkeyBindings;
  std::function<void()> playStartSound;
  std::function<void()> playStopSound;
  DebugLogger debugLogger;

  bool isRecording() const { return recorder != nullptr; }
  // Starts a recording when chat is on and a key is set; failures go to the log only.
  void startContextBundlerRecording();
  // Stops the recording and starts its processing; returns at once.
  void stopContextBundlerRecording();
  // Captures the focused window into the running recording's bundle.
  void captureFocusedWindowContext();

  // The key of the last captured window (application ":" title); absent between recordings.
  std::optional<QString> lastCapturedWindowTitle;

 signals:
  // A stopped recording went through the session and the panel was restored.
  void recordingProcessed();

 private:
  struct Capture;
  struct Bundle;

  QCoro::Task<> captureWindow(std::weak_ptr<Bundle> owner, std::shared_ptr<Capture> capture);
  QCoro::Task<> finishRecording(std::unique_ptr<ChatAudioRecorder> recorder, std::shared_ptr<Bundle> bundle);
  void publish(const Bundle& bundle);
  void removeClickMonitor();
  void log(DebugLogCategory category, const QString& line) const;

  Services services;
  std::unique_ptr<ChatAudioRecorder> recorder;
  // The running (or starting) recording's captures; a capture finishing after its recording
  // was replaced writes only into its own bundle.
  std::shared_ptr<Bundle> bundle;
  std::optional<int> contextCaptureMonitor;
};

}  // namespace wendril
