/*
 * Records a keyboard chord: while recording, an application-wide event filter turns key events
 * into key codes and feeds handleCaptureEvent, which tracks the keys held now and those seen so
 * far. When the last held key goes up, applyReleaseRule ends the capture and the collected set
 * goes to onChange, provided KeyChord::make accepts it. Commit, Escape, Cancel and hiding go
 * through finishCapture, while the destructor has a shorter path that draws nothing. rebuild draws
 * the trailing part of the row from isRecording, the captured keys and the shown chord, so these
 * must be set before it runs.
 */
#include "settings/ShortcutRecorderView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "platform/linux/EvdevKeyCodes.h"
#include "settings/KeyChip.h"
#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

// Compared with the codes from keyCodeForEvent, so it has to equal what keyCodeForQtKey returns
// for Qt::Key_Escape.
constexpr std::uint16_t escapeKeyCode = 53;

// Sorts by keyOrder, so the chips appear in the same order whichever key was pressed first.
QList<PhysicalKey> ordered(const KeySet& keys) {
  QList<PhysicalKey> list(keys.begin(), keys.end());
  std::sort(list.begin(), list.end(), &ShortcutRecorderView::keyOrder);
  return list;
}

// The keys a key event names when it carries no native scan code (synthesised events).
std::optional<std::uint16_t> keyCodeForQtKey(int key) {
  switch (key) {
    case Qt::Key_Escape:
      return 53;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 36;
    case Qt::Key_Tab:
      return 48;
    case Qt::Key_Space:
      return 49;
    case Qt::Key_Backspace:
      return 51;
    case Qt::Key_Shift:
      return 56;
    case Qt::Key_CapsLock:
      return 57;
    case Qt::Key_Alt:
      return 58;
    case Qt::Key_Control:
      return 59;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return 55;
    case Qt::Key_Super_R:
      return 54;
    default:
      break;
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    const QString letter(QChar(u'A' + (key - Qt::Key_A)));
    // Searches letterName backwards: Qt::Key_C becomes "C", and the first code below 50 with that
    // name is returned. A letter without a match falls through to no code.
    for (std::uint16_t code = 0; code < 50; ++code) {
      if (PhysicalKey::letterName(code) == letter) return code;
    }
  }
  return std::nullopt;
}

// The small orange dot that pulses while recording.
class RecordingDot : public QWidget {
 public:
  // The opacity is read through the pointer at each paint, so the row's animation only has to
  // change dotOpacity and ask for a repaint.
  RecordingDot(const double* opacity, QWidget* parent) : QWidget(parent), opacity(opacity) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(*opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(settingsStyle::orange());
    painter.drawEllipse(rect());
  }

 private:
  const double* opacity;
};

}  // namespace

// Takes the app's key events while the row records.
class ShortcutRecorderView::LocalMonitor : public QObject {
 public:
  explicit LocalMonitor(ShortcutRecorderView& row) : row(row) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~LocalMonitor() override {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    // Accepted, so no shortcut of the window fires; the key press itself follows.
    if (type == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    // A held key repeats as release-press pairs; none of them ends or changes the chord.
    if (keyEvent->isAutoRepeat()) return true;
    const std::optional<std::uint16_t> keyCode = keyCodeForEvent(*keyEvent);
    // A key without a code is swallowed as well: it leaves the chord alone and does not reach the
    // focused widget.
    if (!keyCode) return true;
    const bool press = type == QEvent::KeyPress;
    KeyEventType captureType = press ? KeyEventType::keyDown : KeyEventType::keyUp;
    // Modifiers come as their own presses and releases here; each one toggles the key, as a
    // flags change does.
    if (PhysicalKey{*keyCode}.isModifier()) captureType = KeyEventType::flagsChanged;
    // The row may end recording, and delete this monitor, while handling the event.
    QPointer<ShortcutRecorderView> guard(&row);
    guard->handleCaptureEvent(captureType, *keyCode);
    return true;
  }

 private:
  ShortcutRecorderView& row;
};

ShortcutRecorderView::ShortcutRecorderView(const QString& title, const KeyChord& chord,
                                           std::function<void(bool)> onRecordingStateChange,
                                           std::function<void(const KeyChord&)> onChange, QWidget* parent)
    : QWidget(parent),
      onRecordingStateChange(std::move(onRecordingStateChange)),
      onChange(std::move(onChange)),
      title(title),
      shownChord(chord) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  layout->addWidget(new KeyChip(title, std::nullopt, this));
  layout->addStretch(1);
  trailing = new QHBoxLayout();
  trailing->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(trailing);

