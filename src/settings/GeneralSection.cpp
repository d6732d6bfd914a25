/*
 * Builds a settings page from five cards and keeps their widgets in step with the settings view
 * and the app state. User actions go out through callbacks to those two objects, and their change
 * signals come back to three refresh methods, each covering one group of widgets. The refresh
 * methods dereference widgets made by the card builders, so all the cards must be built first.
 * Shortcut recorders also report when they start and end, which decides whether the global hotkeys
 * are suspended.
 */
#include "settings/GeneralSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/PermissionChecker.h"
#include "input/HotkeyMonitoring.h"
#include "settings/DictationTestCard.h"
#include "settings/PermissionStatusRow.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsField.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutRecorderView.h"
#include "speech/SpeechModelDescriptor.h"

namespace wendril {

namespace {

using settingsStyle::captionLine;
using settingsStyle::toggle;

}  // namespace

GeneralSection::GeneralSection(SettingsView& view, QWidget* parent) : QWidget(parent), view(view) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(24);
  stack->addWidget(permissionsCard());
  stack->addWidget(shortcutsCard());
  stack->addWidget(inputCard());
  stack->addWidget(testCard());
  stack->addWidget(startupCard());

  AppState& state = view.appState;
  connect(&view, &SettingsView::stateChanged, this, &GeneralSection::refreshFromView);
  connect(&state, &AppState::chordsChanged, this, &GeneralSection::refreshChords);
  connect(&state, &AppState::shortcutErrorMessageChanged, this, &GeneralSection::refreshChords);
  connect(&state, &AppState::playSoundsChanged, this, &GeneralSection::refreshOptions);
  connect(&state, &AppState::pauseMediaWhileRecordingChanged, this, &GeneralSection::refreshOptions);
  connect(&state, &AppState::ignoreOtherSpeakersChanged, this, &GeneralSection::refreshOptions);
  connect(&state, &AppState::speechModelChanged, this, &GeneralSection::refreshOptions);

  // Whether the app starts at login can change outside the app; read it each time the page shows.
  view.refreshLaunchAtLogin();
  // The connections above deliver later changes only, so each group is filled once by hand.
  refreshFromView();
  refreshChords();
  refreshOptions();
}

// Ending a capture reports back through `recorderStateChanged`, which uses `recordingRows` and
// `view`. The rows are child widgets that Qt would delete only in the base destructor, after this
// class's own members are gone, so the captures must end here.
GeneralSection::~GeneralSection() {
  // Recorders end while this page can still give the global chords back.
  for (const auto& [action, row] : recorders) row->finishCapture(false);
}

QWidget* GeneralSection::permissionsCard() {
  auto* card = new SettingsCard(QStringLiteral("Permissions"), this);
  card->content()->setSpacing(12);
  accessibilityRow = new PermissionStatusRow(QStringLiteral("Accessibility"), view.hasAccessibilityPermission, [] {
    // The checks are looked up at each click, and the request is a replaceable function that may
    // be unset, in which case the click does nothing.
    const PermissionChecks& checks = PermissionChecker::current();
    if (checks.requestAccessibility) checks.requestAccessibility();
  });
  card->addContent(accessibilityRow);
  AppState& state = view.appState;
  const bool inputMonitoringGrantExists = view.environment.inputMonitoringGrantExists;
  // Decided once, when the card is built. Without the grant the row stays null, which
  // `refreshFromView` tests before using it.
  if (inputMonitoringGrantExists) {
    inputMonitoringRow =
        new PermissionStatusRow(QStringLiteral("Input Monitoring"), view.hasInputMonitoringPermission, [&state] {
          // The prompter is optional, but the settings page opens either way, after the prompt has
          // been asked for.
          if (state.inputMonitoringPrompter) state.inputMonitoringPrompter();
          PermissionChecker::openInputMonitoringSettings();
        });
    card->addContent(inputMonitoringRow);
  }
  footnote = captionLine(inputMonitoringGrantExists ? permissionsFootnote : accessibilityFootnote,
                         settingsStyle::secondary(palette()), card);
  card->addContent(footnote);
  return card;
}

