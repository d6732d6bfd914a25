#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture/AudioInputDevice.h"
#include "onboarding/OnboardingServices.h"
#include "settings/RuntimeModelRow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace wendril {

class AppState;
class MicLevelMeter;
class MicLevelMonitor;
class ModelManager;
class ScreenRecordingPermissionController;
class SetupModelsBlock;
class SetupRow;

// The second step of the first-run window: the microphone and Accessibility grants, the
// optional screen grant, the microphone picker with its level meter, and the speech model's
// download and load, which the step starts by itself. "Continue" shows once the microphone
// and Accessibility are granted and the speech model is ready.
class SetupStep : public QWidget {
  Q_OBJECT

 public:
  static inline const QString microphoneSubtitle = QStringLiteral("To hear your voice");
  static inline const QString noMicrophoneSubtitle =
      QStringLiteral("No microphone found. Connect one, or turn one on in the sound settings.");

  SetupStep(AppState& appState, ModelManager& modelManager, std::function<void()> onContinue,
            const OnboardingServices& services, QWidget* parent = nullptr);
  ~SetupStep() override;

  // Reads the grants, lists the microphones and starts the meter, starts the speech model's
  // load once per step, and starts the permission poll.
  void handleAppear();
  // Stops the poll and the meter.
  void handleDisappear();

  void startPermissionPolling();
  void stopPermissionPolling();
  // One tick: Accessibility (only ever to granted), the screen grant, and the microphone, so
  // a grant given after a refusal, or a microphone plugged in later, is seen here too.
  void pollPermissions();
  // The microphone "Grant".
  QCoro::Task<> requestMicrophoneAccess();
  // The screen-capture "Enable": asks for the grant and opens its settings page.
  void enableScreenRecording();
  // The picker's choice: stores the device's UID and restarts the meter on it.
  void selectInputDevice(uint32_t deviceID);
  bool canContinue() const;
  // The microphone is granted but the sound server lists no input to record from.
  bool microphoneMissing() const { return micGranted && inputDevices.empty(); }
  // Every speech and built-in cleanup model, as the managers stand now.
  QList<RuntimeModelRow> runtimeModelRows() const;

  AppState& appState;
  ModelManager& modelManager;
  std::function<void()> onContinue;

  bool micGranted = false;
  bool micDenied = false;
  bool accessibilityGranted = false;
  std::unique_ptr<QTimer> permissionTimer;
  bool modelLoadStarted = false;
  std::vector<AudioInputDevice> inputDevices;
  uint32_t selectedDeviceID = 0;
  std::unique_ptr<MicLevelMonitor> micLevel;
  std::unique_ptr<ScreenRecordingPermissionController> screenRecordingPermission;

  // The views, for tests and renders.
  SetupRow* microphoneRow() const { return micRow; }
  SetupRow* accessibilityRow() const { return axRow; }
  SetupRow* screenRecordingRow() const { return screenRow; }
  SetupModelsBlock* modelsBlock() const { return models; }
  QComboBox* devicePicker() const { return picker; }
  MicLevelMeter* levelMeter() const { return meter; }
  QWidget* deviceBox() const { return micBox; }
  QLabel* screenRecordingNote() const { return screenNote; }
  QPushButton* continueButton() const { return continueBtn; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void micBecameGranted();
  void loadInputDevices();
  void refresh();
  void refreshModels();

  OnboardingServices services;
  SetupRow* micRow;
  QWidget* micBox;
  QWidget* pickerRow;
  QComboBox* picker;
  MicLevelMeter* meter;
  SetupRow* axRow;
  SetupRow* screenRow;
  QLabel* screenNote;
  SetupModelsBlock* models;
  QPushButton* continueBtn;
  QWidget* continuePlaceholder;
  // Which action each permission row shows now, so a redraw keeps a button that did not change.
  QString micAction;
  QString axAction;
  QString screenAction;
};

}  // namespace wendril
