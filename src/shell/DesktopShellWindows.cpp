/*
 * Opens the setup, settings and copy history windows on request. The setup and settings
 * controllers are made on first use and kept for later calls, and the settings controller is
 * dropped when the application is about to quit. If the settings services or the copy history are
 * missing, the request ends in a debug note instead of a window.
 */
#include "shell/DesktopShellWindows.h"

#include <QCoreApplication>

#include "app/AppState.h"
#include "history/CopyHistoryStore.h"
#include "onboarding/OnboardingWindowController.h"
#include "settings/SettingsWindowController.h"
#include "shell/LinuxOnboardingServices.h"

namespace wendril {

DesktopShellWindows::DesktopShellWindows() : quitWatch(std::make_unique<QObject>()) {
  // The windows go while the coordinator they show is still there.
  if (auto* app = QCoreApplication::instance()) {
    // With quitWatch as the context object, the connection ends when quitWatch is destroyed, so
    // the lambda cannot run on this object after that.
    QObject::connect(app, &QCoreApplication::aboutToQuit, quitWatch.get(), [this] { settings.reset(); });
  }
}

DesktopShellWindows::~DesktopShellWindows() = default;

void DesktopShellWindows::note(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

void DesktopShellWindows::showOnboarding(AppState& appState, std::function<void()> completion) {
  if (!onboardingController) {
    onboardingServices = std::make_unique<LinuxOnboardingServices>();
    onboardingController = std::make_unique<OnboardingWindowController>(onboardingServices->services());
  }
  note(QStringLiteral("Opening the setup window."));
  onboardingController->show(appState, std::move(completion));
}

void DesktopShellWindows::raiseOnboarding() {
  if (onboardingController) onboardingController->raiseWindow();
}

void DesktopShellWindows::showSettings(AppState& appState) {
  if (!settings) {
    // Both pointers are dereferenced below. Nothing is stored on this path, so a later call tries
    // again.
    if (!settingsServices.defaults || !settingsServices.audioDevices) {
      note(QStringLiteral("The settings window is not available: its services were not given."));
      return;
    }
    // The environment is bound once, to the appState of the call that creates the controller;
    // later calls reuse it.
    settings = std::make_unique<SettingsWindowController>(SettingsEnvironment{
        .appState = appState,
        .defaults = *settingsServices.defaults,
        .audioDevices = *settingsServices.audioDevices,
        .makeAudioEngine = settingsServices.makeAudioEngine,
        .makeAudioConverter = settingsServices.makeAudioConverter,
        .screenRecordingPreflight = settingsServices.screenRecordingPreflight,
        // Any X11 client may listen to the keyboard: there is no grant to show.
        .inputMonitoringGrantExists = false,
    });
  }
  // No section is passed, so a window that already exists stays on its page.
  settings->show();
}

void DesktopShellWindows::showCopyHistory(AppState& appState, bool dictationsOnly) {
  if (!appState.copyHistory) {
    note(QStringLiteral("The copy history needs the desktop's clipboard, which this session does not have."));
    return;
  }
  copyHistoryWindowController.showWindow(*appState.copyHistory,
                                         dictationsOnly ? CopyHistoryFilter::voice : CopyHistoryFilter::all);
}

}  // namespace wendril
