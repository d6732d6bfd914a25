/*
 * Shows one recognized voice as an editable card and hands every edit outward as a changed copy.
 * The stored profile is replaced only by setInputs, so an edit takes hold when the owner answers
 * the callback with new inputs; until then the old values stay the reference for comparison.
 * setInputs works out what differs, refreshes the cheap labels each time, and rebuilds the
 * evidence block and the linked rows only when their data changed. Callbacks can lead back into
 * setInputs before they return, which is why old widgets are deleted later and not at once.
 */
#include "settings/RecognizedVoiceProfileEditor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/Clock.h"
#include "core/LocaleDates.h"
#include "settings/ReadOnlyTextPane.h"
#include "settings/RecognizedVoiceLinkedSpeakerProfileRow.h"
#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

// Plain text keeps QLabel from guessing that a string with angle brackets is rich text.
QLabel* caption(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(settingsStyle::caption());
  label->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(parent->palette())));
  return label;
}

}  // namespace

// Either callback may be empty; each is tested before it is called. The clock is kept by reference
// and must outlive the card.
RecognizedVoiceProfileEditor::RecognizedVoiceProfileEditor(
    RecognizedVoiceProfile profile, QList<TranscriptionLabSpeakerProfile> linkedSpeakerProfiles,
    std::function<void(RecognizedVoiceProfile)> onChange,
    std::function<void(TranscriptionLabSpeakerProfile)> onUnlinkSpeakerProfile, const Clock& clock, QWidget* parent)
    : RoundedPanel(
          12, [](const QPalette& palette) { return palette.color(QPalette::Button); },
          [](const QPalette& palette) { return palette.color(QPalette::Mid); }, parent),
      profile(std::move(profile)),
      linkedSpeakerProfiles(std::move(linkedSpeakerProfiles)),
      onChange(std::move(onChange)),
      onUnlinkSpeakerProfile(std::move(onUnlinkSpeakerProfile)),
      clock(clock) {
  // The parameter of the same name has been moved from by now, so the constructor body reads the
  // member through this->.
  setObjectName(this->profile.id.toString(QUuid::WithoutBraces));
  stack = new QVBoxLayout(this);
  stack->setContentsMargins(16, 16, 16, 16);
  stack->setSpacing(12);

  auto* nameRow = new QHBoxLayout();
  nameRow->setSpacing(12);
  nameField = new QLineEdit(this->profile.displayName, this);
  nameField->setPlaceholderText(QStringLiteral("Recognized voice name"));
  nameField->setAccessibleName(QStringLiteral("Recognized voice name"));
  // Return and leaving the field both end an edit.
  connect(nameField, &QLineEdit::editingFinished, this, &RecognizedVoiceProfileEditor::commitName);
  nameRow->addWidget(nameField, 1);
  isMeBox = new QCheckBox(QStringLiteral("This is me"), this);
  isMeBox->setAccessibleName(QStringLiteral("This is me"));
  // clicked fires for user action only, not for setChecked, so refresh can set the box without
  // sending an edit back out. The copy leaves the stored profile alone until setInputs brings the
  // accepted value.
  connect(isMeBox, &QCheckBox::clicked, this, [this](bool checked) {
    RecognizedVoiceProfile edited = this->profile;
    edited.isMe = checked;
    edited.updatedAt = this->clock.now();
    if (this->onChange) this->onChange(edited);
  });
  nameRow->addWidget(isMeBox, 0);
  stack->addLayout(nameRow);

  auto* facts = new QHBoxLayout();
  facts->setSpacing(12);
  updatedLabel = caption(this);
  matchesLabel = caption(this);
  linkedCountLabel = caption(this);
  facts->addWidget(updatedLabel);
  facts->addWidget(matchesLabel);
  facts->addWidget(linkedCountLabel);
  facts->addStretch(1);
  stack->addLayout(facts);

  disclosure = new QToolButton(this);
  disclosure->setText(QStringLiteral("Linked speaker prints"));
  disclosure->setAccessibleName(QStringLiteral("Linked speaker prints"));
  disclosure->setCheckable(true);
  disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure->setArrowType(Qt::RightArrow);
  disclosure->setAutoRaise(true);
  // A disclosure triangle, not a toggle button: no pressed look while open.
  disclosure->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 2px 0; }"));
  disclosure->setFont(settingsStyle::caption(QFont::Medium));
  connect(disclosure, &QToolButton::clicked, this, &RecognizedVoiceProfileEditor::setShowsLinkedSpeakerProfiles);
  stack->addWidget(disclosure, 0, Qt::AlignLeft);

  linkedList = new QWidget(this);
  auto* listStack = new QVBoxLayout(linkedList);
  listStack->setContentsMargins(0, 0, 0, 0);
  listStack->setSpacing(0);
  noLinksLabel = caption(linkedList);
  noLinksLabel->setText(QStringLiteral("No saved recording speaker prints are linked to this voice."));
  noLinksLabel->setWordWrap(true);
  noLinksLabel->setContentsMargins(0, 4, 0, 0);
  listStack->addWidget(noLinksLabel);
  linkedRowsLayout = new QVBoxLayout();
  linkedRowsLayout->setContentsMargins(0, 6, 0, 0);
  linkedRowsLayout->setSpacing(10);
  listStack->addLayout(linkedRowsLayout);
  // Starts closed, in step with the right arrow above and the initial false of
  // showsLinkedSpeakerProfiles.
  linkedList->setVisible(false);
  stack->addWidget(linkedList);

  // These come last because they write into widgets made above: rebuildEvidence finds its place by
  // the index of the disclosure, and rebuildLinkedRows fills linkedRowsLayout.
  refresh();
  rebuildEvidence();
  rebuildLinkedRows();
}

