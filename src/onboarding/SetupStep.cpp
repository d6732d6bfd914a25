/*
 * Builds the setup page and drives it from a few flags: the grants, the list of input devices and
 * the state of the speech model. Showing the page reads the grants, may start the level meter and
 * the model load, and begins a timer that rereads the grants; hiding it stops the timer and the
 * meter. Results are first written to the flags, and refresh then redraws the rows from them and
 * decides whether Continue is visible. The device list has to be loaded before the meter is
 * considered, since an empty list keeps the meter off.
 */
#include "onboarding/SetupStep.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/PermissionChecker.h"
#include "capture/AudioDeviceManager.h"
#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "onboarding/MicLevelMeter.h"
#include "onboarding/MicLevelMonitor.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/SetupModelsBlock.h"
#include "onboarding/SetupRow.h"
#include "settings/RuntimeModelRows.h"
#include "settings/ScreenRecordingPermissionController.h"
#include "speech/ModelManager.h"

namespace wendril {

namespace style = onboardingStyle;

SetupStep::SetupStep(AppState& appState, ModelManager& modelManager, std::function<void()> onContinue,
                     const OnboardingServices& services, QWidget* parent)
    : QWidget(parent),
      appState(appState),
      modelManager(modelManager),
      onContinue(std::move(onContinue)),
      services(services) {
  SettingsStore& settings = appState.cleanupSettingsDefaults;
  AudioDevices* devices = services.audioDevices;
  // The meter listens to the microphone the user chose, else to the default input.
  micLevel = std::make_unique<MicLevelMonitor>(services.meterEngineFactory, [devices, &settings] {
    // Looked up on each call instead of once here, so a device stored later by selectInputDevice
    // can be found. The settings are captured by reference and the devices by raw pointer, so both
    // must outlive the monitor.
    return devices ? AudioDeviceManager::selectedInputDeviceID(*devices, settings) : std::nullopt;
  });
  // An unset factory falls back to a default controller. The pointer is used without a null check
  // from here on, so a factory that is set must return an object.
  screenRecordingPermission = services.makeScreenRecordingPermission
                                  ? services.makeScreenRecordingPermission()
                                  : std::make_unique<ScreenRecordingPermissionController>();

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* title = style::label(QStringLiteral("Setup"), style::TextStyle::body, style::primary(), this);
  title->setFont(style::systemFont(24, QFont::Bold));
  page->addSpacing(24);
  page->addWidget(title, 0, Qt::AlignHCenter);
  page->addSpacing(8);
  auto* lead = style::label(QStringLiteral("Grant permissions and download the app models"), style::TextStyle::callout,
                            style::secondary(), this);
  page->addWidget(lead, 0, Qt::AlignHCenter);
  page->addSpacing(16);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* list = new QVBoxLayout(content);
  list->setContentsMargins(24, 0, 24, 4);
  list->setSpacing(10);

  micRow = new SetupRow(QStringLiteral("mic.fill"), QStringLiteral("Microphone"), content);
  micRow->setSubtitle(microphoneSubtitle);
  list->addWidget(micRow);

  micBox = new QWidget(content);
  auto* micStack = new QVBoxLayout(micBox);
  micStack->setContentsMargins(4, 0, 4, 0);
  micStack->setSpacing(8);
  pickerRow = new QWidget(micBox);
  auto* pickerLayout = new QHBoxLayout(pickerRow);
  pickerLayout->setContentsMargins(0, 0, 0, 0);
  pickerLayout->addWidget(
      style::label(QStringLiteral("Input Device"), style::TextStyle::callout, style::primary(), pickerRow));
  picker = new QComboBox(pickerRow);
  picker->setAccessibleName(QStringLiteral("Input Device"));
  picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  picker->setMinimumContentsLength(12);
  // A default input that is no microphone (a monitor), or one that could not be read.
  picker->setPlaceholderText(QStringLiteral("Choose a microphone"));
  pickerLayout->addWidget(picker, 1);
  micStack->addWidget(pickerRow);
  meter = new MicLevelMeter(*micLevel, micBox);
  micStack->addWidget(meter);
  list->addWidget(micBox);
  // activated fires only for a choice made by the user, so the clear and setCurrentIndex calls in
  // loadInputDevices do not come back here and overwrite the stored device. Picking the entry
  // already in use leaves the meter running undisturbed.
  connect(picker, &QComboBox::activated, this, [this](int index) {
    const uint32_t id = picker->itemData(index).toUInt();
    if (id == selectedDeviceID) return;
    selectedDeviceID = id;
    selectInputDevice(id);
  });

  axRow = new SetupRow(QStringLiteral("keyboard.fill"), QStringLiteral("Accessibility"), content);
  axRow->setSubtitle(QStringLiteral("For keyboard shortcuts & pasting"));
  list->addWidget(axRow);

  screenRow =
      new SetupRow(QStringLiteral("rectangle.on.rectangle"), QStringLiteral("Screen Recording (optional)"), content);
  screenRow->setSubtitle(QStringLiteral("Enhances cleanup by reading on-screen text (never leaves your computer)"));
  list->addWidget(screenRow);
  screenNote = style::label(QStringLiteral("You can enable this later in Settings."), style::TextStyle::caption,
                            style::secondary(), content);
  screenNote->setIndent(4);
  list->addWidget(screenNote);

  models = new SetupModelsBlock(modelManager, content);
  list->addWidget(models);
  list->addStretch(1);
  scroll->setWidget(content);
  page->addWidget(scroll, 1);
  page->addSpacing(8);

  auto* buttonBox = new QWidget(this);
  auto* buttonLayout = new QVBoxLayout(buttonBox);
  buttonLayout->setContentsMargins(40, 0, 40, 24);
  continueBtn = style::primaryStepButton(QStringLiteral("Continue"), buttonBox);
  buttonLayout->addWidget(continueBtn);
  page->addWidget(buttonBox);
  continuePlaceholder = new QWidget(this);
  continuePlaceholder->setFixedHeight(24);
  page->addWidget(continuePlaceholder);
  connect(continueBtn, &QPushButton::clicked, this, [this] {
    stopPermissionPolling();
    // this-> is needed because the constructor's parameter has the same name and has already been
    // moved into the member.
    if (this->onContinue) this->onContinue();
  });

  // Model, app and permission signals share one slot: refresh reads the current state itself, so
  // it does not matter which signal came or in what order.
  connect(&modelManager, &ModelManager::changed, this, &SetupStep::refresh);
  connect(&appState, &AppState::changed, this, &SetupStep::refresh);
  connect(&appState, &AppState::speechModelChanged, this, &SetupStep::refresh);
  if (appState.textCleanupManager) {
    TextCleanupManager* cleanup = appState.textCleanupManager.get();
    connect(cleanup, &TextCleanupManager::stateChanged, this, &SetupStep::refresh);
    connect(cleanup, &TextCleanupManager::selectedCleanupModelKindChanged, this, &SetupStep::refresh);
    connect(cleanup, &TextCleanupManager::installedModelKindsChanged, this, &SetupStep::refresh);
  }
  connect(screenRecordingPermission.get(), &ScreenRecordingPermissionController::isGrantedChanged, this,
          &SetupStep::refresh);
  // Gives the rows their first buttons and hides what does not apply yet. The grant flags are
  // still false here; the real grants are read when the page is shown.
  refresh();
}

SetupStep::~SetupStep() { stopPermissionPolling(); }

void SetupStep::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  handleAppear();
}

