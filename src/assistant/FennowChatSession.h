#pragma once

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "assistant/FennowChatBackend.h"
#include "assistant/FennowChatCapturedWindow.h"
#include "assistant/FennowChatMessage.h"
#include "core/DebugLog.h"

namespace wendril {

// The chat assistant's model, the Context Bundler: turns a chat recording into a bundle to
// review, sends commands with their screen context to the chat backend, and keeps the
// conversation. One per run of the app; main thread only.
class FennowChatSession : public QObject {
  Q_OBJECT

 public:
  using Transcribe = std::function<QFuture<std::optional<QString>>(std::vector<float> samples)>;
  using BackendProvider = std::function<std::shared_ptr<FennowChatBackend>()>;
  using CleanupProvider = std::function<QCoro::Task<QString>(QString)>;

  static inline const QString noBackendReply =
      QStringLiteral("The chat service is not set up: Wendril needs its address and an API key.");
  static inline const QString contextSeparator = QStringLiteral("\n\n---\n\n");

  // `transcribe` runs a batch transcription with no language hint; `backendProvider` is asked
  // once by every send.
  FennowChatSession(Transcribe transcribe, BackendProvider backendProvider, QObject* parent = nullptr);

  // Published state.
  const QList<FennowChatMessage>& messages() const { return currentMessages; }
  bool isRecording() const { return recording; }
  void setIsRecording(bool value);
  bool isTranscribing() const { return transcribing; }
  void setIsTranscribing(bool value);
  bool isProcessing() const { return processing; }
  const QString& pendingInput() const { return currentPendingInput; }
  const std::optional<QString>& pendingScreenContext() const { return currentPendingScreenContext; }
  const std::optional<QString>& capturedCommand() const { return currentCapturedCommand; }
  void setCapturedCommand(const std::optional<QString>& value);
  const std::optional<QString>& capturedScreenContext() const { return currentCapturedScreenContext; }
  void setCapturedScreenContext(const std::optional<QString>& value);
  const QList<QImage>& capturedScreenshots() const { return currentCapturedScreenshots; }
  void setCapturedScreenshots(const QList<QImage>& value);
  const QStringList& capturedContextTexts() const { return currentCapturedContextTexts; }
  void setCapturedContextTexts(const QStringList& value);
  const QStringList& capturedAppNames() const { return currentCapturedAppNames; }
  void setCapturedAppNames(const QStringList& value);
  // The captured windows, each with its own name, screenshot and text, in capture order.
  const QList<FennowChatCapturedWindow>& capturedWindows() const { return currentCapturedWindows; }
  void setCapturedWindows(const QList<FennowChatCapturedWindow>& value);
  bool isReviewingContext() const { return reviewingContext; }
  void setIsReviewingContext(bool value);

  // The text read from each window captured during the recording, in capture order; taken
  // out by processRecording.
  QStringList preCapturedScreenContexts;

  Transcribe transcribe;
  BackendProvider backendProvider;
  CleanupProvider cleanupProvider;
  DebugLogger debugLogger;
  // Lines that quote the user's words.
  DebugLogger sensitiveDebugLogger;
  // The number of sends in progress.
  int activeProcessingCount = 0;
  // Message times and the note's date format; tests fix them.
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
  QLocale locale = QLocale::system();

  // Transcribes a whole chat recording (16 kHz mono), cleans the command, joins the captured
  // contexts and opens the review. The contexts are `screenContexts` when given (the
  // recording's own, which a newer recording cannot change meanwhile), else those taken out of
  // preCapturedScreenContexts.
  QCoro::Task<> processRecording(std::vector<float> samples, std::optional<QStringList> screenContexts = std::nullopt);
  // Sends a command with an optional screen context and writes the reply (or the error) into
  // the conversation. Never fails.
  QCoro::Task<> send(QString text, std::optional<QString> screenContext);
  // Clears the review and the conversation (messages that carry an action stay).
  void resetContextReview();
  // The conversation as a Markdown note; none when no message has text.
  std::optional<QString> threadMarkdown() const;
  // The text sent to the backend: the earlier turns (what the user said and the service
  // answered, never the app's own lines), the screen context, the command.
  QString buildPrompt(const QString& text, const std::optional<QString>& screenContext) const;

 signals:
  void messagesChanged();
  void isRecordingChanged();
  void isTranscribingChanged();
  void isProcessingChanged();
  void capturedCommandChanged();
  void capturedScreenContextChanged();
  void capturedScreenshotsChanged();
  void capturedContextTextsChanged();
  void capturedAppNamesChanged();
  void capturedWindowsChanged();
  void isReviewingContextChanged();

 private:
  void log(const QString& line) const;
  void setIsProcessing(bool value);
  void appendMessage(FennowChatMessage message);
  FennowChatMessage* messageWithId(const QUuid& id);

  QList<FennowChatMessage> currentMessages;
  bool recording = false;
  bool transcribing = false;
  bool processing = false;
  QString currentPendingInput;
  std::optional<QString> currentPendingScreenContext;
  std::optional<QString> currentCapturedCommand;
  std::optional<QString> currentCapturedScreenContext;
  QList<QImage> currentCapturedScreenshots;
  QStringList currentCapturedContextTexts;
  QStringList currentCapturedAppNames;
  QList<FennowChatCapturedWindow> currentCapturedWindows;
  bool reviewingContext = false;
};

}  // namespace wendril
