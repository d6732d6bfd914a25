#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "capture/AudioInputDevice.h"
#include "settings/SettingsEnvironment.h"
#include "settings/SettingsSection.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace wendril {

class AppState;
class SettingsDictationTestController;
class SerialQueue;
class SettingsSidebarRow;

// The settings window's content: a sidebar of sections and the selected section's page under
// its header. It holds the state the pages share (devices, grants, launch at login) and
// refreshes it when it appears, when the app becomes active and, while a grant is missing,
// every `permissionPollInterval`. Main thread only.
class SettingsView : public QWidget {
  Q_OBJECT

 public:
  // Builds a section's page over this view.
  using PageFactory = std::function<QWidget*(SettingsView&)>;

  SettingsView(SettingsEnvironment environment, SettingsSection initialSection, QWidget* parent = nullptr);
  ~SettingsView() override;

  // The sections that have a page in this build, in sidebar order.
  std::vector<SettingsSection> availableSections() const;

  // Shell operations.
  void selectSection(SettingsSection section);
  // A section asked for from outside; ignored when it has no page here.
  void handleShowSettingsSection(SettingsSection section);
  void handleAppear();
  void handleAppActivation();
  void handleDisappear();
  void refreshPermissionStatus();
  // The global-keys grant; always there on a desktop that has no such grant.
  bool inputMonitoringGranted() const;
  void startPermissionPollingIfNeeded();
  void stopPermissionPolling();

  // Reads whether the app starts at login, afresh.
  void refreshLaunchAtLogin();
  // The user picked a microphone: stores it and rebinds the dictation recorder, once no
  // dictation records.
  void inputDeviceChanged(std::uint32_t deviceID);
  // The user turned launch at login on or off; a refusal turns the toggle back and is logged.
  void launchAtLoginChanged(bool enabled);

  SettingsEnvironment environment;
  AppState& appState;
  std::vector<AudioInputDevice> inputDevices;
  std::uint32_t selectedDeviceID = 0;
  bool launchAtLogin = false;
  bool hasScreenRecordingPermission = true;
  bool hasAccessibilityPermission = false;
  bool hasInputMonitoringPermission = false;
  std::unique_ptr<QTimer> permissionPollTimer;
  std::chrono::milliseconds permissionPollInterval{2000};
  SettingsSection selectedSection;
  SettingsDictationTestController* dictationTestController;

  // Whether the inputs are being read (the window may show before the sound server answers).
  bool readingInputs() const { return inputReadsUnderWay > 0; }

  // The page shown now.
  QWidget* currentPage() const { return page; }
  SettingsSidebarRow* sidebarRow(SettingsSection section) const;

 signals:
  // Devices, grants or launch at login changed.
  void stateChanged();
  void selectedSectionChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void buildSidebar(QWidget* sidebar);
  void showSelectedSection();
  void applyPendingAudioDeviceChange();
  void readInputDevices();

  std::map<SettingsSection, PageFactory> pages;
  std::map<SettingsSection, SettingsSidebarRow*> sidebarRows;
  QLabel* headerTitle = nullptr;
  QLabel* headerSubtitle = nullptr;
  QVBoxLayout* pageSlot = nullptr;
  QPointer<QWidget> page;
  bool audioDeviceChangePending = false;
  // The inputs are read here; destroyed first (declared last), so a read in flight finishes
  // while this view can still take its result.
  int deviceReadGeneration = 0;
  int inputReadsUnderWay = 0;
  std::unique_ptr<SerialQueue> deviceReader;
};

}  // namespace wendril
