// The chat assistant's side of the coordinator: the Context Bundler recording of the chat
// chord, the chat session's wiring and the Trello hooks of the chat panel.
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QPromise>

#include "app/AppState.h"
#include "app/CleanupPass.h"
#include "app/CredentialCache.h"
#include "app/DebugLogStore.h"
#include "app/SettingsKeys.h"
#include "assistant/ContextBundlerRecording.h"
#include "assistant/FennowChatSession.h"
#include "assistant/HttpExchange.h"
#include "assistant/LoggingFennowChatWindowController.h"
#include "assistant/TrelloHandOff.h"
#include "assistant/ZoBackend.h"
#include "capture/AudioRecorder.h"
#include "capture/FrontmostWindowOCRService.h"
#include "core/SettingsStore.h"
#include "input/HotkeyMonitoring.h"
#include "platform/Scheduler.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace {

bool trelloCredentialLocked(AppState& state) {
  for (const QString& name : {settingsKeys::trelloApiKey, settingsKeys::trelloToken}) {
    if (state.credentials->availability(name) == CredentialCache::Availability::locked) return true;
  }
  return false;
}

// The credential once read, within `bound`; nothing when it stays locked or unreadable, or the
// coordinator goes first.
QCoro::Task<std::optional<QString>> credentialWithin(QPointer<AppState> state, QString name,
                                                     std::chrono::milliseconds bound) {
  if (!state) co_return std::nullopt;
  auto arrived = std::make_shared<std::optional<QString>>();
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  const QFuture<void> waited = done->future();
  state->credentials->whenKnown(name, bound, state, [arrived, done](std::optional<QString> value) {
    *arrived = std::move(value);
    done->finish();
  });
  done.reset();
  co_await waited;
  co_return *arrived;
}

// A hand-off is the user's own: Trello credentials kept in a locked keyring are read now, which
// opens the keyring as the chat's send does (it asks for its password once; the other credential
// then reads without a prompt), and boards that start-up could not fetch are fetched before the card.
QCoro::Task<> readyTrelloThenSend(QPointer<AppState> state, QString command, std::optional<QString> description) {
  for (const QString& name : {settingsKeys::trelloApiKey, settingsKeys::trelloToken}) {
    if (!state) co_return;
    if (state->credentials->availability(name) != CredentialCache::Availability::locked) continue;
    state->credentials->unlock(name);
    const std::optional<QString> value = co_await credentialWithin(state, name, state->chatApiKeyUnlockWaitLimit);
    if (!state) co_return;
    if (!value && state->credentials->availability(name) == CredentialCache::Availability::locked) {
      state->trelloHandOff->reportFailure(command, TrelloError{TrelloError::Kind::keyringLocked, {}});
      co_return;
    }
  }
  // Offered since they were locked, and found unreadable or empty once read.
  if (!state->trelloHandOff->isTrelloConfigured()) {
    state->trelloHandOff->reportFailure(command, TrelloError{TrelloError::Kind::notConfigured, {}});
    co_return;
  }
  if (state->trelloHandOff->trelloBoards().isEmpty()) co_await state->trelloHandOff->fetchTrelloBoards();
  if (!state) co_return;
  co_await state->trelloHandOff->sendToTrello(command, description);
}

}  // namespace

