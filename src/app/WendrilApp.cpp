#include "app/WendrilApp.h"

#include <QCoreApplication>
#include <QCursor>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/OverlayMessage.h"
#include "app/RecordingOverlayController.h"
#include "app/SettingsKeys.h"
#include "app/ShellWindows.h"
#include "app/UpdaterController.h"
#include "core/FileIO.h"
#include "core/MainThread.h"
#include "core/SettingsStore.h"
#include "lab/TranscriptionLabStore.h"
#include "platform/Scheduler.h"

namespace wendril {

namespace {

AppServices withWindows(AppServices services, ShellWindows& windows, std::unique_ptr<AppState>& state) {
  services.showSettingsWindow = [&windows, &state] { windows.showSettings(*state); };
  services.showCopyHistoryWindow = [&windows, &state] { windows.showCopyHistory(*state, false); };
  return services;
}

}  // namespace

WendrilApp::WendrilApp(SettingsStore& settingsStore, SecretStore& secretStore, DebugLogStore& debugLogStore,
                       ShellWindows& windows, AppServices services, QObject* parent)
    : QObject(parent), settingsStore(settingsStore), debugLogStore(debugLogStore), windows(windows) {
  state = std::make_unique<AppState>(settingsStore, secretStore, debugLogStore,
                                     withWindows(std::move(services), windows, state));
  transcriptionLabStore = std::make_unique<TranscriptionLabStore>();
  transcriptionLabStore->debugLogger = state->debugLogger;
  // Once a run, and never over the pill of a recording under way: the log alone is not seen.
  transcriptionLabStore->onRecordingsDropped = [this] {
    if (state->overlay && !state->isRecording()) state->overlay->show(OverlayMessage::labRecordingDropped());
  };
  // Said once for each folder, from whichever writer's thread met it; stderr has it already.
  setUnwritableStoreReceiver([this](const QString& folder, const QString& reason) {
    postToMainThread(this, [this, folder, reason] {
      pendingStorePill = OverlayMessage::storeNotWritten(folder, reason);
      showStorePillOnceItCan();
    });
  });
  connect(state.get(), &AppState::statusChanged, this, &WendrilApp::showStorePillOnceItCan);
  connect(state.get(), &AppState::isRecordingChanged, this, &WendrilApp::showStorePillOnceItCan);
  transcriptionLabStore->startLoading();
  state->transcriptionLabStore = transcriptionLabStore.get();
  initializeCoordinator = [this] { state->initialize(); };
  shutdownCoordinator = [this] { state->shutdown(); };
  menu = std::make_unique<TrayMenu>(TrayMenu::Actions{
      .showSetupWindow = [this] { this->windows.raiseOnboarding(); },
      .showSettings = [this] { this->windows.showSettings(*state); },
      .showCopyHistory = [this] { this->windows.showCopyHistory(*state, false); },
      .showVoiceHistory = [this] { this->windows.showCopyHistory(*state, true); },
      .quit = [this] { requestQuit(); },
  });
  rebuildMenu(onboardingCompleted());
  tray.setIcon(menuBarIcon());
  tray.setToolTip(QStringLiteral("Wendril"));
  tray.setContextMenu(&menu->menu());
  // A plain click opens the menu too, as a menu-bar item does.
  connect(&tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) menu->menu().popup(QCursor::pos());
  });
  if (auto* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &WendrilApp::onTerminate);
  }
}

WendrilApp::~WendrilApp() { setUnwritableStoreReceiver(nullptr); }

QIcon WendrilApp::menuBarIcon() {
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 16.0, size / 16.0);
    const auto drawMicrophone = [&painter](const QColor& color, double width) {
      painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.setBrush(color);
      painter.drawRoundedRect(QRectF(5.6, 1.9, 4.8, 7.9), 2.4, 2.4);
      painter.setBrush(Qt::NoBrush);
      QPainterPath cradle;
      cradle.moveTo(3.6, 7.4);
      cradle.cubicTo(3.6, 12.6, 12.4, 12.6, 12.4, 7.4);
      painter.drawPath(cradle);
      painter.drawLine(QPointF(8.0, 11.6), QPointF(8.0, 14.0));
    };
    // The dark outline carries the shape on light panels, the light glyph on dark ones.
    drawMicrophone(QColor(0x1C, 0x1C, 0x1C), 3.2);
    drawMicrophone(QColor(0xF2, 0xF2, 0xF2), 1.3);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

void WendrilApp::onAnotherLaunch() {
  debugLogStore.log(DebugLogCategory::model,
                    QStringLiteral("Another launch of Wendril asked this one to come forward."));
  // Without a tray to click, launching again is the way back to the app's windows.
  if (onboardingCompleted()) {
    windows.showSettings(*state);
  } else {
    windows.raiseOnboarding();
  }
}

