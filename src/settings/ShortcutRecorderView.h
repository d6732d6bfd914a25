#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

#include "input/KeyChord.h"
#include "platform/KeyEventTap.h"

class QHBoxLayout;
class QKeyEvent;

namespace wendril {

// The keys of a chord being recorded: those held now, and every one pressed since it began.
struct ShortcutCaptureState {
  KeySet pressedKeys;
  KeySet capturedKeys;
};

// One row of the Shortcuts card: an action's title and chord, and a recorder that takes the
// next chord the user presses in the app, modifiers alone included. The chord is committed
// once every key of it is up. While it records, the app's key events go to it and nowhere
// else; the host is told when recording starts and ends, and given the chord.
class ShortcutRecorderView : public QWidget {
 public:
  ShortcutRecorderView(const QString& title, const KeyChord& chord, std::function<void(bool)> onRecordingStateChange,
                       std::function<void(const KeyChord&)> onChange, QWidget* parent = nullptr);
  ~ShortcutRecorderView() override;

  // The host's current chord, shown while not recording.
  void setChord(const KeyChord& chord);
  const KeyChord& chord() const { return shownChord; }

  // The edit button: starts recording, or cancels it while recording.
  void toggleCapture();
  void startCapture();
  // One key event while recording; true when it is swallowed.
  bool handleCaptureEvent(KeyEventType type, std::uint16_t keyCode);
  // Ends recording; with `commit`, hands the chord (the given keys, else the captured ones) to the host.
  void finishCapture(bool commit, std::optional<KeySet> keys = std::nullopt);

  // Display order: Command, Option, Control, Shift, Fn, then every other key; by key code within a rank.
  static bool keyOrder(const PhysicalKey& a, const PhysicalKey& b);
  // The macOS key code of a key event of this app; none for keys without one.
  static std::optional<std::uint16_t> keyCodeForEvent(const QKeyEvent& event);

  // The host's closures: told whether recording runs, and given a newly recorded chord.
  std::function<void(bool)> onRecordingStateChange;
  std::function<void(const KeyChord&)> onChange;

  bool isRecording = false;
  ShortcutCaptureState captureState;
  bool isPulsing = false;

  QPushButton* editButton() const { return pencil; }
  QPushButton* cancelButton() const { return cancel; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  class LocalMonitor;

  void applyReleaseRule();
  void rebuild();

  QString title;
  KeyChord shownChord;
  // The app-wide key filter while recording.
  std::unique_ptr<LocalMonitor> localMonitor;

  QHBoxLayout* trailing = nullptr;
  QWidget* trailingContent = nullptr;
  QPointer<QPushButton> pencil;
  QPointer<QPushButton> cancel;
  QVariantAnimation pulse;
  double dotOpacity = 1.0;
};

}  // namespace wendril
