#pragma once
// The whole app over the real Linux services, for rows that drive it from its tray: a user past the
// setup, offline (the model hub is a port nobody listens on), the files in a folder of the row's.
// Only the speech engines stand in, and any model loads at once. Runs under
// tests/support/with-x11.sh.
#include <QTemporaryDir>
#include <memory>

#include "app/AppServices.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "app/SettingsKeys.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseAudioEngine.h"
#include "shell/DesktopShellWindows.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"

namespace wendril::test {

// Make the app with `WendrilApp app(settings, secrets, debugLog, windows, services)`.
struct ShellAppRig {
  ShellAppRig() {
    PermissionChecker::current() = PermissionChecker::makeChecks(permissions);
    services.modelLoadOverride = [](const SpeechModelDescriptor&) {
      return QtFuture::makeReadyFuture(Result<void>());
    };
    windows.settingsServices = {
        .defaults = &settings,
        .audioDevices = platform.audioDevices.get(),
        .makeAudioEngine = PulseAudioEngine::factory(),
        .makeAudioConverter = LibSampleRateConverter::factory(),
        .screenRecordingPreflight = [] { return true; },
    };
  }
  ~ShellAppRig() { PermissionChecker::current() = savedChecks; }
  ShellAppRig(const ShellAppRig&) = delete;
  ShellAppRig& operator=(const ShellAppRig&) = delete;

  QTemporaryDir dir;
  // The app's data and settings folders are in `dir` before anything looks for them.
  const bool foldersInDir = [this] {
    qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    return true;
  }();
  InMemorySettingsStore settings;
  // Set before the services read them.
  const bool pastSetupOffline = [this] {
    settings.setValue(settingsKeys::onboardingCompleted, true);
    settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    return true;
  }();
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  FakeWhisperEngine whisperEngine;
  FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform{settings, whisperEngine, toolkitEngine};
  std::shared_ptr<LinuxPermissions> permissions =
      std::make_shared<LinuxPermissions>([this] { return platform.isMicrophoneAvailable(); });
  const PermissionChecks savedChecks = PermissionChecker::current();
  AppServices services = platform.services();
  DesktopShellWindows windows;
};

}  // namespace wendril::test
