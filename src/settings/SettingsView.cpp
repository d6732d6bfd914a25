/*
 * Builds the settings window, a sidebar beside a scrolling detail area, and keeps the state its
 * pages work from. The constructor fills a table of page factories and reads the grants; each
 * section change then deletes the current page and builds the next from that table. Showing the
 * window starts a background read of the input devices and, while a grant is missing, a polling
 * timer. Hiding it stops the timer and a running test recording. Fresh readings are announced with
 * stateChanged(), and a microphone picked during a dictation is applied after it ends.
 */
#include "settings/SettingsView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppState.h"
#include "app/DebugLogStore.h"
#include "app/PermissionChecker.h"
#include "capture/AudioDeviceManager.h"
#include "capture/AudioRecorder.h"
#include "core/SerialQueue.h"
#include "core/SettingsStore.h"
#include "platform/LoginItems.h"
#include "settings/CleanupSection.h"
#include "settings/GeneralSection.h"
#include "settings/HistorySection.h"
#include "settings/ModelsSection.h"
#include "settings/RecognizedVoicesSection.h"
#include "settings/SettingsDictationTestController.h"
#include "settings/SettingsSidebarRow.h"
#include "settings/SettingsStyle.h"
#include "speech/ModelManager.h"

namespace wendril {

namespace {

// The sidebar's background and its hairline on the trailing edge.
class SidebarPane : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), settingsStyle::material(palette()));
    // Painted over the fill in the last pixel column: x 209 in a pane 210 wide.
    painter.fillRect(QRect(width() - 1, 0, 1, height()), settingsStyle::primary(palette(), 0.06));
  }
};

}  // namespace

SettingsView::SettingsView(SettingsEnvironment environment, SettingsSection initialSection, QWidget* parent)
    : QWidget(parent),
      environment(std::move(environment)),
      appState(this->environment.appState),
      selectedSection(initialSection) {
  // The pages this build has; the others are left out of the sidebar.
  pages[SettingsSection::general] = [](SettingsView& view) { return new GeneralSection(view); };
  pages[SettingsSection::cleanup] = [](SettingsView& view) { return new CleanupSection(view); };
  pages[SettingsSection::models] = [](SettingsView& view) { return new ModelsSection(view); };
  pages[SettingsSection::history] = HistorySection::install(*this);
  pages[SettingsSection::recognizedVoices] = RecognizedVoicesSection::install(*this);
  // showSelectedSection() looks the page up with at(), which throws for a missing key, so the
  // selection must have an entry. selectSection() keeps the same rule.
  if (!pages.contains(selectedSection)) selectedSection = SettingsSection::general;

  // A missing check counts as granted here, but as not granted for accessibility below.
  hasScreenRecordingPermission =
      this->environment.screenRecordingPreflight ? this->environment.screenRecordingPreflight() : true;
  hasAccessibilityPermission = PermissionChecker::current().isAccessibilityTrusted
                                   ? PermissionChecker::current().isAccessibilityTrusted()
                                   : false;
  hasInputMonitoringPermission = inputMonitoringGranted();
  launchAtLogin = appState.loginItems.isMainAppRegistered();

  // References to the members, not to the constructor's parameter: that one has been moved from
  // and is gone when the closures below run.
  SettingsEnvironment& env = this->environment;
  AppState& state = appState;
  dictationTestController = new SettingsDictationTestController(
      *appState.transcriber,
      SettingsDictationTestController::Dependencies{
          .makeRecorder =
              [&env] { return std::make_unique<AudioRecorder>(env.makeAudioEngine, env.makeAudioConverter); },
          .selectedInputDeviceID =
              [&env] { return AudioDeviceManager::selectedInputDeviceID(env.audioDevices, env.defaults); },
          .isSpeechModelReady = [&state] { return state.modelManager->state() == ModelManagerState::ready; },
          .transcribeOverride = {},
      },
      this);

  setMinimumSize(860, 660);
  auto* split = new QHBoxLayout(this);
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);

  auto* sidebar = new SidebarPane(this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setMinimumWidth(200);
  sidebar->setMaximumWidth(210);
  buildSidebar(sidebar);
  split->addWidget(sidebar);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("detail"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, so long labels wrap; with the horizontal bar off there
  // is no sideways scrolling.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* detail = new QWidget(scroll);
  detail->setAutoFillBackground(true);
  detail->setBackgroundRole(QPalette::Window);
  auto* stack = new QVBoxLayout(detail);
  stack->setContentsMargins(36, 28, 36, 28);
  stack->setSpacing(28);

  auto* header = new QWidget(detail);
  auto* headerStack = new QVBoxLayout(header);
  headerStack->setContentsMargins(0, 0, 0, 6);
  headerStack->setSpacing(4);
  headerTitle = new QLabel(header);
  headerTitle->setObjectName(QStringLiteral("sectionTitle"));
  headerTitle->setFont(settingsStyle::font(26, QFont::Bold));
  headerStack->addWidget(headerTitle);
  headerSubtitle = new QLabel(header);
  headerSubtitle->setObjectName(QStringLiteral("sectionSubtitle"));
  headerSubtitle->setFont(settingsStyle::font(13));
  headerSubtitle->setWordWrap(true);
  headerSubtitle->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  headerStack->addWidget(headerSubtitle);
  stack->addWidget(header);

  // Holds the current page alone. The stretch after it keeps a short page at the top.
  pageSlot = new QVBoxLayout();
  pageSlot->setContentsMargins(0, 0, 0, 0);
  stack->addLayout(pageSlot);
  stack->addStretch(1);
  scroll->setWidget(detail);
  split->addWidget(scroll, 1);

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState applicationState) {
      // A hidden window skips this, since handleAppear() reads the grants when it is shown.
      if (applicationState == Qt::ApplicationActive && isVisible()) handleAppActivation();
    });
  }
  connect(&appState, &AppState::isRecordingChanged, this, &SettingsView::applyPendingAudioDeviceChange);
  // Comes last because it needs the rows, the header labels and the page slot, and hands this view
  // to the page factory.
  showSelectedSection();
}