void SetupStep::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  handleDisappear();
}

// Runs each time the page is shown, so grants changed while it was hidden are picked up, including
// an Accessibility grant that was withdrawn, which the poll alone would not clear.
void SetupStep::handleAppear() {
  const PermissionChecks& checks = PermissionChecker::current();
  const MicrophoneAuthorization status = checks.microphoneStatus();
  micGranted = status == MicrophoneAuthorization::granted;
  micDenied = status == MicrophoneAuthorization::denied;
  accessibilityGranted = checks.isAccessibilityTrusted();
  if (micGranted) {
    loadInputDevices();
    if (!inputDevices.empty()) micLevel->start();
  }
  // The flag is set before the load begins, so hiding and showing the page again does not ask for
  // a second load, even when the first one has failed.
  if (!modelLoadStarted && modelManager.state() != ModelManagerState::ready) {
    modelLoadStarted = true;
    modelManager.loadModel();
  }
  startPermissionPolling();
  refresh();
}

void SetupStep::handleDisappear() {
  stopPermissionPolling();
  micLevel->stop();
}

// Keeps at most one timer: a second call while one exists does nothing. stopPermissionPolling
// drops the timer, which is what allows a later call to create a new one.
void SetupStep::startPermissionPolling() {
  if (permissionTimer) return;
  permissionTimer = std::make_unique<QTimer>();
  permissionTimer->setInterval(services.permissionPollInterval);
  connect(permissionTimer.get(), &QTimer::timeout, this, &SetupStep::pollPermissions);
  permissionTimer->start();
}