QWidget* GeneralSection::shortcutsCard() {
  auto* card = new SettingsCard(QStringLiteral("Shortcuts"), this);
  card->content()->setSpacing(16);
  AppState& state = view.appState;
  const std::pair<ChordAction, QString> rows[] = {
      {ChordAction::pushToTalk, QStringLiteral("Hold to Record")},
      {ChordAction::toggleToTalk, QStringLiteral("Toggle Recording")},
      {ChordAction::copyHistory, QStringLiteral("Open Copy History")},
  };
  for (const auto& [action, title] : rows) {
    auto* row = new ShortcutRecorderView(title, state.chord(action), nullptr, nullptr, card);
    // Set once the row exists, so the callbacks can name it.
    row->onRecordingStateChange = [this, row](bool recording) { recorderStateChanged(row, recording); };
    // The row hands a new chord to the app state and does not store it. `refreshChords` later sets
    // the row from the state again, so what counts is the chord the state holds.
    row->onChange = [&state, action](const KeyChord& chord) { state.updateChord(chord, action); };
    recorders[action] = row;
    card->addContent(row);
  }
  // Starts empty; `refreshChords` gives it a text and shows it only while there is an error.
  shortcutError = captionLine(QString(), settingsStyle::red(), card);
  card->addContent(shortcutError);
  card->addContent(captionLine(shortcutsHelp, settingsStyle::secondary(palette()), card));
  return card;
}

QWidget* GeneralSection::inputCard() {
  auto* card = new SettingsCard(QStringLiteral("Input"), this);
  card->content()->setSpacing(18);
  microphonePicker = new QComboBox();
  microphonePicker->setAccessibleName(QStringLiteral("Microphone"));
  microphonePicker->setMaximumWidth(320);
  microphonePicker->setMinimumWidth(240);
  // Only a pick by the user stores a device; filling the list does not, and picking the
  // microphone already in use leaves the recorder alone.
  connect(microphonePicker, &QComboBox::activated, this, [this](int index) {
    const QVariant id = microphonePicker->itemData(index);
    // An item without data has no device behind it and is ignored.
    if (!id.isValid() || id.toUInt() == view.selectedDeviceID) return;
    view.inputDeviceChanged(id.toUInt());
  });
  card->addContent(new SettingsField(QStringLiteral("Microphone"), microphonePicker, card));

  AppState& state = view.appState;
  playSoundsToggle = toggle(QStringLiteral("Play sounds"), card);
  // `clicked` fires for the user's clicks but not for `setChecked`, so `refreshOptions` can set
  // the boxes without writing the values back to the state. The other check boxes on this page
  // rely on the same rule.
  connect(playSoundsToggle, &QCheckBox::clicked, this, [&state](bool on) { state.setPlaySounds(on); });
  card->addContent(playSoundsToggle);
  pauseMediaToggle = toggle(QStringLiteral("Pause media while recording"), card);
  connect(pauseMediaToggle, &QCheckBox::clicked, this, [&state](bool on) { state.setPauseMediaWhileRecording(on); });
  card->addContent(pauseMediaToggle);
  ignoreOtherSpeakersToggle = toggle(QStringLiteral("Ignore other speakers"), card);
  connect(ignoreOtherSpeakersToggle, &QCheckBox::clicked, this,
          [&state](bool on) { state.setIgnoreOtherSpeakers(on); });
  card->addContent(ignoreOtherSpeakersToggle);
  return card;
}

QWidget* GeneralSection::testCard() {
  auto* card = new SettingsCard(QStringLiteral("Test dictation"), this);
  card->content()->setSpacing(16);
  // The view owns the way to the controller, so it must be set before this page is built: it is
  // dereferenced here without a test.
  dictationTest = new DictationTestCard(*view.dictationTestController, card);
  card->addContent(dictationTest);
  return card;
}

QWidget* GeneralSection::startupCard() {
  auto* card = new SettingsCard(QStringLiteral("Startup"), this);
  launchAtLoginToggle = toggle(QStringLiteral("Launch at login"), card);
  // Goes through the view rather than the app state. The box is later set from
  // `view.launchAtLogin`, so it shows the value the view holds even where that differs from the
  // click.
  connect(launchAtLoginToggle, &QCheckBox::clicked, this, [this](bool on) { view.launchAtLoginChanged(on); });
  card->addContent(launchAtLoginToggle);
  return card;
}