SettingsView::~SettingsView() {
  // The page goes first: its recorders may still tell this view that recording ended.
  delete page;
}

std::vector<SettingsSection> SettingsView::availableSections() const {
  std::vector<SettingsSection> sections;
  // Walks the fixed section order rather than the table, so the sidebar order does not depend on
  // how the table sorts its keys.
  for (const SettingsSection section : allSettingsSections()) {
    if (pages.contains(section)) sections.push_back(section);
  }
  return sections;
}

SettingsSidebarRow* SettingsView::sidebarRow(SettingsSection section) const {
  const auto found = sidebarRows.find(section);
  return found == sidebarRows.end() ? nullptr : found->second;
}

void SettingsView::buildSidebar(QWidget* sidebar) {
  auto* stack = new QVBoxLayout(sidebar);
  stack->setContentsMargins(0, 12, 0, 16);
  stack->setSpacing(4);
  for (const SettingsSection section : availableSections()) {
    auto* row = new SettingsSidebarRow(section, sidebar);
    connect(row, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
    sidebarRows[section] = row;
    stack->addWidget(row);
  }
  stack->addStretch(1);
}

void SettingsView::selectSection(SettingsSection section) {
  // Choosing the section already on screen keeps its page and whatever was entered there, and
  // sends no signal.
  if (!pages.contains(section) || (section == selectedSection && page)) return;
  selectedSection = section;
  showSelectedSection();
  emit selectedSectionChanged();
}

void SettingsView::handleShowSettingsSection(SettingsSection section) { selectSection(section); }

void SettingsView::showSelectedSection() {
  for (const auto& [section, row] : sidebarRows) row->setSelected(section == selectedSection);
  headerTitle->setText(title(selectedSection));
  const QString line = subtitle(selectedSection);
  headerSubtitle->setText(line);
  // Hidden when empty, so the header does not keep a blank line.
  headerSubtitle->setVisible(!line.isEmpty());
  // The old page leaves the screen first, so a recorder on it ends before the new page shows.
  if (page) {
    page->hide();
    delete page;
  }
  page = pages.at(selectedSection)(*this);
  pageSlot->addWidget(page);
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, such as restoring a minimised window. Only a
  // show made by the application counts as appearing; hideEvent() uses the same rule.
  if (!event->spontaneous()) handleAppear();
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!event->spontaneous()) handleDisappear();
}

void SettingsView::handleAppear() {
  // Returns at once; the device list arrives later with a stateChanged() of its own.
  readInputDevices();
  hasScreenRecordingPermission = environment.screenRecordingPreflight ? environment.screenRecordingPreflight() : true;
  refreshLaunchAtLogin();
  refreshPermissionStatus();
  startPermissionPollingIfNeeded();
  emit stateChanged();
}

void SettingsView::readInputDevices() {
  // Every read may wait on the sound server, seconds when it stalls: never on the main thread.
  if (!deviceReader) deviceReader = std::make_unique<SerialQueue>(QStringLiteral("Wendril Settings Inputs"));
  // Marks this read as the newest. If read 3 is still waiting when the user picks a device, the
  // count goes to 4 and the answer from read 3 is dropped instead of undoing the pick.
  const int generation = ++deviceReadGeneration;
  ++inputReadsUnderWay;
  AudioDevices& devices = environment.audioDevices;
  SettingsStore& defaults = environment.defaults;
  deviceReader->async([this, generation, &devices, &defaults] {
    std::vector<AudioInputDevice> found = AudioDeviceManager::inputDevices(devices);
    // Only read here: the choice is stored when the user picks a device, never by opening the window.
    const std::optional<std::uint32_t> stored = AudioDeviceManager::selectedInputDeviceID(devices, defaults);
    // The stored choice wins, then the system default; 0 stands for no device.
    const std::uint32_t selected = stored.value_or(devices.defaultInputDeviceID().value_or(0));
    // Queued to this object: dropped with it when the view is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this, generation, found = std::move(found), selected] {
          // Counted down before the generation check, so outdated reads are taken off too.
          --inputReadsUnderWay;
          // A later read, or the user's pick, is newer than this one.
          if (generation != deviceReadGeneration) return;
          inputDevices = found;
          selectedDeviceID = selected;
          emit stateChanged();
        },
        Qt::QueuedConnection);
  });
}

