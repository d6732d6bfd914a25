// The settings window on the real desktop: opened from the tray menu, a new push-to-talk chord
// recorded from XTest key presses, and the global chords answering to it. Runs under
// tests/support/with-x11.sh; only the speech engine is replaced.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QtConcurrent>

#include "ShellAppRig.h"
#include "app/AppState.h"
#include "app/WendrilApp.h"
#include "settings/GeneralSection.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowController.h"
#include "shell/DesktopShellWindows.h"
#include "settings/ShortcutRecorderView.h"
#include "support/Await.h"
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
  ShellAppRig rig;
  DesktopShellWindows& windows = rig.windows;
  {
    WendrilApp app(rig.settings, rig.secrets, rig.debugLog, windows, rig.services);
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
}
