/*
 * Shows the try-it page and mirrors the state of a TryItController, which does the listening,
 * recording and transcribing. Showing the page starts the controller and hiding it stops it. Each
 * changed signal leads to refresh, which asks status for the one state to display and switches the
 * stacked view to match. Skip, Continue and the automatic advance all end in the controller's
 * advance, so the page is left only once.
 */
#include "onboarding/TryItStep.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppState.h"
#include "capture/AudioDeviceManager.h"
#include "capture/AudioRecorder.h"
#include "input/KeyChord.h"
#include "input/PhysicalKey.h"
#include "onboarding/ActivitySpinner.h"
#include "onboarding/KeyCap.h"
#include "onboarding/OnboardingServices.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/TryItController.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

namespace style = onboardingStyle;

namespace {

// At a pixel ratio of 2, the 20 by 20 pixels measure 10 by 10 logical units. The painter works in
// those units, so the 10-unit ellipse fills the pixmap and stays sharp on dense screens.
QPixmap redDot() {
  QPixmap pixmap(QSize(20, 20));
  pixmap.setDevicePixelRatio(2);
  // A new pixmap has undefined contents, so the corners around the dot must be cleared first.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(style::red());
  painter.drawEllipse(QRectF(0, 0, 10, 10));
  return pixmap;
}

// A centred row of a glyph and a secondary text.
QWidget* glyphAndText(QWidget* glyph, const QString& text, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  // The glyph may be null, which leaves only the text. Otherwise the box becomes its parent and
  // owns it, so callers can pass a widget created without one.
  if (glyph) {
    glyph->setParent(box);
    row->addWidget(glyph, 0, Qt::AlignVCenter);
  }
  row->addWidget(style::label(text, style::TextStyle::body, style::secondary(), box), 0, Qt::AlignVCenter);
  row->addStretch(1);
  column->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  return box;
}

}  // namespace

QString TryItStep::chordName() { return defaultChord(ChordAction::pushToTalk).displayName(); }

// The keys are copied into a list and sorted with displayOrder, so the caps do not depend on the
// order in which the chord holds its keys.
QStringList TryItStep::keyCapLabels() {
  const KeyChord chord = defaultChord(ChordAction::pushToTalk);
  QList<PhysicalKey> ordered(chord.keys().begin(), chord.keys().end());
  std::sort(ordered.begin(), ordered.end(), PhysicalKey::displayOrder);
  QStringList labels;
  for (const PhysicalKey& key : ordered) labels.append(key.displayName());
  return labels;
}