void AppState::installChatAssistant(const ChatAssistantServices& services, FrontmostWindowOCRService* ocrService) {
  chatServices = services;
  if (services.windowController) {
    fennowChatWindowController = services.windowController;
    if (!fennowChatWindowController->debugLogger) {
      fennowChatWindowController->debugLogger = DebugLogStore::makeLogger(&debugLogStore);
    }
  } else {
    ownedChatWindowController =
        std::make_unique<LoggingFennowChatWindowController>(DebugLogStore::makeLogger(&debugLogStore));
    fennowChatWindowController = ownedChatWindowController.get();
  }

  ContextBundlerRecording::Services recording;
  recording.session = [this]() -> FennowChatSession& { return fennowChatSession(); };
  recording.windowController = fennowChatWindowController;
  if (services.makeAudioRecorder) {
    recording.makeRecorder = [this, make = services.makeAudioRecorder] {
      return makeChatAudioRecorder(make(),
                                   selectedInputDeviceIDProvider ? selectedInputDeviceIDProvider() : std::nullopt);
    };
  }
  recording.frontmost = services.frontmostApplication;
  recording.windowList = services.windowList;
  if (ocrService) {
    recording.captureFrontmostWindow = [ocrService] {
      return ocrService->windowCaptureService->captureFrontmostWindow();
    };
    recording.readFrontmostWindowText = [ocrService] { return ocrService->captureContext({}); };
  }
  recording.clickMonitor = services.leftClickMonitor;
  recording.scheduler = services.scheduler ? services.scheduler : &Scheduler::main();
  recording.ownProcessID = QCoreApplication::applicationPid();

  contextBundler = std::make_unique<ContextBundlerRecording>(std::move(recording));
  contextBundler->fennowChatEnabled = [this] { return fennowChatEnabled(); };
  contextBundler->hasChatApiKey = [this] {
    const QString key = fennowChatApiKey();
    switch (credentials->availability(settingsKeys::fennowChatApiKey)) {
      case CredentialCache::Availability::known:
        return !key.isEmpty();
      case CredentialCache::Availability::unreadable:
        return false;
      case CredentialCache::Availability::locked:
        debugLogStore.log(DebugLogCategory::model,
                          QStringLiteral("The chat API key is kept in the locked keyring; the chat request reads it, "
                                         "and the keyring asks for its password."));
        return true;
      case CredentialCache::Availability::pending:
        break;
    }
    // The secret service has not answered yet: the recording goes ahead, and its request
    // waits a while for the key (makeFennowChatBackend) instead of the chord doing nothing.
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("The chat API key has not come from the secret service yet; the chat request "
                                     "will wait for it."));
    return true;
  };
  contextBundler->includeScreenContext = [this] { return fennowChatIncludeScreenContext(); };
  contextBundler->updateHotkeyBindings = [this] { hotkeyMonitor.updateBindings(chordBindings()); };
  contextBundler->playStartSound = [this] {
    if (playSounds() && playStartSound) playStartSound();
  };
  contextBundler->playStopSound = [this] {
    if (playSounds() && playStopSound) playStopSound();
  };
  contextBundler->debugLogger = DebugLogStore::makeDirectLogger(&debugLogStore);

  networkSends = std::make_unique<HttpSends>();
  TrelloAPI trello(cleanupSettingsDefaults.stringValue(TrelloAPI::baseURLKey, TrelloAPI::defaultBaseURL));
  trello.sends = networkSends.get();
  trelloHandOff = std::make_unique<TrelloHandOff>(std::move(trello));
  trelloHandOff->trelloApiKey = [this] { return trelloApiKey(); };
  trelloHandOff->trelloToken = [this] { return trelloToken(); };
  trelloHandOff->trelloDefaultListId = [this] { return trelloDefaultListId(); };
  trelloHandOff->windowController = fennowChatWindowController;
  trelloHandOff->debugLogger = DebugLogStore::makeDirectLogger(&debugLogStore);
  trelloHandOff->sensitiveDebugLogger = sensitiveDebugLogger;
}

FennowChatSession& AppState::fennowChatSession() {
  if (chatSession) return *chatSession;
  QPointer<AppState> self(this);
  chatSession = std::make_unique<FennowChatSession>(
      [transcriber = transcriber.get()](std::vector<float> samples) {
        return transcriber->transcribe(std::move(samples));
      },
      [] { return std::shared_ptr<FennowChatBackend>(); });
  chatSession->debugLogger = DebugLogStore::makeDirectLogger(&debugLogStore);
  chatSession->sensitiveDebugLogger = sensitiveDebugLogger;
  chatSession->backendProvider = [self]() -> std::shared_ptr<FennowChatBackend> {
    return self ? self->makeFennowChatBackend() : nullptr;
  };
  chatSession->cleanupProvider = [self](QString text) -> QCoro::Task<QString> {
    if (!self || !self->cleanupPass) co_return text;
    const CleanupPassResult cleaned = co_await self->cleanupPass->cleanupTranscription(text, std::nullopt);
    co_return cleaned.text;
  };
  return *chatSession;
}

