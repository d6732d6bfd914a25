#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "app/AppState.h"
#include "app/CopyHistoryHandOver.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/OverlayMessage.h"
#include "app/PermissionChecker.h"
#include "app/QuitOnSignals.h"
#include "app/SettingsKeys.h"
#include "app/SingleInstance.h"
#include "app/UsageStatsStore.h"
#include "app/WendrilApp.h"
#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/MainThread.h"
#include "core/OversizedSettingsCap.h"
#include "core/SettingsStore.h"
#include "history/CopyHistoryStore.h"
#include "input/HotkeyMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/EngineHostClient.h"
#include "platform/linux/HostEngineCalls.h"
#include "platform/linux/HostLlamaChat.h"
#include "platform/linux/HostSpeakerIdentityEngine.h"
#include "platform/linux/HostSpeechToolkitEngine.h"
#include "platform/linux/HostStreamingSpeechEngine.h"
#include "platform/linux/HostWhisperEngine.h"
#include "platform/linux/HttpModelHubClient.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseAudioEngine.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11Display.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "platform/linux/XdgAutostartLoginItems.h"
#include "shell/DesktopShellWindows.h"
#include "speech/SpeechModelStore.h"

using namespace wendril;

namespace {

// The diariser's models from the model hub into the speech toolkit's cache, on the hub's thread.
HostStreamingSpeechEngine::FetchDiarizationModels diarizationModelsFrom(ModelHubClient* hub) {
  return [hub] {
    auto promise = std::make_shared<QPromise<Result<DiarizationModelFiles>>>();
    promise->start();
    QFuture<Result<DiarizationModelFiles>> future = promise->future();
    postToMainThread([hub, promise] {
      whenFinished(DiarizationModelSource::fetch(*hub, SpeechModelStore::toolkitCacheFolder()),
                   [promise](Result<DiarizationModelFiles> files) {
                     promise->addResult(std::move(files));
                     promise->finish();
                   });
    });
    return future;
  };
}

// Qt ends the process with exit(1) from its event loop when its own X connection breaks:
// main's objects are never destroyed then, so the stores are written here first, and the
// process ends before the statics go away under threads that still run.
std::function<void()> writeStoresBeforeAbruptExit;

void endAbruptExitCleanly() {
  if (!writeStoresBeforeAbruptExit) return;
  const std::function<void()> write = std::move(writeStoresBeforeAbruptExit);
  writeStoresBeforeAbruptExit = nullptr;
  write();
  std::fflush(nullptr);
  std::_Exit(1);
}

QString folderRefusal(const QString& folder, const QString& problem, const QString& variable) {
  return QStringLiteral(
             "Wendril does not use %1: %2. Nothing was written there. Use a folder of your own that "
             "only you can write to (chmod 700), or set %3 to one.")
      .arg(QDir::toNativeSeparators(folder), problem, variable);
}

// Says why on stderr, in the debug log when the data folder is the user's, and on screen; the
// box goes with a termination signal as the app would.
int refuseToStart(const QStringList& refusals, bool dataFolderRefused, QuitOnSignals& quitOnSignals) {
  for (const QString& line : refusals) std::fprintf(stderr, "%s\n", qPrintable(line));
  if (!dataFolderRefused) {
    makePrivateFolder(AppPaths::dataRoot());
    DebugLogStore debugLog(250);
    for (const QString& line : refusals) debugLog.log(DebugLogCategory::model, line);
    debugLog.flush();
  }
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Wendril"), QStringLiteral("Wendril cannot start."),
                  QMessageBox::Ok);
  box.setInformativeText(refusals.join(QStringLiteral("\n\n")));
  QObject::connect(&quitOnSignals, &QuitOnSignals::quitRequested, &box, [&box] { box.done(QMessageBox::Ok); });
  box.exec();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Wendril"));
  QApplication::setApplicationName(QStringLiteral("Wendril"));
  // A tray app: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QuitOnSignals quitOnSignals(QuitOnSignals::terminationSignals());

