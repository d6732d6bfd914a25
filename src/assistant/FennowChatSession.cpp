#include "assistant/FennowChatSession.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include "assistant/ChatErrorText.h"
#include "core/LocaleDates.h"
#include "core/TextUnits.h"

namespace wendril {

namespace {

bool qualifies(const FennowChatMessage& message) { return !message.action && !message.text.isEmpty(); }

QString turnLine(const FennowChatMessage& message) {
  return (message.role == FennowChatMessage::Role::user ? QStringLiteral("**You:** ")
                                                        : QStringLiteral("**Wendril:** ")) +
         message.text;
}

}  // namespace

FennowChatSession::FennowChatSession(Transcribe transcribe, BackendProvider backendProvider, QObject* parent)
    : QObject(parent), transcribe(std::move(transcribe)), backendProvider(std::move(backendProvider)) {}

void FennowChatSession::setIsRecording(bool value) {
  if (recording == value) return;
  recording = value;
  emit isRecordingChanged();
}
void FennowChatSession::setIsTranscribing(bool value) {
  if (transcribing == value) return;
  transcribing = value;
  emit isTranscribingChanged();
}
void FennowChatSession::setIsProcessing(bool value) {
  if (processing == value) return;
  processing = value;
  emit isProcessingChanged();
}
void FennowChatSession::setIsReviewingContext(bool value) {
  if (reviewingContext == value) return;
  reviewingContext = value;
  emit isReviewingContextChanged();
}
void FennowChatSession::setCapturedCommand(const std::optional<QString>& value) {
  if (currentCapturedCommand == value) return;
  currentCapturedCommand = value;
  emit capturedCommandChanged();
}
void FennowChatSession::setCapturedScreenContext(const std::optional<QString>& value) {
  if (currentCapturedScreenContext == value) return;
  currentCapturedScreenContext = value;
  emit capturedScreenContextChanged();
}
void FennowChatSession::setCapturedContextTexts(const QStringList& value) {
  if (currentCapturedContextTexts == value) return;
  currentCapturedContextTexts = value;
  emit capturedContextTextsChanged();
}
void FennowChatSession::setCapturedAppNames(const QStringList& value) {
  if (currentCapturedAppNames == value) return;
  currentCapturedAppNames = value;
  emit capturedAppNamesChanged();
}

void FennowChatSession::setCapturedScreenshots(const QList<QImage>& value) {
  currentCapturedScreenshots = value;
  emit capturedScreenshotsChanged();
}

void FennowChatSession::setCapturedWindows(const QList<FennowChatCapturedWindow>& value) {
  currentCapturedWindows = value;
  emit capturedWindowsChanged();
}

void FennowChatSession::log(const QString& line) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, line);
}

void FennowChatSession::appendMessage(FennowChatMessage message) {
  currentMessages.append(std::move(message));
  emit messagesChanged();
}