std::shared_ptr<FennowChatBackend> AppState::makeFennowChatBackend() {
  const QString apiKey = fennowChatApiKey();
  const QString host = fennowChatHost();
  if (host.isEmpty()) return nullptr;
  const CredentialCache::Availability availability = credentials->availability(settingsKeys::fennowChatApiKey);
  if (availability != CredentialCache::Availability::pending && availability != CredentialCache::Availability::locked) {
    if (apiKey.isEmpty()) return nullptr;
    auto backend = std::make_shared<ZoBackend>(host, apiKey);
    backend->sends = networkSends.get();
    return backend;
  }
  // The key has not come yet, or is kept in a locked keyring: the request waits for it, off the
  // event loop's back, within a bound. A locked keyring is asked to open now, at the user's own
  // request; one found locked only while waiting is asked then.
  QPointer<AppState> self(this);
  auto backend = std::make_shared<ZoBackend>(host, [self]() -> QCoro::Task<std::optional<QString>> {
    const auto locked = [self] {
      return self &&
             self->credentials->availability(settingsKeys::fennowChatApiKey) == CredentialCache::Availability::locked;
    };
    if (!self) co_return std::nullopt;
    if (!locked()) {
      std::optional<QString> key =
          co_await credentialWithin(self, settingsKeys::fennowChatApiKey, self->chatApiKeyWaitLimit);
      if (key || !locked()) co_return key;
    }
    self->credentials->unlock(settingsKeys::fennowChatApiKey);
    co_return co_await credentialWithin(self, settingsKeys::fennowChatApiKey, self->chatApiKeyUnlockWaitLimit);
  });
  backend->sends = networkSends.get();
  if (availability == CredentialCache::Availability::locked) {
    backend->keyMissingMessage =
        QStringLiteral("The chat API key is in a keyring that was not unlocked. Nothing was sent.");
  }
  return backend;
}

void AppState::handleFennowChatStart() {
  if (contextBundler->isRecording()) {
    stopContextBundlerRecording();
  } else {
    startContextBundlerRecording();
  }
}

void AppState::startContextBundlerRecording() {
  contextBundler->startContextBundlerRecording();
  fennowChatRecording = contextBundler->isRecording();
}

void AppState::stopContextBundlerRecording() {
  // Cleared first: the stop hands the hotkeys bindings that drop the chord when chat is off.
  fennowChatRecording = false;
  contextBundler->stopContextBundlerRecording();
}

QCoro::Task<> AppState::fetchTrelloBoards() { return trelloHandOff->fetchTrelloBoards(); }

void AppState::fetchTrelloBoardsOnceReadable() {
  auto outstanding = std::make_shared<int>(2);
  for (const QString& name : {settingsKeys::trelloApiKey, settingsKeys::trelloToken}) {
    credentials->whenKnown(name, std::nullopt, this, [this, outstanding](const std::optional<QString>&) {
      if (--*outstanding == 0 && trelloHandOff->isTrelloConfigured()) fetchTrelloBoards();
    });
  }
}

bool AppState::isTrelloConfigured() {
  if (trelloHandOff->isTrelloConfigured()) return true;
  // A credential kept in a locked keyring is present: the hand-off reads it.
  const auto present = [this](const QString& name) {
    return credentials->availability(name) == CredentialCache::Availability::locked ||
           !credentials->value(name).isEmpty();
  };
  return present(settingsKeys::trelloApiKey) && present(settingsKeys::trelloToken);
}

void AppState::sendToTrello(const QString& command, const std::optional<QString>& description) {
  if (trelloCredentialLocked(*this) ||
      (trelloHandOff->trelloBoards().isEmpty() && trelloHandOff->isTrelloConfigured())) {
    readyTrelloThenSend(this, command, description);
    return;
  }
  trelloHandOff->sendToTrello(command, description);
}

}  // namespace wendril