  // Before anything is read or written: a folder someone else owns or can write to is not used
  // at all, so nothing of the user's lands where others can read or change it.
  const QString configFolder = QFileInfo(IniSettingsStore::defaultPath()).absolutePath();
  QStringList refusals;
  bool dataFolderRefused = false;
  if (const std::optional<QString> problem = foreignFolderProblem(AppPaths::dataRoot())) {
    refusals.append(folderRefusal(AppPaths::dataRoot(), *problem, QStringLiteral("WENDRIL_DATA_DIR")));
    dataFolderRefused = true;
  }
  if (const std::optional<QString> problem = foreignFolderProblem(configFolder)) {
    refusals.append(folderRefusal(configFolder, *problem, QStringLiteral("XDG_CONFIG_HOME")));
  }
  if (!refusals.isEmpty()) return refuseToStart(refusals, dataFolderRefused, quitOnSignals);
  // A folder made under umask 002 is open to the user's own private group only: closed, and said.
  QStringList closedFolders;
  for (const QString& folder : {AppPaths::dataRoot(), configFolder}) {
    const std::optional<QString> group = ownGroupCanWrite(folder);
    if (!group || !makePrivateFolder(folder)) continue;
    closedFolders.append(QStringLiteral("The folder %1 could be written by group %2, which is yours alone; it is now "
                                        "closed to everyone but you (mode 0700).")
                             .arg(QDir::toNativeSeparators(folder), *group));
  }

  // A second app on the same data folder would write over the first one's log and settings.
  // Everything the app keeps is the user's alone: an older, wider folder is closed first.
  makePrivateFolder(AppPaths::dataRoot());
  SingleInstance instance(AppPaths::dataRoot());
  switch (instance.claim()) {
    case SingleInstance::Claim::another:
      std::fputs("Wendril is already running; it was asked to come forward.\n", stdout);
      return 0;
    case SingleInstance::Claim::anotherSilent:
      std::fprintf(stdout,
                   "Something holds this data folder (%s), and nothing answered at %s when it was asked to come "
                   "forward; this one ends.\n",
                   qPrintable(QDir::toNativeSeparators(AppPaths::dataRoot())),
                   qPrintable(QDir::toNativeSeparators(instance.serverName())));
      return 0;
    case SingleInstance::Claim::anotherUnreachable:
      std::fprintf(stdout, "Another Wendril uses this data folder (%s); this one ends.\n",
                   qPrintable(QDir::toNativeSeparators(AppPaths::dataRoot())));
      return 0;
    case SingleInstance::Claim::refused:
      // Unlocked, another app may be writing here: nothing is written, not even the log.
      return refuseToStart({instance.refusal()}, true, quitOnSignals);
    case SingleInstance::Claim::readOnly:
      // Said in the pill once it can show, and on stderr now: the debug log cannot hold it.
      reportUnwritableStore(
          instance.lockFilePath(),
          QStringLiteral("%1; Wendril runs, but nothing it keeps there can be saved").arg(instance.readOnlyReason()));
      break;
    case SingleInstance::Claim::first:
    case SingleInstance::Claim::unavailable:
      // Lost for a moment (deleted, and made again at once) or for good (another app took it):
      // meanwhile nothing is written into what may be the other app's files, its settings included.
      guardWritesUnder({AppPaths::dataRoot(), configFolder}, [&instance] { return instance.lockStandsAsOwn(); });
      break;
  }

  DebugLogStore debugLog(250);
  const DebugLogger logger = DebugLogStore::makeLogger(&debugLog);
  for (const QString& line : closedFolders) logger(DebugLogCategory::model, line);
  for (const QString& note : instance.takeNotes()) debugLog.log(DebugLogCategory::model, note);
  QObject::connect(&instance, &SingleInstance::noted, &debugLog,
                   [&debugLog](const QString& line) { debugLog.log(DebugLogCategory::model, line); });

  // The settings store parses the whole file when it opens: a value grown far past what is kept
  // of it is capped first, or parsing it alone would hold up the start for seconds.
  const OversizedSettingsCap::Outcome capped = OversizedSettingsCap::apply(
      OversizedSettingsCap::defaultSettingsPath(),
      {{UsageStatsStore::storageKey, UsageStatsStore::maxCappedLineBytes, &UsageStatsStore::capStoredValue}}, 0,
      settingsKeys::isKnown);
  if (!capped.cappedKeys.isEmpty()) {
    logger(DebugLogCategory::performance,
           QStringLiteral("Capped the oversized settings value %1 before reading the settings (%2 bytes, now %3).")
               .arg(capped.cappedKeys.join(QStringLiteral(", ")))
               .arg(capped.bytesBefore)
               .arg(capped.bytesAfter));
  }
  if (!capped.keptCopy.isEmpty()) logger(DebugLogCategory::model, OversizedSettingsCap::describeRewrite(capped));
  if (!capped.error.isEmpty()) logger(DebugLogCategory::performance, capped.error);