void WendrilApp::requestQuit() {
  // exit(), not quit(): quit() is cancelled by any window that hides instead of closing.
  if (quitRequested) {
    QCoreApplication::exit(0);
    return;
  }
  quitRequested = true;
  // Nothing will be left to put the user's copy back for a target that reads late.
  state->textPaster.quitting = true;
  const auto proceed = [this] { state->finishDictationBeforeQuit([] { QCoreApplication::exit(0); }); };
  if (beforeQuit) return beforeQuit(proceed);
  proceed();
}

void WendrilApp::showOnPillNow(const OverlayMessage& message) {
  if (state->overlay) state->overlay->show(message);
}

int WendrilApp::heldLabRecordings() const {
  return transcriptionLabStore ? transcriptionLabStore->heldRecordingCount() : 0;
}

void WendrilApp::writeStoresNow() {
  transcriptionLabStore->flushBeforeExit();
  state->writeStoresNow();
}

void WendrilApp::onDisplayLost() {
  debugLogStore.log(DebugLogCategory::model, QStringLiteral("The display connection was lost; Wendril quits."));
  quitRequested = true;
  QCoreApplication::exit(1);
}

bool WendrilApp::onboardingCompleted() const {
  return settingsStore.boolValue(settingsKeys::onboardingCompleted, false);
}

void WendrilApp::show() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    debugLogStore.log(DebugLogCategory::model,
                      QStringLiteral("No system tray is available; Wendril keeps running without its menu."));
  }
  tray.show();
  QTimer::singleShot(0, this, &WendrilApp::onAppear);
}

void WendrilApp::onAppear() {
  if (hasInitialized) return;
  hasInitialized = true;
  if (onboardingCompleted()) {
    startCoordinator();
  } else {
    windows.showOnboarding(*state, [this] { onOnboardingComplete(); });
    showStorePillOnceItCan();
  }
}

void WendrilApp::onLockHeldElsewhere(const QString& lockPath) {
  pendingStorePill = OverlayMessage::lockHeldElsewhere(lockPath);
  showStorePillOnceItCan();
}

void WendrilApp::onWaitingForOtherWendril(const QString& lockPath) {
  pendingStorePill = OverlayMessage::waitingForOtherWendril(lockPath);
  showStorePillOnceItCan();
}

void WendrilApp::showStorePillOnceItCan() {
  if (!pendingStorePill || !state->overlay || state->isRecording()) return;
  // Until the model has loaded at start, its own pill takes the place and is then dismissed.
  const AppStatus status = state->status();
  const bool startingUp = status == AppStatus::loading && (!hasInitialized || coordinatorStarted) && !startPillWaitOver;
  if (startingUp && hasInitialized && !std::exchange(startPillWaitBegun, true)) {
    QTimer::singleShot(startPillBound, this, [this] {
      startPillWaitOver = true;
      showStorePillOnceItCan();
    });
  }
  if (startingUp || status == AppStatus::recording || status == AppStatus::transcribing ||
      status == AppStatus::cleaningUp) {
    return;
  }
  state->overlay->show(*std::exchange(pendingStorePill, std::nullopt));
}

void WendrilApp::onOnboardingComplete() {
  settingsStore.setValue(settingsKeys::onboardingCompleted, true);
  rebuildMenu(true);
  startCoordinator();
}

void WendrilApp::onTerminate() {
  if (terminated) return;
  terminated = true;
  // The app is going: its icon goes now, not when the last thread has ended.
  tray.hide();
  // One bound for all of it, the coordinator's own stop included: they stop side by side.
  const QuitWaits::Deadline deadline = quitClock() + quitWaitBound;
  quitWaits.stopAll();
  if (shutdownCoordinator) shutdownCoordinator();
  givenUp = quitWaits.waitAll(deadline);
  if (!givenUp.isEmpty()) {
    debugLogStore.log(DebugLogCategory::model, QStringLiteral("Quitting without waiting any longer for %1 (%2 s).")
                                                   .arg(givenUp.join(QStringLiteral(", ")))
                                                   .arg(quitWaitBound.count() / 1000.0));
  }
}

void WendrilApp::rebuildMenu(bool onboardingCompleted) {
  menu->rebuild(onboardingCompleted);
  if (onboardingCompleted && !updater) updater = std::make_unique<UpdaterController>(settingsStore, Scheduler::main());
}

void WendrilApp::startCoordinator() {
  coordinatorStarted = true;
  // Queued, like the start-up task it stands for: the caller returns before it runs.
  QTimer::singleShot(0, this, [this] {
    if (initializeCoordinator) initializeCoordinator();
  });
}

}  // namespace wendril
