// The settings window on the real desktop: opened from the tray menu, a new push-to-talk chord
// recorded from XTest key presses, and the global chords answering to it. Runs under
// tests/support/with-x11.sh; only the speech engine is replaced.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtConcurrent>

#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PermissionChecker.h"
#include "app/SettingsKeys.h"
#include "app/WendrilApp.h"
#include "core/SecretStore.h"
#include "core/SettingsStore.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/LinuxPermissions.h"
#include "platform/linux/PulseAudioDevices.h"
#include "platform/linux/PulseAudioEngine.h"
#include "settings/GeneralSection.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowController.h"
#include "settings/ShortcutRecorderView.h"
#include "shell/DesktopShellWindows.h"
#include "support/Await.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/X11TestDesktop.h"

using namespace wendril;
using namespace wendril::test;

namespace {

using wendril::test::pressKeys;

// X key codes under Xvfb's keymap: Right Super, Right Alt (the default push-to-talk chord) and K.
constexpr unsigned int rightSuper = 134;
constexpr unsigned int rightAlt = 108;
constexpr unsigned int keyK = 45;

}  // namespace

TEST(SettingsFromTrayX11Test, ARecordedPushToTalkChordIsTheOneTheHotkeysAnswerTo) {
  QTemporaryDir dir;
  qputenv("WENDRIL_DATA_DIR", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
  InMemorySettingsStore settings;
  settings.setValue(settingsKeys::onboardingCompleted, true);
  // Offline: the model hub is a port nobody listens on.
  settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
  InMemorySecretStore secrets;
  DebugLogStore debugLog{250, dir.filePath(QStringLiteral("debug-log.json"))};
  FakeWhisperEngine whisperEngine;
  FakeSpeechToolkitEngine toolkitEngine;
  LinuxAppServices platform(settings, whisperEngine, toolkitEngine);
  auto permissions = std::make_shared<LinuxPermissions>([&platform] { return platform.isMicrophoneAvailable(); });
  const PermissionChecks savedChecks = PermissionChecker::current();
  PermissionChecker::current() = PermissionChecker::makeChecks(permissions);

  AppServices services = platform.services();
  services.modelLoadOverride = [](const SpeechModelDescriptor&) { return QtFuture::makeReadyFuture(Result<void>()); };
  DesktopShellWindows windows;
  windows.settingsServices = {
      .defaults = &settings,
      .audioDevices = platform.audioDevices.get(),
      .makeAudioEngine = PulseAudioEngine::factory(),
      .makeAudioConverter = LibSampleRateConverter::factory(),
      .screenRecordingPreflight = [] { return true; },
  };
  {
    WendrilApp app(settings, secrets, debugLog, windows, services);
    app.show();
    AppState& state = app.appState();
    ASSERT_TRUE(spinUntil([&] { return state.hotkeyMonitorStarted && !state.isInitializing; }, 30000))
        << state.errorMessage().value_or(QString()).toStdString();

    QAction* settingsItem = nullptr;
    for (QAction* action : app.trayMenu().menu().actions()) {
      if (action->text() == QStringLiteral("Settings…")) settingsItem = action;
    }
    ASSERT_NE(settingsItem, nullptr);
    settingsItem->trigger();
    ASSERT_NE(windows.settingsController(), nullptr);
    QWidget* window = windows.settingsController()->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window; }, 10000));

    auto* general = static_cast<GeneralSection*>(windows.settingsController()->view()->currentPage());
    ShortcutRecorderView& row = *general->recorders.at(ChordAction::pushToTalk);
    row.editButton()->click();
    ASSERT_TRUE(row.isRecording);

    // The old chord plus K, pressed and released for real. The old chord alone would start a
    // dictation if the global chords were not held meanwhile.
    pressKeys({rightSuper, rightAlt}, true);
    ASSERT_TRUE(spinUntil([&] { return row.captureState.capturedKeys.size() == 2; }, 10000));
    pressKeys({keyK}, true);
    ASSERT_TRUE(spinUntil([&] { return row.captureState.capturedKeys.size() == 3; }, 10000));
    EXPECT_EQ(state.status(), AppStatus::ready);
    pressKeys({keyK, rightAlt, rightSuper}, false);
    const KeyChord recorded = *KeyChord::make({54, 61, 40});
    ASSERT_TRUE(spinUntil([&] { return state.pushToTalkChord() == recorded; }, 10000));
    EXPECT_FALSE(row.isRecording);
    EXPECT_EQ(row.chord(), recorded);
    EXPECT_EQ(state.status(), AppStatus::ready);

    EXPECT_EQ(state.status(), AppStatus::ready);

    // The hotkeys are back and answer to the new chord.
    pressKeys({rightSuper, rightAlt, keyK}, true);
    ASSERT_TRUE(spinUntil([&] { return state.status() == AppStatus::recording; }, 10000))
        << state.errorMessage().value_or(QString()).toStdString();
    pressKeys({keyK, rightAlt, rightSuper}, false);
    ASSERT_TRUE(spinUntil([&] { return state.status() == AppStatus::ready && !state.isTranscribing; }, 10000));
    window->close();
    state.shutdown();
  }
  PermissionChecker::current() = savedChecks;
}
