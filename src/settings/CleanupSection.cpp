#include "settings/CleanupSection.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/PermissionChecker.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleanupManager.h"
#include "settings/BorderedTextEditor.h"
#include "settings/CorrectionsEditor.h"
#include "settings/ModelFailure.h"
#include "settings/ScreenRecordingRecoveryView.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsView.h"

namespace wendril {

namespace {

using settingsStyle::toggle;

}  // namespace

CleanupSection::CleanupSection(SettingsView& view, QWidget* parent)
    : QWidget(parent), openScreenCaptureSettings(&PermissionChecker::openScreenRecordingSettings), view(view) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(24);
  stack->addWidget(cleanupCard());
  stack->addWidget(promptCard());
  stack->addWidget(hintsCard());
  stack->addWidget(contextCard());

  AppState& state = view.appState;
  connect(&state, &AppState::changed, this, &CleanupSection::refresh);
  connect(&state, &AppState::cleanupEnabledChanged, this, &CleanupSection::refresh);
  connect(&state, &AppState::frontmostWindowContextEnabledChanged, this, &CleanupSection::refresh);
  connect(&state, &AppState::postPasteLearningEnabledChanged, this, &CleanupSection::refresh);
  connect(&view, &SettingsView::stateChanged, this, &CleanupSection::refresh);
  connect(state.textCleanupManager.get(), &TextCleanupManager::stateChanged, this, &CleanupSection::refresh);
  connect(state.textCleanupManager.get(), &TextCleanupManager::errorMessageChanged, this, &CleanupSection::refresh);
  connect(state.textCleanupManager.get(), &TextCleanupManager::lastFailureChanged, this, &CleanupSection::refresh);
  connect(&state, &AppState::cleanupPromptChanged, this, &CleanupSection::refreshTexts);
  CorrectionStore& store = *state.correctionStore;
  connect(&store, &CorrectionStore::preferredTranscriptionsDraftChanged, this, &CleanupSection::refreshTexts);
  connect(&store, &CorrectionStore::commonlyMisheardDraftChanged, this, &CleanupSection::refreshTexts);
  refresh();
  refreshTexts();
}

QWidget* CleanupSection::cleanupCard() {
  auto* card = new SettingsCard(QStringLiteral("Cleanup"), this);
  card->content()->setSpacing(16);
  AppState& state = view.appState;
  enableToggle = toggle(QStringLiteral("Enable cleanup"), card);
  connect(enableToggle, &QCheckBox::clicked, this, [&state](bool on) {
    // Stored first; the model follows in a task nobody waits for, and each such task reads
    // the setting again when it ends, so the last click decides.
    state.setCleanupEnabled(on);
    state.applyCleanupBackendSettings();
  });
  card->addContent(enableToggle);
  modelError = settingsStyle::wrappedLabel(QString(), settingsStyle::caption(), settingsStyle::red(), card);
  modelError->setObjectName(QStringLiteral("cleanupModelError"));
  card->addContent(modelError);
  card->addContent(settingsStyle::wrappedLabel(enableExplanation, settingsStyle::caption(),
                                               settingsStyle::secondary(palette()), card));
  return card;
}

QWidget* CleanupSection::promptCard() {
  auto* card = new SettingsCard(QStringLiteral("Cleanup prompt"), this);
  card->content()->setSpacing(10);
  AppState& state = view.appState;
  card->addContent(settingsStyle::wrappedLabel(promptExplanation, settingsStyle::callout(),
                                               settingsStyle::secondary(palette()), card));
  promptEditor = new BorderedTextEditor(state.cleanupPrompt(), 140, 260, false, card);
  promptEditor->setAccessibleName(QStringLiteral("Cleanup prompt"));
  connect(promptEditor, &BorderedTextEditor::textChanged, this, [this, &state](const QString& text) {
    if (!showingStoredTexts) state.setCleanupPrompt(text);
  });
  card->addContent(promptEditor);
  auto* row = new QWidget(card);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->addStretch(1);
  resetButton = new QPushButton(QStringLiteral("Reset to Default"), row);
  resetButton->setAccessibleName(QStringLiteral("Reset to Default"));
  connect(resetButton, &QPushButton::clicked, this, [&state] { state.setCleanupPrompt(state.builtInCleanupPrompt); });
  rowLayout->addWidget(resetButton);
  card->addContent(row);
  return card;
}

