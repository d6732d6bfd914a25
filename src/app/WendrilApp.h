#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <optional>

#include "app/AppServices.h"
#include "app/OverlayMessage.h"
#include "app/QuitWaits.h"
#include "app/TrayMenu.h"

namespace wendril {

class AppState;
class DebugLogStore;
class SecretStore;
class SettingsStore;
class ShellWindows;
class UpdaterController;
class TranscriptionLabStore;

// The application: the coordinator, the tray icon with its menu, the first start of the
// coordinator (directly, or once the first-run setup is completed) and its stop when the
// app quits. There is no main window; the app keeps running when no tray is there to show
// the icon.
class WendrilApp : public QObject {
  Q_OBJECT

 public:
  // The coordinator is built over `services`; the windows it opens come from `windows`.
  WendrilApp(SettingsStore& settingsStore, SecretStore& secretStore, DebugLogStore& debugLogStore,
             ShellWindows& windows, AppServices services, QObject* parent = nullptr);
  ~WendrilApp() override;

  // Shows the tray icon and, once the event loop runs, treats it as shown for the first time.
  void show();

  // The icon was shown: the first time, starts the coordinator or the first-run setup.
  void onAppear();
  // The user completed the first-run setup.
  void onOnboardingComplete();
  // The app is about to quit: stops the coordinator, and everything in `quitWaits` side by side
  // within `quitWaitBound`.
  void onTerminate();
  // Another launch for the same data folder happened: the setup window comes forward while
  // the setup is not done, the settings afterwards.
  void onAnotherLaunch();
  // The data folder's lock is held by something that does not answer as Wendril: said on the pill.
  void onLockHeldElsewhere(const QString& lockPath);
  // Another Wendril holds the data folder's lock and has not answered yet: said on the pill.
  void onWaitingForOtherWendril(const QString& lockPath);
  // Quits whatever windows are open: the Quit item and termination signals. A dictation under
  // way is first brought to its paste while it advances, within the coordinator's bounds; a
  // second request quits at once.
  void requestQuit();
  // Asked once, before a quit goes on: it calls `proceed` when the quit may go on (the app waits
  // for another Wendril's answer first). Unset: the quit goes on at once.
  std::function<void(std::function<void()> proceed)> beforeQuit;
  // Shows `message` on the pill now, as the app goes.
  void showOnPillNow(const OverlayMessage& message);
  // Lab recordings taken but not on disk.
  int heldLabRecordings() const;
  // The display went away: nothing can be pasted or shown any more, so the app quits at once,
  // with its stores written.
  void onDisplayLost();
  // Writes every store of the app now, waiting for writes under way: for an exit that skips
  // the normal teardown.
  void writeStoresNow();

  // The tray icon: a light microphone with a dark outline, legible on light and dark panels
  // alike (the tray gives no reliable word on its background colour).
  static QIcon menuBarIcon();

  bool onboardingCompleted() const;

  AppState& appState() { return *state; }
  TrayMenu& trayMenu() { return *menu; }
  QSystemTrayIcon& trayIcon() { return tray; }
  // The update-feed check, made the first time the menu is built after the first-run setup.
  UpdaterController* updaterController() { return updater.get(); }

  // Starts the coordinator (loads the model, starts the hotkeys); by default its start-up.
  std::function<void()> initializeCoordinator;
  // Stops the coordinator's services before the app quits; by default its shutdown.
  std::function<void()> shutdownCoordinator;

  // The threads a quit stops, beside the coordinator, and how long it waits for all of them.
  QuitWaits quitWaits;
  std::chrono::milliseconds quitWaitBound{5000};
  // A store that cannot be written waits this long at most for the model's own pill at start: a
  // model that never loads (none on a read-only disk) must not keep it unsaid.
  std::chrono::milliseconds startPillBound{15000};
  // The time the quit's deadline is counted from; tests fix it.
  std::function<QuitWaits::Deadline()> quitClock = [] { return std::chrono::steady_clock::now(); };
  // What the quit gave up waiting for: threads that may still run while the process ends.
  const QStringList& givenUpAtQuit() const { return givenUp; }

 private:
  void startCoordinator();
  void rebuildMenu(bool onboardingCompleted);
  void showStorePillOnceItCan();

  SettingsStore& settingsStore;
  DebugLogStore& debugLogStore;
  ShellWindows& windows;
  // Outlives the coordinator that archives into it.
  std::unique_ptr<TranscriptionLabStore> transcriptionLabStore;
  std::unique_ptr<AppState> state;
  std::unique_ptr<TrayMenu> menu;
  std::unique_ptr<UpdaterController> updater;
  QSystemTrayIcon tray;
  bool hasInitialized = false;
  bool coordinatorStarted = false;
  // A store that could not be written, said before the pill could show it (the model's pill at
  // start, a recording's).
  std::optional<OverlayMessage> pendingStorePill;
  // The store pill's wait for the model at start: begun, and over.
  bool startPillWaitBegun = false;
  bool startPillWaitOver = false;
  bool terminated = false;
  QStringList givenUp;
  bool quitRequested = false;
};

}  // namespace wendril