// The child widgets are deleted by the base class destructor, when the members of this class are
// already gone. A late editingFinished would then run commitName on a destroyed profile and
// callback.
RecognizedVoiceProfileEditor::~RecognizedVoiceProfileEditor() {
  // The field loses focus as the card goes: that is no edit to commit.
  disconnect(nameField, nullptr, this, nullptr);
}

void RecognizedVoiceProfileEditor::setInputs(RecognizedVoiceProfile newProfile,
                                             QList<TranscriptionLabSpeakerProfile> newLinked) {
  // All three comparisons must happen before the moves below, which overwrite the old values they
  // compare with.
  const bool nameChanged = newProfile.displayName != profile.displayName;
  const bool evidenceChanged = newProfile.evidenceTranscript != profile.evidenceTranscript;
  const bool linksChanged = newLinked != linkedSpeakerProfiles;
  profile = std::move(newProfile);
  linkedSpeakerProfiles = std::move(newLinked);
  // With "Ann" stored and "Anna" half typed, an update that only changes the mark or the links
  // leaves "Anna" in the field. Text that already matches is not set again, since setText would
  // move the cursor to the end.
  if (nameChanged && nameField->text() != profile.displayName) nameField->setText(profile.displayName);
  refresh();
  if (evidenceChanged) rebuildEvidence();
  if (linksChanged) rebuildLinkedRows();
}

// Leaving an untouched field sends nothing, because the draft equals the stored name. With "Ann"
// stored, a draft of "Bob " is sent as "Bob", and the field loses its trailing space when
// setInputs brings the new name back.
void RecognizedVoiceProfileEditor::commitName() {
  const QString draft = nameField->text();
  if (draft == profile.displayName) return;
  const QString trimmed = draft.trimmed();
  // A name of nothing but spaces counts as empty: the stored name returns and no edit is sent.
  if (trimmed.isEmpty()) {
    nameField->setText(profile.displayName);
    return;
  }
  RecognizedVoiceProfile edited = profile;
  edited.displayName = trimmed;
  edited.updatedAt = clock.now();
  // Nothing may rely on the old profile after this call, as the callback can replace it through
  // setInputs.
  if (onChange) onChange(edited);
}

// Also works when called from code, so the button is brought in line as well. setChecked does not
// emit clicked, so this does not call itself again.
void RecognizedVoiceProfileEditor::setShowsLinkedSpeakerProfiles(bool shows) {
  showsLinkedSpeakerProfiles = shows;
  disclosure->setChecked(shows);
  disclosure->setArrowType(shows ? Qt::DownArrow : Qt::RightArrow);
  linkedList->setVisible(shows);
}

QString RecognizedVoiceProfileEditor::linkedCountText(qsizetype count) {
  if (count == 1) return QStringLiteral("1 linked speaker print");
  return QStringLiteral("%1 linked speaker prints").arg(count);
}

QString RecognizedVoiceProfileEditor::updatedText(const QDateTime& updatedAt) {
  return QStringLiteral("Updated ") + LocaleDates::mediumDateAndShortTime(updatedAt.toLocalTime());
}

void RecognizedVoiceProfileEditor::refresh() {
  // Always the stored value: a refused switch shows the old mark again.
  isMeBox->setChecked(profile.isMe);
  updatedLabel->setText(updatedText(profile.updatedAt));
  // The same word for every count, one included.
  matchesLabel->setText(QStringLiteral("%1 matches").arg(profile.updateCount));
  linkedCountLabel->setText(linkedCountText(linkedSpeakerProfiles.size()));
}

// The block is replaced as a whole. With empty evidence the old one is only retired, and the
// QPointer turns null by itself once the deletion has run.
void RecognizedVoiceProfileEditor::rebuildEvidence() {
  // Possibly inside a click on this card: old widgets go once that has returned.
  if (evidenceBlock) {
    // Hidden at once, because deletion waits for the event loop and the old block would otherwise
    // show beside the new one.
    evidenceBlock->hide();
    evidenceBlock->deleteLater();
  }
  if (profile.evidenceTranscript.isEmpty()) return;
  auto* block = new QWidget(this);
  auto* blockStack = new QVBoxLayout(block);
  blockStack->setContentsMargins(0, 0, 0, 0);
  blockStack->setSpacing(6);
  QLabel* title = caption(block);
  title->setFont(settingsStyle::caption(QFont::Medium));
  title->setText(QStringLiteral("Latest transcript evidence"));
  blockStack->addWidget(title);
  blockStack->addWidget(new ReadOnlyTextPane(profile.evidenceTranscript, 52, 110, false, block));
  // Under the facts row, above the disclosure.
  stack->insertWidget(stack->indexOf(disclosure), block);
  evidenceBlock = block;
}

void RecognizedVoiceProfileEditor::rebuildLinkedRows() {
  // Unlinking from a row can reload the voices and arrive here while that row's callback is still
  // running, so the row is hidden now and destroyed later.
  for (const QPointer<RecognizedVoiceLinkedSpeakerProfileRow>& row : linkedRows) {
    if (!row) continue;
    row->hide();
    row->deleteLater();
  }
  linkedRows.clear();
  noLinksLabel->setVisible(linkedSpeakerProfiles.isEmpty());
  for (const TranscriptionLabSpeakerProfile& print : std::as_const(linkedSpeakerProfiles)) {
    // The callback holds its own copy of the print, as linkedSpeakerProfiles may be replaced while
    // the row still exists.
    auto* row = new RecognizedVoiceLinkedSpeakerProfileRow(
        print,
        [this, print] {
          if (onUnlinkSpeakerProfile) onUnlinkSpeakerProfile(print);
        },
        linkedList);
    linkedRowsLayout->addWidget(row);
    linkedRows.emplace_back(row);
  }
}

}  // namespace wendril
