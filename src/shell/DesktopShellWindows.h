#pragma once

#include <functional>
#include <memory>

#include "app/ShellWindows.h"
#include "core/DebugLog.h"
#include "history/CopyHistoryWindowController.h"
#include "platform/AudioConverter.h"
#include "platform/AudioEngine.h"

class QObject;

namespace wendril {

class AudioDevices;
class LinuxOnboardingServices;
class OnboardingWindowController;
class SettingsStore;
class SettingsWindowController;

// The desktop's windows behind the tray menu and the first showing; a window this build does not
// have yet only says so in the log.
class DesktopShellWindows final : public ShellWindows {
 public:
  // What the settings window works with besides the coordinator.
  struct SettingsServices {
    SettingsStore* defaults = nullptr;
    AudioDevices* audioDevices = nullptr;
    AudioEngineFactory makeAudioEngine;
    AudioConverterFactory makeAudioConverter;
    std::function<bool()> screenRecordingPreflight;
  };

  DesktopShellWindows();
  ~DesktopShellWindows() override;

  void showOnboarding(AppState& appState, std::function<void()> completion) override;
  void raiseOnboarding() override;
  void showSettings(AppState& appState) override;
  void showCopyHistory(AppState& appState, bool dictationsOnly) override;

  DebugLogger debugLogger;
  CopyHistoryWindowController copyHistoryWindowController;
  // Set before the first showSettings; without them the settings window is not available.
  SettingsServices settingsServices;
  // The settings window's controller, made on first show.
  SettingsWindowController* settingsController() const { return settings.get(); }

 private:
  void note(const QString& message) const;

  std::unique_ptr<SettingsWindowController> settings;
  std::unique_ptr<QObject> quitWatch;
  // The first-run window, made on its first showing.
  std::unique_ptr<LinuxOnboardingServices> onboardingServices;
  std::unique_ptr<OnboardingWindowController> onboardingController;
};

}  // namespace wendril
