#pragma once

#include <QWidget>
#include <map>
#include <set>
#include <vector>

#include "capture/AudioInputDevice.h"
#include "input/ChordAction.h"

class QCheckBox;
class QComboBox;
class QLabel;

namespace wendril {

class DictationTestCard;
class PermissionStatusRow;
class SettingsView;
class ShortcutRecorderView;

// The first settings page: the two keyboard grants, the three re-recordable chords, the
// microphone and recording options, the test dictation and launch at login. It holds no
// setting of its own: it shows and changes the coordinator's and the settings view's.
class GeneralSection : public QWidget {
 public:
  explicit GeneralSection(SettingsView& view, QWidget* parent = nullptr);
  ~GeneralSection() override;

  static inline const QString permissionsFootnote = QStringLiteral(
      "Both permissions are required for hotkeys and pasting to work reliably. If Accessibility stays missing, turn "
      "on assistive technologies in the desktop's accessibility settings.");
  // Where global keys need no grant, only pasting depends on one.
  static inline const QString accessibilityFootnote = QStringLiteral(
      "Accessibility is required for pasting to work reliably. If it stays missing, turn on assistive technologies "
      "in the desktop's accessibility settings.");
  static inline const QString noMicrophonePlaceholder = QStringLiteral("No microphone found");
  static inline const QString noSelectionPlaceholder = QStringLiteral("Choose a microphone");
  static inline const QString shortcutsHelp = QStringLiteral(
      "Push to talk records while the hold chord stays down. Toggle recording starts and stops when you press the "
      "full toggle chord.");

  // The widgets, for tests and renders.
  PermissionStatusRow* accessibilityRow = nullptr;
  // Absent where the desktop has no such grant.
  PermissionStatusRow* inputMonitoringRow = nullptr;
  QLabel* footnote = nullptr;
  std::map<ChordAction, ShortcutRecorderView*> recorders;
  QLabel* shortcutError = nullptr;
  QComboBox* microphonePicker = nullptr;
  QCheckBox* playSoundsToggle = nullptr;
  QCheckBox* pauseMediaToggle = nullptr;
  QCheckBox* ignoreOtherSpeakersToggle = nullptr;
  DictationTestCard* dictationTest = nullptr;
  QCheckBox* launchAtLoginToggle = nullptr;

 private:
  QWidget* permissionsCard();
  QWidget* shortcutsCard();
  QWidget* inputCard();
  QWidget* testCard();
  QWidget* startupCard();
  // Follows the settings view's shared state.
  void refreshFromView();
  void refreshChords();
  void refreshOptions();
  // One recorder started or ended: the others end, and the global chords are held while any records.
  void recorderStateChanged(ShortcutRecorderView* row, bool recording);

  SettingsView& view;
  std::set<ShortcutRecorderView*> recordingRows;
  std::vector<AudioInputDevice> shownDevices;
  bool hotkeysSuspended = false;
};

}  // namespace wendril