void SetupStep::stopPermissionPolling() { permissionTimer.reset(); }

void SetupStep::pollPermissions() {
  const PermissionChecks& checks = PermissionChecker::current();
  const bool trusted = checks.isAccessibilityTrusted();
  if (trusted) accessibilityGranted = true;
  screenRecordingPermission->refresh();
  // Also covers a grant given in the system settings after a refusal, since micGranted is false in
  // both cases. Once granted, the other branch lists the devices again on each tick until one
  // appears, and then starts the meter.
  if (!micGranted && checks.microphoneStatus() == MicrophoneAuthorization::granted) {
    micBecameGranted();
  } else if (microphoneMissing()) {
    loadInputDevices();
    if (!inputDevices.empty()) micLevel->start();
  }
  // The optional screen grant counts here although canContinue ignores it, so polling goes on
  // while it is missing and the row can turn complete when it arrives. A granted microphone with
  // no device also keeps the timer alive.
  if (accessibilityGranted && screenRecordingPermission->isGranted() && micGranted && !microphoneMissing()) {
    stopPermissionPolling();
  }
  refresh();
}

// Only the undetermined status asks the system and suspends; granted and denied are answered at
// once from the current status. Any outcome other than a grant sets micDenied, which makes refresh
// offer "Open Settings" in place of "Grant".
QCoro::Task<> SetupStep::requestMicrophoneAccess() {
  QPointer<SetupStep> self(this);
  const PermissionChecks& checks = PermissionChecker::current();
  bool granted = false;
  switch (checks.microphoneStatus()) {
    case MicrophoneAuthorization::granted:
      granted = true;
      break;
    case MicrophoneAuthorization::denied:
      granted = false;
      break;
    case MicrophoneAuthorization::notDetermined:
      granted = co_await checks.requestMicrophone();
      break;
  }
  // The page may have been destroyed while the request was pending. The pointer lives in the
  // coroutine's own frame, so it can still be tested then, whereas the members below could not be
  // touched.
  if (!self) co_return;
  if (granted) {
    micBecameGranted();
  } else {
    micGranted = false;
    micDenied = true;
  }
  refresh();
}

// Shared by the "Grant" button and the poll. Clearing micDenied matters because refresh tests it
// before micGranted and would otherwise keep showing "Open Settings".
void SetupStep::micBecameGranted() {
  micGranted = true;
  micDenied = false;
  loadInputDevices();
  if (!inputDevices.empty()) micLevel->start();
  refresh();
}

void SetupStep::loadInputDevices() {
  inputDevices = services.audioDevices ? AudioDeviceManager::inputDevices(*services.audioDevices)
                                       : std::vector<AudioInputDevice>{};
  // The picker starts on the microphone the user chose before, else on the default input.
  std::optional<uint32_t> selected;
  if (services.audioDevices) {
    selected = AudioDeviceManager::selectedInputDeviceID(*services.audioDevices, appState.cleanupSettingsDefaults);
  }
  if (!selected && services.defaultInputDeviceID) selected = services.defaultInputDeviceID();
  // Zero stands for no known selection, when neither the stored choice nor the default input gives
  // an id.
  selectedDeviceID = selected.value_or(0);
  picker->clear();
  for (const AudioInputDevice& device : inputDevices) picker->addItem(device.name, QVariant::fromValue(device.id));
  // findData returns -1 for an id that is not listed, and index -1 shows the placeholder. With
  // devices 41 and 57, a selected 57 gives index 1, while a selected 90 gives -1 and "Choose a
  // microphone".
  picker->setCurrentIndex(picker->findData(QVariant::fromValue(selectedDeviceID)));
}

void SetupStep::enableScreenRecording() {
  // No relaunch: a grant here takes effect in the running app.
  screenRecordingPermission->request();
  PermissionChecker::openScreenRecordingSettings();
}

