/*
 * Draws a small test panel whose look is worked out from the controller's state. A click on the
 * button calls `start` or `stop` on the controller; its `changed` signal then runs `refresh`,
 * which sets the button text, the two progress marks, the transcript and the error again. The card
 * keeps no copy of that state, so it cannot drift from the controller, which must outlive it.
 */
#include "settings/DictationTestCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "settings/RoundedPanel.h"
#include "settings/SettingsDictationTestController.h"
#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

// A filled circle. With no pen there is no outline, so the fill alone makes up the 10 by 10 dot.
class RedDot : public QWidget {
 public:
  explicit RedDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(settingsStyle::red());
    painter.drawEllipse(rect());
  }
};

// A small indeterminate spinner: an arc that turns.
class Spinner : public QWidget {
 public:
  explicit Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    turn.setStartValue(0.0);
    turn.setEndValue(360.0);
    turn.setDuration(1000);
    // A loop count of -1 repeats the one-second turn until `stop` is called, which happens when
    // the spinner is hidden.
    turn.setLoopCount(-1);
    connect(&turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      angle = value.toDouble();
      update();
    });
  }

 protected:
  // The animation is tied to visibility, so a spinner that is not shown asks for no repaints.
  // Hiding the box around it hides the spinner too, so the card needs no call of its own to stop
  // it.
  void showEvent(QShowEvent*) override { turn.start(); }
  void hideEvent(QHideEvent*) override { turn.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 2-wide pen reaches 1 beyond the path, so an inset of 1.5 leaves half a pixel for
    // smoothing: the 14-wide widget gets an 11-wide ring.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(settingsStyle::primary(palette(), 0.15), 2.0));
    painter.drawEllipse(ring);
    painter.setPen(QPen(settingsStyle::secondary(palette()), 2.0, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise when positive. The minus
    // sign makes the arc turn clockwise: at 90 the start is -1440, and the span is 1600, or 100
    // degrees.
    painter.drawArc(ring, int(-angle * 16), 100 * 16);
  }

 private:
  QVariantAnimation turn;
  double angle = 0;
};

// Puts a mark and its text in one box, so the card shows or hides both with a single call. The
// mark may arrive without a parent; the box takes it over here.
QWidget* indicator(QWidget* mark, const QString& text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  mark->setParent(box);
  row->addWidget(mark);
  auto* label = new QLabel(text, box);
  label->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(box->palette())));
  row->addWidget(label);
  return box;
}

}  // namespace

DictationTestCard::DictationTestCard(SettingsDictationTestController& controller, QWidget* parent)
    : QWidget(parent), controller(controller) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(16);

  auto* guidance = new QLabel(
      QStringLiteral("Press Start, speak a few words, then press Stop. Your transcription will appear below — use this "
                     "to confirm your microphone and speech model are working correctly."),
      this);
  guidance->setWordWrap(true);
  guidance->setFont(settingsStyle::callout());
  guidance->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  stack->addWidget(guidance);

  auto* controls = new QHBoxLayout();
  controls->setSpacing(12);
  toggle = new QPushButton(this);
  toggle->setDefault(true);
  toggle->setCursor(Qt::PointingHandCursor);
  toggle->setStyleSheet(
      QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text); border: none;"
                     " border-radius: 6px; padding: 5px 14px; }"));
  // The state is read at the moment of the click, so one connection serves both start and stop.
  // `this->` is needed because the constructor's parameter has the same name as the member.
  connect(toggle, &QPushButton::clicked, this, [this] {
    if (this->controller.isRecording) {
      this->controller.stop();
    } else {
      this->controller.start();
    }
  });
  controls->addWidget(toggle);
  recordingIndicator = indicator(new RedDot(nullptr), QStringLiteral("Recording…"), this);
  controls->addWidget(recordingIndicator);
  transcribingIndicator = indicator(new Spinner(nullptr), QStringLiteral("Transcribing…"), this);
  controls->addWidget(transcribingIndicator);
  controls->addStretch(1);
  stack->addLayout(controls);

  transcriptBox = new RoundedPanel(
      12, [](const QPalette& palette) { return palette.color(QPalette::Base); }, nullptr, this);
  auto* boxLayout = new QVBoxLayout(transcriptBox);
  boxLayout->setContentsMargins(16, 16, 16, 16);
  transcriptLabel = new QLabel(transcriptBox);
  transcriptLabel->setObjectName(QStringLiteral("testTranscript"));
  transcriptLabel->setWordWrap(true);
  // Plain text keeps angle brackets in a transcript as characters; by default a label may take
  // such text for markup.
  transcriptLabel->setTextFormat(Qt::PlainText);
  transcriptLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  boxLayout->addWidget(transcriptLabel);
  stack->addWidget(transcriptBox);

  errorLabel = new QLabel(this);
  errorLabel->setObjectName(QStringLiteral("testError"));
  errorLabel->setWordWrap(true);
  errorLabel->setTextFormat(Qt::PlainText);
  errorLabel->setFont(settingsStyle::callout());
  errorLabel->setStyleSheet(settingsStyle::colorRule(settingsStyle::red()));
  stack->addWidget(errorLabel);

  connect(&controller, &SettingsDictationTestController::changed, this, &DictationTestCard::refresh);
  // The signal reports later changes only, so the first texts and visibilities are set here.
  refresh();
}

// Derives every visible part from the controller, so it can be called at any time and in any
// state. Recording hides the transcribing mark even if both flags are set, and a transcript hides
// an error.
void DictationTestCard::refresh() {
  toggle->setText(controller.isRecording ? QStringLiteral("Stop test dictation")
                                         : QStringLiteral("Start test dictation"));
  toggle->setAccessibleName(toggle->text());
  recordingIndicator->setVisible(controller.isRecording);
  transcribingIndicator->setVisible(!controller.isRecording && controller.isTranscribing);
  // Presence decides, not length: an empty transcript still shows its box, while no transcript
  // hides it.
  transcriptBox->setVisible(controller.transcript.has_value());
  transcriptLabel->setText(controller.transcript.value_or(QString()));
  errorLabel->setVisible(!controller.transcript && controller.lastError);
  errorLabel->setText(controller.lastError.value_or(QString()));
}

}  // namespace wendril