QWidget* CleanupSection::hintsCard() {
  auto* card = new SettingsCard(QStringLiteral("Correction hints"), this);
  card->content()->setSpacing(20);
  CorrectionStore& store = *view.appState.correctionStore;
  preferredEditor =
      new CorrectionsEditor(QStringLiteral("Preferred transcriptions"), store.preferredTranscriptionsDraft(),
                            QStringLiteral("One preferred word or phrase per line"), card);
  connect(preferredEditor->editor(), &BorderedTextEditor::textChanged, this, [this, &store](const QString& text) {
    if (!showingStoredTexts) store.editPreferredTranscriptionsDraft(text);
  });
  card->addContent(preferredEditor);
  auto* divider = new QFrame(card);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setStyleSheet(settingsStyle::colorRule(settingsStyle::primary(palette(), 0.12)));
  card->addContent(divider);
  misheardEditor = new CorrectionsEditor(QStringLiteral("Commonly misheard"), store.commonlyMisheardDraft(),
                                         QStringLiteral("One likely phrase pair per line using probably wrong -> "
                                                        "probably right"),
                                         card);
  connect(misheardEditor->editor(), &BorderedTextEditor::textChanged, this, [this, &store](const QString& text) {
    if (!showingStoredTexts) store.editCommonlyMisheardDraft(text);
  });
  card->addContent(misheardEditor);
  card->addContent(settingsStyle::wrappedLabel(hintsExplanation, settingsStyle::caption(),
                                               settingsStyle::secondary(palette()), card));
  return card;
}

QWidget* CleanupSection::contextCard() {
  auto* card = new SettingsCard(QStringLiteral("Context"), this);
  card->content()->setSpacing(16);
  AppState& state = view.appState;
  windowContextToggle = toggle(QStringLiteral("Use frontmost window OCR context"), card);
  connect(windowContextToggle, &QCheckBox::clicked, this,
          [&state](bool on) { state.setFrontmostWindowContextEnabled(on); });
  card->addContent(windowContextToggle);
  windowContextRecovery = new ScreenRecordingRecoveryView([this] { openScreenRecordingSettings(); }, card);
  card->addContent(windowContextRecovery);
  learningToggle = toggle(QStringLiteral("Learn from manual corrections after paste"), card);
  connect(learningToggle, &QCheckBox::clicked, this, [&state](bool on) { state.setPostPasteLearningEnabled(on); });
  card->addContent(learningToggle);
  learningRecovery = new ScreenRecordingRecoveryView([this] { openScreenRecordingSettings(); }, card);
  card->addContent(learningRecovery);
  card->addContent(settingsStyle::wrappedLabel(contextExplanation, settingsStyle::caption(),
                                               settingsStyle::secondary(palette()), card));
  return card;
}

void CleanupSection::openScreenRecordingSettings() {
  if (requestScreenCapture) requestScreenCapture();
  if (openScreenCaptureSettings) openScreenCaptureSettings();
  const SettingsEnvironment& environment = view.environment;
  view.hasScreenRecordingPermission =
      environment.screenRecordingPreflight ? environment.screenRecordingPreflight() : true;
  refresh();
}

void CleanupSection::refresh() {
  AppState& state = view.appState;
  const bool enabled = state.cleanupEnabled();
  enableToggle->setChecked(enabled);
  const TextCleanupManager& cleanup = *state.textCleanupManager;
  const bool failed = enabled && cleanup.state().state == CleanupModelState::Case::error;
  // The failed download or load of the model in use, worded from its error; the manager's
  // own text for everything else (the user's file missing, for one).
  const std::optional<CleanupModelFailure>& failure = cleanup.lastFailure();
  if (failure && failure->kind == cleanup.selectedCleanupModelKind() &&
      failure->kind != LocalCleanupModelKind::custom) {
    modelError->setText(
        ModelFailure::fromCleanupModel(*failure).sentence(cleanup.descriptor(failure->kind).displayName));
  } else {
    modelError->setText(cleanup.errorMessage().value_or(modelErrorFallback));
  }
  modelError->setVisible(failed);

  windowContextToggle->setChecked(state.frontmostWindowContextEnabled());
  learningToggle->setChecked(state.postPasteLearningEnabled());
  const bool captureMissing = !view.hasScreenRecordingPermission;
  windowContextRecovery->setVisible(state.frontmostWindowContextEnabled() && captureMissing);
  learningRecovery->setVisible(state.postPasteLearningEnabled() && captureMissing);
}

void CleanupSection::refreshTexts() {
  AppState& state = view.appState;
  const CorrectionStore& store = *state.correctionStore;
  showingStoredTexts = true;
  // Only a text that differs is given back, so the caret stays where the user types.
  if (promptEditor->text() != state.cleanupPrompt()) promptEditor->setText(state.cleanupPrompt());
  if (preferredEditor->editor()->text() != store.preferredTranscriptionsDraft()) {
    preferredEditor->editor()->setText(store.preferredTranscriptionsDraft());
  }
  if (misheardEditor->editor()->text() != store.commonlyMisheardDraft()) {
    misheardEditor->editor()->setText(store.commonlyMisheardDraft());
  }
  showingStoredTexts = false;
}

}  // namespace wendril