void SettingsView::handleAppActivation() {
  hasScreenRecordingPermission = environment.screenRecordingPreflight ? environment.screenRecordingPreflight() : true;
  refreshPermissionStatus();
}

void SettingsView::handleDisappear() {
  // The test ends through its normal stop(), so what was recorded is still transcribed after the
  // window is hidden.
  if (dictationTestController->isRecording) dictationTestController->stop();
  stopPermissionPolling();
}

void SettingsView::refreshPermissionStatus() {
  const PermissionChecks& checks = PermissionChecker::current();
  hasAccessibilityPermission = checks.isAccessibilityTrusted ? checks.isAccessibilityTrusted() : false;
  hasInputMonitoringPermission = inputMonitoringGranted();
  // Also runs on each timer tick, so polling ends itself once both grants are there. The screen
  // grant has no part in this.
  if (hasAccessibilityPermission && hasInputMonitoringPermission) stopPermissionPolling();
  emit stateChanged();
}

void SettingsView::startPermissionPollingIfNeeded() {
  // A non-null timer means polling is already on, which keeps repeated calls from starting a
  // second one.
  if ((hasAccessibilityPermission && hasInputMonitoringPermission) || permissionPollTimer) return;
  permissionPollTimer = std::make_unique<QTimer>();
  permissionPollTimer->setInterval(permissionPollInterval);
  connect(permissionPollTimer.get(), &QTimer::timeout, this, &SettingsView::refreshPermissionStatus);
  permissionPollTimer->start();
}

void SettingsView::stopPermissionPolling() {
  if (!permissionPollTimer) return;
  permissionPollTimer->stop();
  // Possibly inside the timer's own tick: deleted once that has returned.
  permissionPollTimer.release()->deleteLater();
}

bool SettingsView::inputMonitoringGranted() const {
  // Where the desktop has no such grant it counts as given; otherwise polling would wait for it
  // forever.
  if (!environment.inputMonitoringGrantExists) return true;
  return appState.inputMonitoringChecker ? appState.inputMonitoringChecker() : true;
}

void SettingsView::refreshLaunchAtLogin() { launchAtLogin = appState.loginItems.isMainAppRegistered(); }

void SettingsView::inputDeviceChanged(std::uint32_t deviceID) {
  selectedDeviceID = deviceID;
  ++deviceReadGeneration;
  // From the list shown, not the server: a stalled server must not hold up the pick.
  const auto picked = std::find_if(inputDevices.begin(), inputDevices.end(),
                                   [&](const AudioInputDevice& device) { return device.id == deviceID; });
  // The uid is stored, not the numeric id. A device that is not in the list or has no uid leaves
  // the stored choice as it was.
  if (picked != inputDevices.end() && !picked->uid.isEmpty()) {
    environment.defaults.setValue(AudioDeviceManager::selectedInputDeviceUIDKey, picked->uid);
  }
  // Rebuilding the engine under a running dictation would cut it off; the new device is
  // applied once it has stopped.
  if (appState.isRecording()) {
    // A flag is enough for several picks during one recording: the change is applied once, after
    // the last of them was stored.
    audioDeviceChangePending = true;
    return;
  }
  audioDeviceChangePending = false;
  appState.handleAudioDeviceChange();
}

void SettingsView::applyPendingAudioDeviceChange() {
  // The signal comes when recording starts as well as when it ends, so the state is checked before
  // the change is applied.
  if (!audioDeviceChangePending || appState.isRecording()) return;
  audioDeviceChangePending = false;
  appState.handleAudioDeviceChange();
}

void SettingsView::launchAtLoginChanged(bool enabled) {
  launchAtLogin = enabled;
  QString error;
  const bool done =
      enabled ? appState.loginItems.registerMainApp(&error) : appState.loginItems.unregisterMainApp(&error);
  if (!done) {
    // Turning it on sets true first and goes back to false on failure, so the signal below makes
    // listeners read the setting that really holds.
    launchAtLogin = !enabled;
    appState.debugLogStore.log(DebugLogCategory::model,
                               (enabled ? QStringLiteral("Could not turn on launch at login: ")
                                        : QStringLiteral("Could not turn off launch at login: ")) +
                                   error);
  }
  emit stateChanged();
}

}  // namespace wendril