  pulse.setStartValue(1.0);
  pulse.setEndValue(0.25);
  pulse.setDuration(600);
  pulse.setEasingCurve(QEasingCurve::InOutSine);
  connect(&pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    dotOpacity = value.toDouble();
    if (trailingContent) trailingContent->update();
  });
  // Forward and back, for ever.
  connect(&pulse, &QVariantAnimation::finished, this, [this] {
    // Each leg lasts 600 ms, so fading out and back takes 1.2 s. Once isPulsing is false, no
    // further leg starts.
    if (!isPulsing) return;
    pulse.setDirection(pulse.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                        : QAbstractAnimation::Forward);
    pulse.start();
  });
  rebuild();
}

ShortcutRecorderView::~ShortcutRecorderView() {
  isPulsing = false;
  pulse.stop();
  // No rebuild while being destroyed; the host still learns that recording ended.
  localMonitor.reset();
  if (isRecording) {
    isRecording = false;
    if (onRecordingStateChange) onRecordingStateChange(false);
  }
}

void ShortcutRecorderView::setChord(const KeyChord& chord) {
  shownChord = chord;
  // During a recording the new chord is only stored; the rebuild in finishCapture brings it into
  // view.
  if (!isRecording) rebuild();
}

bool ShortcutRecorderView::keyOrder(const PhysicalKey& a, const PhysicalKey& b) {
  const int rankA = PhysicalKey::groupRank(a.keyCode);
  const int rankB = PhysicalKey::groupRank(b.keyCode);
  if (rankA != rankB) return rankA < rankB;
  return a.keyCode < b.keyCode;
}

// For example, scan code 38 becomes evdev code 30, which is then looked up as a macOS code. Scan
// codes of 8 or less cannot be shifted this way and fall back to the Qt key.
std::optional<std::uint16_t> ShortcutRecorderView::keyCodeForEvent(const QKeyEvent& event) {
  // X key codes are evdev codes plus 8.
  if (event.nativeScanCode() > 8) return macKeyCodeForEvdev(int(event.nativeScanCode()) - 8);
  return keyCodeForQtKey(event.key());
}

void ShortcutRecorderView::toggleCapture() {
  if (isRecording) {
    finishCapture(false);
  } else {
    startCapture();
  }
}

void ShortcutRecorderView::startCapture() {
  // Drops a capture already under way, so the host hears false before the next true. When the row
  // is idle, this call tells the host nothing.
  finishCapture(false);
  if (onRecordingStateChange) onRecordingStateChange(true);
  isRecording = true;
  captureState = {};
  localMonitor = std::make_unique<LocalMonitor>(*this);
  rebuild();
}

bool ShortcutRecorderView::handleCaptureEvent(KeyEventType type, std::uint16_t keyCode) {
  const PhysicalKey key{keyCode};
  switch (type) {
    case KeyEventType::keyDown:
      // Escape cancels only as the first key. With Control already captured, it joins the chord as
      // Control+Escape.
      if (keyCode == escapeKeyCode && captureState.capturedKeys.isEmpty()) {
        finishCapture(false);
        return true;
      }
      captureState.pressedKeys.insert(key);
      captureState.capturedKeys.insert(key);
      rebuild();
      return true;
    case KeyEventType::keyUp:
      captureState.pressedKeys.remove(key);
      applyReleaseRule();
      return true;
    case KeyEventType::flagsChanged:
      // The event does not say whether the modifier went down or up, so membership in pressedKeys
      // decides: a key already there is being released, any other is being pressed.
      if (captureState.pressedKeys.contains(key)) {
        captureState.pressedKeys.remove(key);
        applyReleaseRule();
      } else {
        captureState.pressedKeys.insert(key);
        captureState.capturedKeys.insert(key);
        rebuild();
      }
      return true;
    default:
      return false;
  }
}

// Commits only when nothing is held and something was captured. For Control down, K down, K up,
// Control is still held and nothing happens; Control up then commits Control and K together. A
// stray release with nothing captured is ignored.
void ShortcutRecorderView::applyReleaseRule() {
  if (!captureState.pressedKeys.isEmpty() || captureState.capturedKeys.isEmpty()) return;
  // Copied out first, since the state is cleared before finishCapture receives the keys.
  const KeySet chordKeys = captureState.capturedKeys;
  captureState = {};
  finishCapture(true, chordKeys);
}