void GeneralSection::refreshFromView() {
  accessibilityRow->setGranted(view.hasAccessibilityPermission);
  if (inputMonitoringRow) inputMonitoringRow->setGranted(view.hasInputMonitoringPermission);
  // Shown while either flag is false, and hidden only once both are true.
  footnote->setVisible(!view.hasAccessibilityPermission || !view.hasInputMonitoringPermission);

  // Clearing, filling and selecting would each announce a new index; the blocker keeps the picker
  // silent until this method returns.
  const QSignalBlocker quiet(microphonePicker);
  // Refilled only when the devices changed, so a poll tick never closes an open list.
  if (view.inputDevices != shownDevices) {
    shownDevices = view.inputDevices;
    microphonePicker->clear();
    // The id travels as item data, which the `activated` handler and `findData` below both read,
    // so the list order carries no meaning.
    for (const AudioInputDevice& device : shownDevices) microphonePicker->addItem(device.name, device.id);
  }
  // A device that is not in the list (the default input is a monitor, or it could not be read)
  // shows no selection: the user is asked to choose, not told that there is nothing to choose.
  microphonePicker->setPlaceholderText(shownDevices.empty() ? noMicrophonePlaceholder : noSelectionPlaceholder);
  // `findData` gives -1 for an id that is not listed, and index -1 clears the selection so the
  // placeholder shows. With ids 4 and 7, a selected 7 gives index 1 and a selected 9 gives -1.
  microphonePicker->setCurrentIndex(microphonePicker->findData(view.selectedDeviceID));

  launchAtLoginToggle->setChecked(view.launchAtLogin);
}

// Serves both the chord and the error signal, so the rows and the error line are always set
// together. Setting a chord again that has not changed is expected.
void GeneralSection::refreshChords() {
  AppState& state = view.appState;
  for (const auto& [action, row] : recorders) row->setChord(state.chord(action));
  const std::optional<QString> error = state.shortcutErrorMessage();
  shortcutError->setText(error.value_or(QString()));
  shortcutError->setVisible(error.has_value());
}

void GeneralSection::refreshOptions() {
  AppState& state = view.appState;
  playSoundsToggle->setChecked(state.playSounds());
  pauseMediaToggle->setChecked(state.pauseMediaWhileRecording());
  ignoreOtherSpeakersToggle->setChecked(state.ignoreOtherSpeakers());
  const std::optional<SpeechModelDescriptor> row = SpeechModelDescriptor::descriptor(state.speechModel());
  // The option can be used only with a model on the `speechToolkit` backend. A model name with no
  // descriptor disables it too. The tick still shows the stored value while the box is disabled.
  ignoreOtherSpeakersToggle->setEnabled(row && row->backend == SpeechBackendKind::speechToolkit);
}

// Keeps the set of recording rows and suspends the hotkeys exactly while it is not empty. Say A
// records and B starts: the set becomes A and B, ending A calls this method again and leaves B,
// and the hotkeys stay suspended. If B were added only after A had ended, the set would be empty
// for a moment and the hotkeys would come back in between.
void GeneralSection::recorderStateChanged(ShortcutRecorderView* row, bool recording) {
  if (recording) {
    recordingRows.insert(row);
    // One recorder at a time: the others end without a chord. They report back while this
    // one is already counted, so the chords stay held throughout.
    for (const auto& [action, other] : recorders) {
      if (other != row && other->isRecording) other->finishCapture(false);
    }
  } else {
    recordingRows.erase(row);
  }
  const bool suspend = !recordingRows.empty();
  // Only a change from empty to not empty, or back, reaches the monitor. Nested calls and repeated
  // reports stop here.
  if (suspend == hotkeysSuspended) return;
  hotkeysSuspended = suspend;
  view.appState.hotkeyMonitor.setSuspended(suspend, HotkeyMonitoring::SuspendReason::shortcutRecorder);
}

}  // namespace wendril