// The setting must be written before the restart, because the meter's device lookup reads it. The
// UID is stored, not the numeric id; if it is absent or empty the setting keeps its old value, and
// the meter is restarted all the same.
void SetupStep::selectInputDevice(uint32_t deviceID) {
  if (services.audioDevices) {
    const std::optional<QString> uid =
        AudioDeviceManager::stringProperty(*services.audioDevices, deviceID, AudioDeviceProperty::deviceUID);
    if (uid && !uid->isEmpty()) {
      appState.cleanupSettingsDefaults.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, *uid);
    }
  }
  micLevel->stop();
  micLevel->start();
}

// Screen recording is left out because it is optional. Only the microphone grant is tested, not
// whether a device is connected.
bool SetupStep::canContinue() const {
  return micGranted && accessibilityGranted && modelManager.state() == ModelManagerState::ready;
}

// Without a cleanup manager the list is empty, speech models included. The namespace prefix is
// required, since this member would otherwise hide the free function of the same name.
QList<RuntimeModelRow> SetupStep::runtimeModelRows() const {
  if (!appState.textCleanupManager) return {};
  return wendril::runtimeModelRows(modelManager, *appState.textCleanupManager, appState.speechModel());
}

void SetupStep::refresh() {
  // A grant with nothing to record from is no working microphone: no check mark, no meter.
  micRow->setComplete(micGranted && !microphoneMissing());
  micRow->setSubtitle(microphoneMissing() ? noMicrophoneSubtitle : microphoneSubtitle, microphoneMissing());
  // A refusal wins over the other states. The label also stands for the click handler, so
  // comparing it with the one shown last is enough to tell whether the button must be replaced. An
  // unchanged label keeps the same widget, so frequent polling does not swap a button out under
  // the user's click.
  const QString wantedMic = micDenied    ? QStringLiteral("Open Settings")
                            : micGranted ? QString()
                                         : QStringLiteral("Grant");
  if (wantedMic != micAction) {
    micAction = wantedMic;
    QPushButton* button = wantedMic.isEmpty() ? nullptr : style::smallProminentButton(wantedMic, nullptr);
    if (button && micDenied) {
      connect(button, &QPushButton::clicked, this, [] { PermissionChecker::current().openMicrophoneSettings(); });
    } else if (button) {
      // The returned task is dropped on purpose of the call's shape: a QCoro task starts at once
      // and runs on without its handle.
      connect(button, &QPushButton::clicked, this, [this] { requestMicrophoneAccess(); });
    }
    micRow->setAction(button);
  }
  micBox->setVisible(micGranted && !microphoneMissing());
  // With fewer than two devices there is nothing to choose between.
  pickerRow->setVisible(inputDevices.size() >= 2);

  axRow->setComplete(accessibilityGranted);
  const QString wantedAx = accessibilityGranted ? QString() : QStringLiteral("Grant");
  if (wantedAx != axAction) {
    axAction = wantedAx;
    QPushButton* button = wantedAx.isEmpty() ? nullptr : style::smallProminentButton(wantedAx, nullptr);
    if (button)
      connect(button, &QPushButton::clicked, this, [] { PermissionChecker::current().requestAccessibility(); });
    axRow->setAction(button);
  }

  const bool screenGranted = screenRecordingPermission->isGranted();
  screenRow->setComplete(screenGranted);
  const QString wantedScreen = screenGranted ? QString() : QStringLiteral("Enable");
  if (wantedScreen != screenAction) {
    screenAction = wantedScreen;
    QPushButton* button = wantedScreen.isEmpty() ? nullptr : style::borderedButton(wantedScreen, nullptr, true);
    if (button) connect(button, &QPushButton::clicked, this, &SetupStep::enableScreenRecording);
    screenRow->setAction(button);
  }
  screenNote->setVisible(!screenGranted);

  refreshModels();
  const bool ready = canContinue();
  // Hides the whole box, so its margins go too. The 24-pixel placeholder takes its place and keeps
  // the same gap at the bottom of the page.
  continueBtn->parentWidget()->setVisible(ready);
  continuePlaceholder->setVisible(!ready);
}

void SetupStep::refreshModels() { models->refresh(runtimeModelRows()); }

}  // namespace wendril
