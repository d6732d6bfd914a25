/*
 * Shows one speaker profile as a row with an unlink button and an optional excerpt of speech. The
 * row keeps its own constant copy of the profile and never edits it: a click is passed to the
 * callback, and removing the row is left to the owner.
 */
#include "settings/RecognizedVoiceLinkedSpeakerProfileRow.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Json.h"
#include "settings/SettingsStyle.h"

namespace wendril {

RecognizedVoiceLinkedSpeakerProfileRow::RecognizedVoiceLinkedSpeakerProfileRow(TranscriptionLabSpeakerProfile profile,
                                                                               std::function<void()> onUnlink,
                                                                               QWidget* parent)
    : QWidget(parent), profile(std::move(profile)), onUnlink(std::move(onUnlink)) {
  // The parameter has been moved from by now and hides the member, so the body reads the profile
  // through `this->`.
  setObjectName(rowIdentifier(this->profile));
  auto* stack = new QVBoxLayout(this);
  // The bottom margin is one larger than the top, which leaves the last pixel row free for the
  // line drawn in paintEvent().
  stack->setContentsMargins(0, 6, 0, 7);
  stack->setSpacing(6);

  auto* line = new QHBoxLayout();
  line->setSpacing(8);
  speakerLabel = new QLabel(this->profile.speakerID, this);
  speakerLabel->setTextFormat(Qt::PlainText);
  speakerLabel->setFont(settingsStyle::caption(QFont::Medium));
  line->addWidget(speakerLabel, 0, Qt::AlignBaseline);
  // Eight characters are enough to recognise an entry by eye; the full id is part of the object
  // name.
  entryLabel = new QLabel(json::encodeUuid(this->profile.entryID).left(8), this);
  entryLabel->setFont(settingsStyle::font(10));
  entryLabel->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  line->addWidget(entryLabel, 0, Qt::AlignBaseline);
  line->addStretch(1);
  unlinkButton = new QPushButton(QStringLiteral("Unlink"), this);
  unlinkButton->setFont(settingsStyle::caption());
  // Names the speaker, since several rows would otherwise offer identical buttons to a screen
  // reader.
  unlinkButton->setAccessibleName(QStringLiteral("Unlink %1").arg(this->profile.speakerID));
  connect(unlinkButton, &QPushButton::clicked, this, [this] {
    if (this->onUnlink) this->onUnlink();
  });
  line->addWidget(unlinkButton);
  stack->addLayout(line);

  // Without a transcript the label is never created and the pointer stays null, so users of it
  // must check.
  if (!this->profile.evidenceTranscript.isEmpty()) {
    evidenceLabel = new QLabel(this);
    evidenceLabel->setTextFormat(Qt::PlainText);
    evidenceLabel->setWordWrap(true);
    evidenceLabel->setFont(settingsStyle::caption());
    evidenceLabel->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
    evidenceLabel->setText(this->profile.evidenceTranscript);
    // At most two lines, each given its full height.
    const QFontMetrics metrics(evidenceLabel->font());
    // With a line spacing of 15 the label may be 15 to 31 high; text beyond two lines is cut off.
    evidenceLabel->setMaximumHeight(metrics.lineSpacing() * 2 + 1);
    evidenceLabel->setMinimumHeight(metrics.lineSpacing());
    stack->addWidget(evidenceLabel);
  }
}

QString RecognizedVoiceLinkedSpeakerProfileRow::rowIdentifier(const TranscriptionLabSpeakerProfile& profile) {
  // One entry can hold several speakers, and one speaker id can occur in several entries, so both
  // parts are needed.
  return json::encodeUuid(profile.entryID) + QLatin1Char('-') + profile.speakerID;
}

void RecognizedVoiceLinkedSpeakerProfileRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // In a row 40 high this fills y = 39, across the full width.
  painter.fillRect(QRect(0, height() - 1, width(), 1), palette().color(QPalette::Mid));
}

}  // namespace wendril
