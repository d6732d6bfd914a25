#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "SettingsRig.h"
#include "capture/AudioDeviceManager.h"
#include "input/ChordBindingStore.h"
#include "settings/GeneralSection.h"
#include "settings/PermissionStatusRow.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutRecorderView.h"
#include "support/Await.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

class GeneralSectionTest : public ::testing::Test {
 protected:
  GeneralSection& open() {
    if (!rig.state) rig.make();
    view = std::make_unique<SettingsView>(rig.environment(), SettingsSection::general);
    view->show();
    // The inputs are read off the main thread.
    EXPECT_TRUE(spinUntil([&] { return !view->readingInputs(); }));
    return *static_cast<GeneralSection*>(view->currentPage());
  }

  // Records a chord on a row: the keys go down in order and come up in reverse.
  static void record(ShortcutRecorderView& row, std::initializer_list<std::uint16_t> modifiers,
                     std::initializer_list<std::uint16_t> keys = {}) {
    row.startCapture();
    for (const std::uint16_t code : modifiers) row.handleCaptureEvent(KeyEventType::flagsChanged, code);
    for (const std::uint16_t code : keys) row.handleCaptureEvent(KeyEventType::keyDown, code);
    for (const std::uint16_t code : keys) row.handleCaptureEvent(KeyEventType::keyUp, code);
    for (const std::uint16_t code : modifiers) row.handleCaptureEvent(KeyEventType::flagsChanged, code);
  }

  SettingsRig rig;
  std::unique_ptr<SettingsView> view;
};

}  // namespace

TEST_F(GeneralSectionTest, ARecordedChordIsStoredAndHandedToTheHotkeysWhichResumeAfterward) {
  GeneralSection& general = open();
  ShortcutRecorderView& row = *general.recorders.at(ChordAction::pushToTalk);
  record(row, {59}, {40});
  EXPECT_EQ(rig.hotkeyMonitor.suspensions, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.state->pushToTalkChord(), *KeyChord::make({59, 40}));
  EXPECT_EQ(rig.chordBindingStore.loadChord(ChordAction::pushToTalk), *KeyChord::make({59, 40}));
  EXPECT_EQ(rig.hotkeyMonitor.lastBindings.at(ChordAction::pushToTalk), *KeyChord::make({59, 40}));
  EXPECT_EQ(row.chord(), *KeyChord::make({59, 40}));
}

TEST_F(GeneralSectionTest, AChordInUseIsRefusedWithAMessageThatTheNextAcceptedChordClears) {
  GeneralSection& general = open();
  const KeyChord toggleChord = rig.state->toggleToTalkChord();
  const KeyChord oldPushToTalk = rig.state->pushToTalkChord();
  ShortcutRecorderView& push = *general.recorders.at(ChordAction::pushToTalk);
  push.startCapture();
  for (const PhysicalKey& key : toggleChord.keys()) push.handleCaptureEvent(KeyEventType::flagsChanged, key.keyCode);
  for (const PhysicalKey& key : toggleChord.keys()) {
    push.handleCaptureEvent(key.isModifier() ? KeyEventType::flagsChanged : KeyEventType::keyUp, key.keyCode);
  }
  EXPECT_EQ(rig.state->pushToTalkChord(), oldPushToTalk);
  EXPECT_EQ(push.chord(), oldPushToTalk);
  EXPECT_FALSE(general.shortcutError->isHidden());
  EXPECT_EQ(general.shortcutError->text(), QStringLiteral("That shortcut is already in use."));

  record(*general.recorders.at(ChordAction::copyHistory), {59, 56}, {8});
  EXPECT_TRUE(general.shortcutError->isHidden());
  EXPECT_EQ(rig.state->copyHistoryChord(), *KeyChord::make({59, 56, 8}));
}

TEST_F(GeneralSectionTest, OneRecorderAtATimeAndTheHotkeysStayHeldUntilNoneRecords) {
  GeneralSection& general = open();
  ShortcutRecorderView& push = *general.recorders.at(ChordAction::pushToTalk);
  ShortcutRecorderView& toggle = *general.recorders.at(ChordAction::toggleToTalk);
  push.startCapture();
  push.handleCaptureEvent(KeyEventType::flagsChanged, 59);
  toggle.startCapture();
  EXPECT_FALSE(push.isRecording);
  EXPECT_TRUE(toggle.isRecording);
  // Suspended once, never given back while the second recorder took over.
  EXPECT_EQ(rig.hotkeyMonitor.suspensions, std::vector<bool>{true});
  toggle.cancelButton()->click();
  EXPECT_EQ(rig.hotkeyMonitor.suspensions, (std::vector<bool>{true, false}));
  EXPECT_EQ(rig.state->pushToTalkChord(), defaultChord(ChordAction::pushToTalk));
}

TEST_F(GeneralSectionTest, LeavingThePageOrClosingTheWindowEndsARecordingAndGivesTheHotkeysBack) {
  GeneralSection& general = open();
  general.recorders.at(ChordAction::copyHistory)->startCapture();
  view->hide();
  EXPECT_EQ(rig.hotkeyMonitor.suspensions, (std::vector<bool>{true, false}));

  view->show();
  static_cast<GeneralSection*>(view->currentPage())->recorders.at(ChordAction::pushToTalk)->startCapture();
  view.reset();
  EXPECT_EQ(rig.hotkeyMonitor.suspensions, (std::vector<bool>{true, false, true, false}));
}