  IniSettingsStore settings(settingsKeys::isKnown);
  settings.debugLogger = logger;
  for (const QString& line : settings.leftoverNotes()) logger(DebugLogCategory::model, line);
  int status = 0;
  {
    // Speech runs in an engine host of its own, so a model that brings the speech toolkit down
    // leaves the language model running; the host starts with the first model load.
    std::shared_ptr<EngineHostClient> speechHost = EngineHostClient::createShared(QStringLiteral("speech"));
    speechHost->debugLogger = logger;
    HostWhisperEngine whisperEngine(speechHost);
    HostSpeechToolkitEngine toolkitEngine(speechHost);
    LinuxAppServices services(settings, whisperEngine, toolkitEngine);
    services.loginItems->debugLogger = logger;
    services.keyboard->debugLogger = logger;
    HostStreamingSpeechEngine streamingEngine(speechHost, toolkitEngine,
                                              diarizationModelsFrom(services.modelHub.get()));
    AppServices appServices = services.services();
    appServices.streamingSpeechEngine = &streamingEngine;
    HostSpeakerIdentityEngine speakerIdentityEngine(speechHost, HostSpeakerIdentityEngine::defaultSileroModel(),
                                                    diarizationModelsFrom(services.modelHub.get()));
    appServices.speakerIdentityEngine = &speakerIdentityEngine;
    // The cleanup model gets a host of its own too; models come from the same hub as speech.
    HostLlamaChat llamaChat;
    llamaChat.engineHost().debugLogger = logger;
    appServices.llamaChat = &llamaChat;
    appServices.cleanupModelHub = services.modelHub.get();

    auto permissions = std::make_shared<LinuxPermissions>([&services] { return services.isMicrophoneAvailable(); });
    permissions->debugLogger = logger;
    PermissionChecker::setPlatform(permissions);

    KeychainSecretStore secrets;
    DesktopShellWindows windows;
    windows.debugLogger = logger;
    windows.settingsServices = {
        .defaults = &settings,
        .audioDevices = services.audioDevices.get(),
        .makeAudioEngine = PulseAudioEngine::factory(),
        .makeAudioConverter = LibSampleRateConverter::factory(),
        // X11 has no screen-capture grant: any client may read the screen.
        .screenRecordingPreflight = [] { return true; },
    };

    WendrilApp wendril(settings, secrets, debugLog, windows, appServices);
    // A quit waits while the speech engine works on the dictation under way.
    wendril.appState().speechEngineWorkTime = [host = speechHost.get()] { return host->hostCpuTime(); };
    services.addQuitWaits(wendril.quitWaits);
    wendril.quitWaits.add({QStringLiteral("the keychain thread"), [] { KeychainSecretStore::stopThread(); },
                           [](QuitWaits::Deadline deadline) { return KeychainSecretStore::waitForThread(deadline); }});
    QObject::connect(&instance, &SingleInstance::anotherLaunch, &wendril, &WendrilApp::onAnotherLaunch);
    QObject::connect(&instance, &SingleInstance::silentHolder, &wendril, &WendrilApp::onLockHeldElsewhere);
    QObject::connect(&instance, &SingleInstance::waitingForOtherWendril, &wendril,
                     &WendrilApp::onWaitingForOtherWendril);
    // What an older app could not save of its copy history while it waited for this one.
    QObject::connect(&instance, &SingleInstance::olderAppHandsOverEntries, &wendril,
                     [&wendril, logger](const QByteArray& entries, const QDateTime& leavingSince) {
                       if (CopyHistoryStore* history = wendril.appState().copyHistory.get()) {
                         copyHistoryHandOver::take(*history, entries, leavingSince, logger);
                       }
                     });
    // Handed over, the app writes nothing more into the folder and takes no chord; it quits once
    // the dictation under way reached its paste and the paster owes nothing and holds no copy of
    // the user's, or at the hold bound. The new app takes the chords only then.
    TextPaster* paster = services.textPaster.get();
    // How long the newer app may take to read the user's copy over and serve it.
    const auto clipboardTakeOverBound = std::chrono::seconds(10);
    // A quit while another Wendril is waited for waits this long for its answer, so that what was
    // not saved meanwhile goes to it; what is lost all the same is said on the pill this long.
    const auto quitHandOverBound = std::chrono::seconds(15);
    const auto lossPillTime = std::chrono::seconds(4);
    bool handingOver = false;
    // Said on stderr, in the log while it is written, and on the pill before the app goes.
    const auto sayLossThenQuit = [&](const QString& what, const std::function<void()>& quit) {
      const QString line = QStringLiteral("Wendril quits without saving %1: another Wendril holds the data folder %2.")
                               .arg(what, QDir::toNativeSeparators(AppPaths::dataRoot()));
      std::fprintf(stderr, "Wendril: %s\n", qUtf8Printable(line));
      debugLog.log(DebugLogCategory::model, line);
      wendril.showOnPillNow(OverlayMessage::storeNotWritten(
          QDir::toNativeSeparators(AppPaths::dataRoot()),
          QStringLiteral("another Wendril holds it; %1 could not be handed over and are lost").arg(what)));
      QTimer::singleShot(lossPillTime, &wendril, quit);
    };
    const auto unsavedText = [](int copies, int recordings) {
      QStringList parts;
      if (copies > 0) parts.append(QStringLiteral("%1 copied or dictated text(s)").arg(copies));
      if (recordings > 0) parts.append(QStringLiteral("%1 Lab recording(s)").arg(recordings));
      return parts.join(QStringLiteral(" and "));
    };
    QTimer quitWait;
    quitWait.setInterval(100);
    wendril.beforeQuit = [&](const std::function<void()>& proceed) {
      if (!instance.waitingForOther()) return proceed();
      const QString line = QStringLiteral(
                               "Quitting while another Wendril is waited for: its answer is waited for up to %1 s, to "
                               "hand it what was not saved.")
                               .arg(quitHandOverBound.count());
      std::fprintf(stderr, "Wendril: %s\n", qUtf8Printable(line));
      debugLog.log(DebugLogCategory::model, line);
      const auto until = std::chrono::steady_clock::now() + quitHandOverBound;
      QObject::connect(&quitWait, &QTimer::timeout, &wendril, [&, proceed, until] {
        // Handed over, the hand-over ends the quit; the folder the app's again, it saves and quits.
        if (handingOver) return quitWait.stop();
        if (!instance.waitingForOther()) {
          quitWait.stop();
          return proceed();
        }
        if (std::chrono::steady_clock::now() < until) return;
        quitWait.stop();
        const CopyHistoryStore* history = wendril.appState().copyHistory.get();
        const QString lost = unsavedText(history ? copyHistoryHandOver::unsavedCount(instance, *history) : 0,
                                         wendril.heldLabRecordings());
        if (lost.isEmpty()) return proceed();
        sayLossThenQuit(lost, proceed);
      });
      quitWait.start();
    };
    QTimer leaveCheck;
    leaveCheck.setInterval(100);
    QObject::connect(&instance, &SingleInstance::handedOver, &wendril, [&, paster] {
      handingOver = true;
      debugLog.stopWritingToFile();
      // Written since the other app read the folder, it would only be set aside there: each store
      // not saved is named on stderr instead, at the latest when the quit writes it.
      stopWritesUnder({AppPaths::dataRoot(), configFolder});
      debugLog.log(DebugLogCategory::model,
                   QStringLiteral("Another Wendril holds the data folder now: nothing more is written there."));
      services.hotkeyMonitor->setSuspended(true, HotkeyMonitoring::SuspendReason::handOver);
      const auto leaveBy =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(paster->holdBound * 1000));
      wendril.appState().finishDictationBeforeQuit([&, paster, leaveBy] {
        const auto leave = [&, paster, leaveBy](bool handed) {
          if (!handed) {
            debugLog.log(DebugLogCategory::model,
                         QStringLiteral("The newer Wendril could not be given the copy history's newest entries."));
          }
          // The user's copy this app serves again would go with it where no clipboard manager keeps
          // it: the newer app is asked to take it over first, and this one goes once it has.
          auto offeredAt = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
          QObject::connect(&leaveCheck, &QTimer::timeout, &wendril, [&, paster, leaveBy, offeredAt, handed] {
            const auto now = std::chrono::steady_clock::now();
            if (paster->owesOrHolds() && now < leaveBy) return;
            QtPasteboard& board = *services.pasteboard;
            if (!*offeredAt && board.holdsReoffer() && !board.clipboardManagerRuns() && instance.offerClipboard()) {
              *offeredAt = now;
              return;
            }
            if (*offeredAt && board.holdsReoffer() && now < **offeredAt + clipboardTakeOverBound) return;
            if (*offeredAt) {
              debugLog.log(
                  DebugLogCategory::model,
                  board.holdsReoffer()
                      ? QStringLiteral("The newer Wendril did not take over what was copied before the last "
                                       "dictation in time; it goes with this one.")
                      : QStringLiteral("The newer Wendril took over what was copied before the last dictation: "
                                       "it stays on the clipboard."));
            } else if (board.holdsReoffer()) {
              debugLog.log(DebugLogCategory::model,
                           QStringLiteral("What was copied before the last dictation stays with this Wendril until it "
                                          "quits; a clipboard manager keeps it then."));
            }
            leaveCheck.stop();
            instance.letGo();
            // Lab recordings not on disk cannot go with the copies, nor copies the newer app could
            // not be given.
            const CopyHistoryStore* history = wendril.appState().copyHistory.get();
            const int copies = handed || !history ? 0 : copyHistoryHandOver::unsavedCount(instance, *history);
            if (const QString lost = unsavedText(copies, wendril.heldLabRecordings()); !lost.isEmpty()) {
              sayLossThenQuit(lost, [&wendril] { wendril.requestQuit(); });
              return;
            }
            wendril.requestQuit();
          });
          leaveCheck.start();
        };
        // What this app could not save since the lock stopped being its own (the dictation just
        // finished included) is saved by the newer app, a copy still being read included.
        if (CopyHistoryStore* history = wendril.appState().copyHistory.get()) {
          copyHistoryHandOver::handOverOnceLooked(instance, *history, std::chrono::seconds(5), leave);
        } else {
          leave(true);
        }
      });
    });
    // An older app that leaves hands over the user's copy it serves: it is read and served on
    // from here, as the user's own copy, before the older one goes.
    QObject::connect(&instance, &SingleInstance::olderAppOffersClipboard, &wendril, [&] {
      PasteboardReadRequest everything;
      everything.allTypes = true;
      services.pasteboard->readContents(everything, &wendril, [&](const PasteboardContents& contents) {
        const std::optional<TextPaster::SavedPasteboard> saved = TextPaster::snapshotPasteboard(contents);
        const bool secret = saved && std::any_of(saved->cbegin(), saved->cend(), [](const PasteboardItem& item) {
                              return std::any_of(item.cbegin(), item.cend(), [](const auto& format) {
                                return format.first == QLatin1String("x-kde-passwordManagerHint");
                              });
                            });
        QString outcome;
        if (!saved || saved->isEmpty()) {
          outcome = QStringLiteral("could not be read; it goes with the older one");
        } else if (secret) {
          // A password manager's copy is never held on for long.
          outcome = QStringLiteral("is marked secret and is not taken over");
        } else if (!services.pasteboard->reofferItems(*saved)) {
          outcome = QStringLiteral("could not be written; it goes with the older one");
        } else {
          outcome = QStringLiteral("is served by this one now");
        }
        debugLog.log(DebugLogCategory::model,
                     QStringLiteral("What the older Wendril served as the clipboard (what was copied before its last "
                                    "dictation) %1.")
                         .arg(outcome));
      });
    });
    QObject::connect(&instance, &SingleInstance::olderAppLeaving, &wendril, [&] {
      debugLog.log(DebugLogCategory::model,
                   QStringLiteral("An older Wendril leaves this data folder; the chords wait until it let go."));
      services.hotkeyMonitor->setSuspended(true, HotkeyMonitoring::SuspendReason::handOver);
    });
    QObject::connect(&instance, &SingleInstance::olderAppGone, &wendril, [&] {
      debugLog.log(DebugLogCategory::model,
                   QStringLiteral("The older Wendril let go; the chords are Wendril's again."));
      services.hotkeyMonitor->setSuspended(false, HotkeyMonitoring::SuspendReason::handOver);
    });
    QObject::connect(&quitOnSignals, &QuitOnSignals::quitRequested, &wendril, &WendrilApp::requestQuit);
    setX11DisplayLostHandler([&wendril] { wendril.onDisplayLost(); });
    writeStoresBeforeAbruptExit = [&wendril, &settings, &debugLog] {
      debugLog.log(DebugLogCategory::model, QStringLiteral("The display connection was lost; Wendril quits."));
      wendril.writeStoresNow();
      settings.flush();
      debugLog.flush();
    };
    std::atexit(&endAbruptExitCleanly);
    wendril.show();
    status = app.exec();
    writeStoresBeforeAbruptExit = nullptr;
    setX11DisplayLostHandler({});
    if (!wendril.givenUpAtQuit().isEmpty()) {
      // Tearing down would wait for what the quit gave up on, or pull objects out from under it:
      // only the stores' writes are waited for.
      wendril.writeStoresNow();
      settings.flush();
      debugLog.flush();
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  // The engine hosts are deleted on the main thread's queue, which no longer runs by now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return status;
}
