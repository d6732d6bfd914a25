// Renders the settings window in each state to PNG, for a look: renders/ in the test's
// working folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "SettingsRig.h"
#include "settings/CorrectionsEditor.h"
#include "settings/DictationTestCard.h"
#include "settings/GeneralSection.h"
#include "settings/PermissionStatusRow.h"
#include "settings/ReadOnlyTextPane.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsDictationTestController.h"
#include "settings/SettingsField.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindowController.h"
#include "settings/ShortcutRecorderView.h"
#include "support/Await.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Writes the widget as it looks now to renders/<name>.png. Nothing is compared with an expected
// picture: a test fails here only if the folder, the grab or the file cannot be made. A failed
// assertion ends this helper, and the test goes on to its next picture.
void save(QWidget& widget, const QString& name) {
  const QString folder = QDir::current().filePath(QStringLiteral("renders"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Layout and repaint requests may still be queued after a change; handling them first keeps the
  // picture from showing the state before.
  QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QDir(folder).filePath(name + QStringLiteral(".png")))) << name.toStdString();
}

// Opens the settings view over the rig's doubles and puts it in the state to be drawn. The
// environment is built in open(), so rig flags that it carries must be set before that call.
class SettingsRenderTest : public ::testing::Test {
 protected:
  // The pages as this desktop shows them: X11 has no grant for global keys.
  SettingsRenderTest() { rig.inputMonitoringGrantExists = false; }

  // The view tall enough to show the whole page.
  GeneralSection& open(std::optional<uint32_t> defaultInput = 9) {
    // The app state is made once per test, so a second open() shows a new view over the same state
    // and whatever the test changed in the rig in between.
    if (!rig.state) rig.make();
    // The rig lists microphones 7 and 9. The default of 9 therefore matches one, 42 matches none,
    // and nullopt means the system names no default.
    rig.devices.defaultInput = defaultInput;
    view = std::make_unique<SettingsView>(rig.environment(), SettingsSection::general);
    view->resize(960, 1560);
    view->show();
    // The inputs are read off the main thread.
    EXPECT_TRUE(spinUntil([&] { return !view->readingInputs(); }));
    // The cast holds because the view was opened on the general section. The reference is good
    // only until the view is reset or opened again.
    return *static_cast<GeneralSection*>(view->currentPage());
  }

  // The card around a widget of the page.
  static QWidget& cardOf(QWidget* widget) {
    while (widget && !dynamic_cast<SettingsCard*>(widget)) widget = widget->parentWidget();
    // The walk starts at the widget itself and stops at the nearest card above it, so the widget
    // has to lie inside one.
    return *widget;
  }

  // Writes the controller's public fields and emits changed() by hand, so the page shows a state
  // without any recording or transcription having run. All four values are set on each call, so
  // nothing is left over from the state drawn before.
  void setTest(bool recording, bool transcribing, std::optional<QString> transcript, std::optional<QString> error) {
    SettingsDictationTestController& test = *view->dictationTestController;
    test.isRecording = recording;
    test.isTranscribing = transcribing;
    test.transcript = std::move(transcript);
    test.lastError = std::move(error);
    emit test.changed();
  }

  // Declared before the view so that it outlives it; the view works on the rig's settings, devices
  // and app state.
  SettingsRig rig;
  std::unique_ptr<SettingsView> view;
};

}  // namespace

TEST_F(SettingsRenderTest, TheWindowAsItOpens) {
  // environment() dereferences the app state, so it has to be made first.
  rig.make();
  rig.loginItems.registered = true;
  SettingsWindowController controller(rig.environment());
  controller.show();
  save(*controller.window(), QStringLiteral("settings-window"));
}

TEST_F(SettingsRenderTest, GeneralWithTheGrantsGivenAndMissing) {
  open();
  save(*view, QStringLiteral("settings-general-granted"));
  // The old view goes before the grants change, and the next open() builds one that reads them
  // afresh.
  view.reset();
  rig.accessibilityGranted = false;
  rig.inputMonitoringGranted = false;
  open();
  save(*view, QStringLiteral("settings-general-permissions-missing"));
}

TEST_F(SettingsRenderTest, TheMicrophonePickerWithNothingToShowOrNothingChosen) {
  GeneralSection& unmatched = open(42);
  save(cardOf(unmatched.microphonePicker), QStringLiteral("card-input-choose-microphone"));
  view.reset();
  // With the list emptied and no default either, the picker has nothing to offer, unlike the case
  // above where devices exist but none matches.
  rig.devices.devices.clear();
  GeneralSection& none = open(std::nullopt);
  save(cardOf(none.microphonePicker), QStringLiteral("card-input-no-microphone"));
}