FennowChatMessage* FennowChatSession::messageWithId(const QUuid& id) {
  for (FennowChatMessage& message : currentMessages) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

QCoro::Task<> FennowChatSession::processRecording(std::vector<float> samples,
                                                  std::optional<QStringList> screenContexts) {
  QPointer<FennowChatSession> self(this);
  if (samples.empty()) {
    log(QStringLiteral("Context Bundler: empty audio buffer, skipping."));
    setIsTranscribing(false);
    co_return;
  }
  setIsTranscribing(true);
  std::optional<QString> transcript;
  if (transcribe) transcript = co_await transcribe(std::move(samples));
  if (!self) co_return;
  setIsTranscribing(false);

  QString command;
  if (!transcript || transcript->isEmpty()) {
    log(QStringLiteral("Context Bundler: no transcription detected, showing context review anyway."));
  } else if (cleanupProvider) {
    const CleanupProvider cleanup = cleanupProvider;
    command = co_await cleanup(*transcript);
    if (!self) co_return;
    // The spoken command is the user's own words.
    if (sensitiveDebugLogger) {
      sensitiveDebugLogger(DebugLogCategory::model, QStringLiteral("Context Bundler: cleaned \"") + *transcript +
                                                        QStringLiteral("\" → \"") + command + QStringLiteral("\""));
    }
  } else {
    command = *transcript;
  }

  const QStringList contexts = screenContexts ? *screenContexts : std::exchange(preCapturedScreenContexts, {});
  setCapturedCommand(command);
  setCapturedScreenContext(contexts.isEmpty() ? std::nullopt : std::optional(contexts.join(contextSeparator)));
  setCapturedContextTexts(contexts);
  setIsReviewingContext(true);
}

QCoro::Task<> FennowChatSession::send(QString text, std::optional<QString> screenContext) {
  QPointer<FennowChatSession> self(this);
  ++activeProcessingCount;
  setIsProcessing(true);
  const auto finish = [](FennowChatSession& session) {
    if (--session.activeProcessingCount == 0) session.setIsProcessing(false);
  };

  FennowChatMessage question;
  question.role = FennowChatMessage::Role::user;
  question.text = text;
  question.timestamp = now();
  question.screenContext = screenContext;
  appendMessage(std::move(question));
  const QString prompt = buildPrompt(text, screenContext);

  const std::shared_ptr<FennowChatBackend> backend = backendProvider ? backendProvider() : nullptr;
  if (!backend) {
    FennowChatMessage reply;
    reply.role = FennowChatMessage::Role::assistant;
    reply.text = noBackendReply;
    reply.timestamp = now();
    reply.isLocal = true;
    appendMessage(std::move(reply));
    finish(*this);
    co_return;
  }

  FennowChatMessage reply;
  reply.role = FennowChatMessage::Role::assistant;
  reply.timestamp = now();
  const QUuid replyId = reply.id;
  appendMessage(std::move(reply));

  // Found again by id: other sends and a cleared conversation move or remove it meanwhile.
  auto onChunk = [self, replyId](const QString& chunk) {
    if (!self) return;
    FennowChatMessage* message = self->messageWithId(replyId);
    if (!message) return;
    message->text += chunk;
    emit self->messagesChanged();
  };
  const std::optional<FennowChatBackendError> error = co_await backend->ask(prompt, std::nullopt, onChunk);
  if (!self) co_return;
  if (!error) {
    log(QStringLiteral("Context Bundler: response complete."));
  } else {
    const QString description = error->localizedDescription();
    FennowChatMessage* message = messageWithId(replyId);
    if (message && message->text.isEmpty()) {
      message->text = QStringLiteral("Error: ") + chatErrorText(*error);
      message->isLocal = true;
      emit messagesChanged();
    }
    log(QStringLiteral("Context Bundler: backend error: ") + description);
  }
  finish(*this);
}

void FennowChatSession::resetContextReview() {
  QList<FennowChatMessage> kept;
  for (const FennowChatMessage& message : currentMessages) {
    if (message.action) kept.append(message);
  }
  if (kept.size() != currentMessages.size()) {
    currentMessages = kept;
    emit messagesChanged();
  }
  setCapturedCommand(std::nullopt);
  setCapturedScreenContext(std::nullopt);
  setCapturedScreenshots({});
  setCapturedContextTexts({});
  setCapturedAppNames({});
  setCapturedWindows({});
  setIsReviewingContext(false);
}

std::optional<QString> FennowChatSession::threadMarkdown() const {
  QList<const FennowChatMessage*> turns;
  for (const FennowChatMessage& message : currentMessages) {
    if (qualifies(message)) turns.append(&message);
  }
  if (turns.isEmpty()) return std::nullopt;
  const FennowChatMessage& first = *turns.first();
  const QDateTime stamp = first.timestamp;
  QStringList lines = {
      QStringLiteral("# Wendril Chat — ") + firstCharacters(first.text, 50),
      QString(),
      QStringLiteral("**Date:** ") + LocaleDates::mediumDateAndShortTime(stamp, locale),
      QString(),
      QStringLiteral("## Thread"),
      QString(),
  };
  for (const FennowChatMessage* message : turns) {
    lines.append(turnLine(*message));
    lines.append(QString());
  }
  return lines.join(QLatin1Char('\n'));
}

QString FennowChatSession::buildPrompt(const QString& text, const std::optional<QString>& screenContext) const {
  QStringList history;
  for (qsizetype i = 0; i + 1 < currentMessages.size(); ++i) {
    // What the app said itself was never the service's answer.
    if (qualifies(currentMessages[i]) && !currentMessages[i].isLocal) history.append(turnLine(currentMessages[i]));
  }
  QStringList parts;
  if (!history.isEmpty())
    parts.append(QStringLiteral("Previous conversation:\n") + history.join(QStringLiteral("\n\n")));
  if (screenContext && !screenContext->isEmpty()) {
    parts.append(QStringLiteral("[Screen context from frontmost window]\n") + *screenContext);
  }
  parts.append(text);
  return parts.join(QStringLiteral("\n\n"));
}

}  // namespace wendril