// The fallback transcriber is captured as a raw pointer and the settings by reference, so the app
// state must outlive this page. An override in the services replaces the app's transcriber
// entirely.
TryItStep::TryItStep(AppState& appState, std::function<void()> onContinue, const OnboardingServices& services,
                     QWidget* parent)
    : QWidget(parent), onContinue(std::move(onContinue)) {
  SpeechTranscriber* transcriber = appState.transcriber.get();
  TryItController::Transcribe transcribe = services.transcribeOverride;
  if (!transcribe) {
    // No language: the recogniser detects it.
    transcribe = [transcriber](std::vector<float> samples) {
      return transcriber->transcribe(std::move(samples), std::nullopt);
    };
  }
  // The recorder listens to the microphone the setup step showed: the one chosen there or
  // earlier, else the system's default input, as a dictation would.
  TryItController::RecorderFactory makeRecorder;
  // Without a recorder factory makeRecorder stays empty. The controller then works without a
  // recorder, and each release ends with no text.
  if (services.makeRecorder) {
    SettingsStore& settings = appState.cleanupSettingsDefaults;
    makeRecorder = [make = services.makeRecorder, devices = services.audioDevices, &settings] {
      std::unique_ptr<AudioRecorder> recorder = make();
      // Read each time the controller starts and makes a recorder, not once when the page is
      // built, so a microphone chosen in between is used.
      if (recorder && devices) recorder->targetDeviceID = AudioDeviceManager::selectedInputDeviceID(*devices, settings);
      return recorder;
    };
  }
  tryIt = std::make_unique<TryItController>(std::move(transcribe), services.hotkeyMonitorFactory,
                                            std::move(makeRecorder), services.scheduler);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 24, 0, 0);
  page->setSpacing(20);
  auto* title = style::label(QStringLiteral("Try It"), style::TextStyle::body, style::primary(), this);
  title->setFont(style::systemFont(24, QFont::Bold));
  page->addWidget(title, 0, Qt::AlignHCenter);
  instruction = style::label(QString(), style::TextStyle::callout, style::secondary(), this);
  instruction->setTextFormat(Qt::RichText);
  // The label is rich text for the sake of the bold tag, so the chord name is escaped; a character
  // such as < in a key's name would otherwise be parsed as markup.
  instruction->setText(QStringLiteral("Hold <b>%1</b> and say something").arg(chordName().toHtmlEscaped()));
  page->addWidget(instruction, 0, Qt::AlignHCenter);

  auto* keys = new QHBoxLayout;
  keys->setSpacing(6);
  keys->setContentsMargins(0, 8, 0, 8);
  keys->addStretch(1);
  for (const QString& name : keyCapLabels()) {
    caps.append(new KeyCap(name, true, false, this));
    keys->addWidget(caps.last());
  }
  keys->addStretch(1);
  page->addLayout(keys);

  statusArea = new QStackedWidget(this);
  statusArea->setMinimumHeight(100);
  waitingView = glyphAndText(nullptr, QStringLiteral("Waiting for you to hold %1...").arg(chordName()), statusArea);
  auto* dot = new QLabel;
  dot->setPixmap(redDot());
  recordingView = glyphAndText(dot, QStringLiteral("Recording..."), statusArea);
  transcribingView = glyphAndText(new ActivitySpinner(16), QStringLiteral("Transcribing..."), statusArea);

  resultView = new QWidget(statusArea);
  auto* resultColumn = new QVBoxLayout(resultView);
  resultColumn->setContentsMargins(24, 0, 24, 0);
  resultColumn->setSpacing(8);
  result = style::label(QString(), style::TextStyle::body, style::primary(), resultView);
  QFont italic = result->font();
  italic.setItalic(true);
  result->setFont(italic);
  result->setWordWrap(true);
  result->setTextInteractionFlags(Qt::TextSelectableByMouse);
  result->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 12px; }")
                            .arg(style::primary().name(), style::controlBackground().name()));
  resultColumn->addWidget(result);
  auto* works = new QHBoxLayout;
  works->setSpacing(4);
  works->addStretch(1);
  auto* check = new QLabel(resultView);
  check->setPixmap(style::checkmarkCircle(14));
  works->addWidget(check);
  auto* worksText = style::label(QStringLiteral("It works! Your words will be pasted wherever your cursor is."),
                                 style::TextStyle::callout, style::green(), resultView);
  works->addWidget(worksText);
  works->addStretch(1);
  resultColumn->addLayout(works);
  resultColumn->addStretch(1);

  failedView = new QWidget(statusArea);
  auto* failedColumn = new QVBoxLayout(failedView);
  failedColumn->setContentsMargins(40, 0, 40, 0);
  // The X11 key listener needs no grant: it fails only without a display or its extension.
  failedText = style::label(monitorFailedText, style::TextStyle::callout, style::red(), failedView);
  failedText->setAlignment(Qt::AlignCenter);
  failedText->setWordWrap(true);
  failedColumn->addStretch(1);
  failedColumn->addWidget(failedText);
  failedColumn->addStretch(1);

  // A view can be selected with setCurrentWidget only after it has been added to the stack, so
  // this has to precede the first refresh.
  for (QWidget* view : {waitingView, recordingView, transcribingView, resultView, failedView}) {
    statusArea->addWidget(view);
  }
  page->addWidget(statusArea);
  page->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(40, 0, 40, 24);
  skip = style::borderedButton(QStringLiteral("Skip"), this, false);
  next = style::primaryStepButton(QStringLiteral("Continue"), this);
  // Appended to the existing sheet, because setStyleSheet replaces the old one and would lose the
  // button's own look.
  next->setStyleSheet(next->styleSheet() + QStringLiteral(" QPushButton { padding: 8px 16px; }"));
  buttons->addWidget(skip);
  buttons->addStretch(1);
  buttons->addWidget(next);
  page->addLayout(buttons);
  // Goes through the controller and does not call onContinue directly: that stops the listener and
  // makes a later automatic advance do nothing.
  connect(skip, &QPushButton::clicked, this, [this] { tryIt->advance(this->onContinue); });
  connect(next, &QPushButton::clicked, this, [this] { tryIt->advance(this->onContinue); });
  connect(tryIt.get(), &TryItController::changed, this, &TryItStep::refresh);
  // The constructor has to choose the first view itself, since starting the controller does not
  // emit changed.
  refresh();
}

// Defined here, where TryItController is a complete type, as the unique_ptr needs in order to
// delete it.
TryItStep::~TryItStep() = default;

// Once the user has moved on, showing the page again does not start the listener. The callback
// passed here is the one the automatic advance runs after a successful dictation.
void TryItStep::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!tryIt->hasAdvanced()) tryIt->start(onContinue);
}

// Stopping here keeps the listener from reacting to the chord while the page is out of sight.
void TryItStep::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  tryIt->stop();
}

// The order is the priority. Current activity comes first, so a second hold shows "Recording..."
// even though an earlier text is still stored. A text outranks a listener failure, because neither
// is ever cleared. After a blank first transcription none of the tests match and the page goes
// back to waiting; after a blank later one it shows the previous text again.
TryItStep::Status TryItStep::status() const {
  if (tryIt->isRecording()) return Status::recording;
  if (tryIt->isTranscribing()) return Status::transcribing;
  if (tryIt->transcribedText()) return Status::result;
  if (tryIt->monitorStartFailed()) return Status::monitorFailed;
  return Status::waiting;
}

void TryItStep::refresh() {
  for (KeyCap* cap : caps) cap->setActive(tryIt->isRecording());
  // The text is filled in before the switch, so the result view does not appear with old words. It
  // is also set while another view is in front, which does no harm.
  if (tryIt->transcribedText()) result->setText(QLatin1Char('"') + *tryIt->transcribedText() + QLatin1Char('"'));
  switch (status()) {
    case Status::waiting:
      statusArea->setCurrentWidget(waitingView);
      break;
    case Status::recording:
      statusArea->setCurrentWidget(recordingView);
      break;
    case Status::transcribing:
      statusArea->setCurrentWidget(transcribingView);
      break;
    case Status::result:
      statusArea->setCurrentWidget(resultView);
      break;
    case Status::monitorFailed:
      statusArea->setCurrentWidget(failedView);
      break;
  }
}

}  // namespace wendril