TEST_F(SettingsRenderTest, AShortcutBeingRecordedAndARefusedOne) {
  GeneralSection& general = open();
  general.recorders.at(ChordAction::pushToTalk)->startCapture();
  save(*view, QStringLiteral("settings-shortcut-recording"));
  save(cardOf(general.shortcutError), QStringLiteral("card-shortcut-recording"));
  // The two events are handed straight to the recorder, so no real keyboard is involved. The
  // capture stays open, and the pictures show it with keys already entered.
  general.recorders.at(ChordAction::pushToTalk)->handleCaptureEvent(KeyEventType::flagsChanged, 59);
  general.recorders.at(ChordAction::pushToTalk)->handleCaptureEvent(KeyEventType::keyDown, 40);
  save(*view, QStringLiteral("settings-shortcut-recording-keys"));
  save(cardOf(general.shortcutError), QStringLiteral("card-shortcut-recording-keys"));
  // Ends the capture before the next state is set up, so that it does not show in the pictures of
  // the refused shortcut.
  general.recorders.at(ChordAction::pushToTalk)->finishCapture(false);
  // Asks for the chord that toggle-to-talk already has, which is how the refusal comes about.
  rig.state->updateChord(rig.state->toggleToTalkChord(), ChordAction::copyHistory);
  save(*view, QStringLiteral("settings-shortcut-in-use"));
  save(cardOf(general.shortcutError), QStringLiteral("card-shortcut-in-use"));
}

TEST_F(SettingsRenderTest, TheTestDictationInEachState) {
  open();
  // The flags go through the order of a real run: recording, then transcribing, then neither with
  // a text or an error.
  setTest(true, false, std::nullopt, std::nullopt);
  save(*view, QStringLiteral("settings-test-recording"));
  save(cardOf(static_cast<GeneralSection*>(view->currentPage())->dictationTest), QStringLiteral("card-test-recording"));
  setTest(false, true, std::nullopt, std::nullopt);
  save(*view, QStringLiteral("settings-test-transcribing"));
  save(cardOf(static_cast<GeneralSection*>(view->currentPage())->dictationTest),
       QStringLiteral("card-test-transcribing"));
  setTest(false, false, QStringLiteral("The quick brown fox jumps over the lazy dog, and the microphone works."),
          std::nullopt);
  save(*view, QStringLiteral("settings-test-result"));
  save(cardOf(static_cast<GeneralSection*>(view->currentPage())->dictationTest), QStringLiteral("card-test-result"));
  // The message is the controller's own constant, so the picture shows the wording a user would
  // get.
  setTest(false, false, std::nullopt, SettingsDictationTestController::couldNotTranscribeMessage);
  save(*view, QStringLiteral("settings-test-error"));
  save(cardOf(static_cast<GeneralSection*>(view->currentPage())->dictationTest), QStringLiteral("card-test-error"));
  setTest(false, false, std::nullopt, SettingsDictationTestController::noSpeechModelMessage);
  save(*view, QStringLiteral("settings-test-no-model"));
  save(cardOf(static_cast<GeneralSection*>(view->currentPage())->dictationTest), QStringLiteral("card-test-no-model"));
}

// Draws the page's parts alone, without app state or rig, on a plain widget.
TEST(SettingsBuildingBlocksRender, CardsFieldsRowsEditorsAndPanes) {
  QWidget page;
  page.resize(620, 900);
  auto* stack = new QVBoxLayout(&page);
  stack->setContentsMargins(24, 24, 24, 24);
  auto* card = new SettingsCard(QStringLiteral("Building blocks"), &page);
  // The same row is drawn once granted and once not; the empty action is enough because nothing
  // clicks it.
  card->addContent(new PermissionStatusRow(QStringLiteral("Accessibility"), true, [] {}));
  card->addContent(new PermissionStatusRow(QStringLiteral("Input Monitoring"), false, [] {}));
  card->addContent(new SettingsField(QStringLiteral("Microphone"), new QLabel(QStringLiteral("Desk Mic"))));
  card->addContent(new CorrectionsEditor(QStringLiteral("Preferred spellings"), QString(),
                                         QStringLiteral("One spelling per line.")));
  // Seven lines of text, two of them pairs with an arrow, against the empty editor above: this
  // shows how the editor looks both filled and bare.
  card->addContent(new CorrectionsEditor(QStringLiteral("Commonly misheard"),
                                         QStringLiteral("wendrill -> Wendril\nq wen -> Qwen\na\nb\nc\nd\ne"),
                                         QStringLiteral("One pair per line, as wrong -> right.")));
  card->addContent(new ReadOnlyTextPane(QStringLiteral("Speaker 1: hello there\nSpeaker 2: hi"), 60, 200, true));
  stack->addWidget(card);
  // The stretch takes the height left over, so the card is not pulled out to fill the page.
  stack->addStretch(1);
  page.show();
  save(page, QStringLiteral("settings-building-blocks"));
}