void ShortcutRecorderView::finishCapture(bool commit, std::optional<KeySet> keys) {
  // Read before the monitor and the flag are cleared. It keeps a call on an idle row, such as
  // hiding it, from rebuilding or notifying the host.
  const bool tellHost = isRecording || localMonitor != nullptr;
  localMonitor.reset();
  std::optional<KeySet> chordKeys;
  if (keys && !keys->isEmpty()) {
    chordKeys = *keys;
  } else if (!captureState.capturedKeys.isEmpty()) {
    // Taken before captureState is reset below, so a commit without explicit keys still has the
    // captured ones.
    chordKeys = captureState.capturedKeys;
  }
  isRecording = false;
  captureState = {};
  if (tellHost) rebuild();
  // The host learns that recording ended before it gets the chord. The row is already idle by
  // then, so a setChord call from either closure redraws it at once.
  if (tellHost && onRecordingStateChange) onRecordingStateChange(false);
  if (commit && chordKeys && onChange) {
    // A set that KeyChord::make turns down ends the recording without a change. The accepted chord
    // is not stored here; the row shows it once the host calls setChord.
    if (const std::optional<KeyChord> chord = KeyChord::make(*chordKeys)) onChange(*chord);
  }
}

void ShortcutRecorderView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hidden row that went on recording would keep swallowing the app's keys.
  finishCapture(false);
}

void ShortcutRecorderView::rebuild() {
  if (trailingContent) {
    trailing->removeWidget(trailingContent);
    trailingContent->hide();
    // Deletion is deferred because rebuild can run from the clicked signal of a button inside this
    // widget, which must outlive its own signal.
    trailingContent->deleteLater();
  }
  trailingContent = new QWidget(this);
  auto* row = new QHBoxLayout(trailingContent);
  row->setContentsMargins(0, 0, 0, 0);
  const QPalette& colors = palette();
  if (!isRecording) {
    isPulsing = false;
    pulse.stop();
    row->setSpacing(6);
    for (const PhysicalKey& key : ordered(shownChord.keys())) {
      row->addWidget(new KeyChip(key.displayName(), std::nullopt, trailingContent));
    }
    // Made anew with each idle rebuild. The QPointer turns null when the old content is deleted,
    // so editButton can return null during a recording.
    pencil = new QPushButton(trailingContent);
    pencil->setIcon(settingsStyle::pencilIcon(12, settingsStyle::secondary(colors)));
    pencil->setFlat(true);
    pencil->setCursor(Qt::PointingHandCursor);
    pencil->setToolTip(QStringLiteral("Click to change shortcut"));
    pencil->setAccessibleName(QStringLiteral("Change ") + title);
    pencil->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; }"));
    connect(pencil, &QPushButton::clicked, this, &ShortcutRecorderView::toggleCapture);
    row->addWidget(pencil);
  } else {
    row->setSpacing(8);
    auto* dot = new RecordingDot(&dotOpacity, trailingContent);
    row->addWidget(dot);
    if (!captureState.capturedKeys.isEmpty()) {
      auto* chips = new QHBoxLayout();
      chips->setSpacing(4);
      // Shows the captured keys rather than the held ones, so a key released early stays visible
      // until the chord ends.
      for (const PhysicalKey& key : ordered(captureState.capturedKeys)) {
        chips->addWidget(new KeyChip(key.displayName(), settingsStyle::orange(), trailingContent));
      }
      row->addLayout(chips);
    } else {
      auto* prompt = new QLabel(QStringLiteral("Press shortcut…"), trailingContent);
      prompt->setFont(settingsStyle::caption());
      prompt->setStyleSheet(settingsStyle::colorRule(settingsStyle::orange()));
      row->addWidget(prompt);
    }
    cancel = new QPushButton(QStringLiteral("Cancel"), trailingContent);
    cancel->setFlat(true);
    cancel->setFont(settingsStyle::caption());
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setAccessibleName(QStringLiteral("Cancel recording ") + title);
    cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; %1 }")
                              .arg(settingsStyle::colorRule(settingsStyle::secondary(colors))));
    connect(cancel, &QPushButton::clicked, this, [this] { finishCapture(false); });
    row->addWidget(cancel);
    // Each newly pressed key causes a rebuild; without this check the pulse would jump back to
    // full opacity every time.
    if (!isPulsing) {
      isPulsing = true;
      pulse.setDirection(QAbstractAnimation::Forward);
      pulse.start();
    }
  }
  trailing->addWidget(trailingContent);
}

}  // namespace wendril