TEST_F(GeneralSectionTest, PermissionRowsAndTheFootnoteFollowTheGrants) {
  rig.accessibilityGranted = false;
  GeneralSection& general = open();
  EXPECT_FALSE(general.accessibilityRow->isGranted());
  EXPECT_FALSE(general.accessibilityRow->grantButton()->isHidden());
  EXPECT_TRUE(general.inputMonitoringRow->grantButton()->isHidden());
  EXPECT_FALSE(general.footnote->isHidden());

  general.accessibilityRow->grantButton()->click();
  EXPECT_EQ(rig.accessibilityRequests, 1);
  // The request itself changes nothing; the next poll tick does.
  EXPECT_FALSE(general.accessibilityRow->isGranted());
  rig.accessibilityGranted = true;
  view->refreshPermissionStatus();
  EXPECT_TRUE(general.accessibilityRow->isGranted());
  EXPECT_TRUE(general.accessibilityRow->grantButton()->isHidden());
  EXPECT_TRUE(general.footnote->isHidden());

  rig.inputMonitoringGranted = false;
  view->refreshPermissionStatus();
  general.inputMonitoringRow->grantButton()->click();
  EXPECT_EQ(rig.inputMonitoringPrompts, 1);
}

TEST_F(GeneralSectionTest, WithoutAGlobalKeysGrantOnlyAccessibilityIsShownAndNamedInTheFootnote) {
  rig.inputMonitoringGrantExists = false;
  // A checker that would say no is not asked: there is nothing the user could grant.
  rig.inputMonitoringGranted = false;
  rig.accessibilityGranted = false;
  GeneralSection& general = open();
  EXPECT_EQ(general.inputMonitoringRow, nullptr);
  EXPECT_TRUE(view->hasInputMonitoringPermission);
  EXPECT_EQ(general.footnote->text(), GeneralSection::accessibilityFootnote);
  EXPECT_FALSE(general.footnote->isHidden());
  rig.accessibilityGranted = true;
  view->refreshPermissionStatus();
  EXPECT_TRUE(general.footnote->isHidden());
  EXPECT_EQ(view->permissionPollTimer, nullptr);
}

TEST_F(GeneralSectionTest, TheMicrophonePickerSaysNoneOnlyWhenTheListIsEmpty) {
  const struct {
    const char* name;
    bool devices;
    std::optional<uint32_t> defaultInput;
    int shownIndex;
    QString placeholder;
  } cases[] = {
      {"the default input is listed", true, 9, 1, GeneralSection::noSelectionPlaceholder},
      // A monitor as the default input, or a failed lookup: microphones are there to choose.
      {"the default input is not a listed microphone", true, 42, -1, GeneralSection::noSelectionPlaceholder},
      {"no default input", true, std::nullopt, -1, GeneralSection::noSelectionPlaceholder},
      {"no input at all", false, std::nullopt, -1, GeneralSection::noMicrophonePlaceholder},
  };
  const auto listed = rig.devices.devices;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rig.devices.devices = c.devices ? listed : decltype(listed){};
    rig.devices.defaultInput = c.defaultInput;
    GeneralSection& general = open();
    EXPECT_EQ(general.microphonePicker->currentIndex(), c.shownIndex);
    EXPECT_EQ(general.microphonePicker->placeholderText(), c.placeholder);
    EXPECT_EQ(general.microphonePicker->count(), c.devices ? 2 : 0);
  }
}

TEST_F(GeneralSectionTest, PickingTheMicrophoneInUseAgainChangesNothing) {
  rig.settings.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, QStringLiteral("alsa_input.usb-desk"));
  GeneralSection& general = open();
  ASSERT_EQ(general.microphonePicker->currentIndex(), 0);
  emit general.microphonePicker->activated(0);
  EXPECT_EQ(rig.audioResets, 0);
  emit general.microphonePicker->activated(1);
  EXPECT_EQ(rig.audioResets, 1);
  EXPECT_EQ(rig.settings.stringValue(AudioDeviceManager::selectedInputDeviceUIDKey),
            QStringLiteral("alsa_input.pci-builtin"));
  emit general.microphonePicker->activated(1);
  EXPECT_EQ(rig.audioResets, 1);
}

TEST_F(GeneralSectionTest, TogglesWriteTheCoordinatorsSettings) {
  GeneralSection& general = open();
  EXPECT_TRUE(general.playSoundsToggle->isChecked());
  general.playSoundsToggle->click();
  EXPECT_FALSE(rig.state->playSounds());
  EXPECT_FALSE(rig.settings.boolValue(QStringLiteral("playSounds"), true));

  general.pauseMediaToggle->click();
  EXPECT_FALSE(rig.settings.boolValue(QStringLiteral("pauseMediaWhileRecording"), true));
}

TEST_F(GeneralSectionTest, IgnoreOtherSpeakersIsOnlyEnabledForSpeechToolkitModels) {
  rig.make();
  rig.state->setIgnoreOtherSpeakers(true);
  GeneralSection& general = open();
  const struct {
    QString model;
    bool enabled;
  } cases[] = {
      {QStringLiteral("openai_whisper-small.en"), false},
      {QStringLiteral("toolkit_parakeet-v3"), true},
      {QStringLiteral("not-in-the-catalogue"), false},
  };
  for (const auto& c : cases) {
    rig.state->setSpeechModel(c.model);
    EXPECT_EQ(general.ignoreOtherSpeakersToggle->isEnabled(), c.enabled) << c.model.toStdString();
    EXPECT_TRUE(general.ignoreOtherSpeakersToggle->isChecked()) << c.model.toStdString();
  }
  rig.state->setSpeechModel(QStringLiteral("toolkit_parakeet-v3"));
  general.ignoreOtherSpeakersToggle->click();
  EXPECT_FALSE(rig.state->ignoreOtherSpeakers());
}
