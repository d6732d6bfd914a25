/*
 * Shows the state of the models in the setup step: a row with subtitle, completion mark and
 * action, and below it a summary card. refresh reads the manager's state and the given rows and
 * brings both parts up to date; until its first call there is no card. Retry goes back to the
 * manager, and its outcome appears at a later refresh.
 */
#include "onboarding/SetupModelsBlock.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "onboarding/ActivitySpinner.h"
#include "onboarding/OnboardingModelSummary.h"
#include "onboarding/OnboardingStyle.h"
#include "onboarding/SetupRow.h"
#include "settings/ModelFailure.h"
#include "speech/ModelManager.h"

namespace wendril {

SetupModelsBlock::SetupModelsBlock(ModelManager& modelManager, QWidget* parent)
    : QWidget(parent), modelManager(modelManager) {
  stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  modelsRow = new SetupRow(QStringLiteral("brain"), QStringLiteral("AI Models"), this);
  stack->addWidget(modelsRow);
}

QString SetupModelsBlock::subtitle(const ModelManager& modelManager, const QList<RuntimeModelRow>& rows) {
  // An error goes before a running download, and a download before "Ready". The subtitle can
  // therefore report a download while refresh marks the row complete, which depends on the
  // manager's state alone.
  if (modelManager.state() == ModelManagerState::error) {
    // Worded from the error's source; the manager's own text goes to the debug log.
    const std::optional<SpeechModelDescriptor> entry = SpeechModelDescriptor::descriptor(modelManager.modelName());
    if (!modelManager.error() || !entry) return QStringLiteral("Download failed");
    return ModelFailure::fromSpeechModel(*modelManager.error()).sentence(entry->displayTitle());
  }
  if (const std::optional<QString> downloading = RuntimeModelRow::firstDownloadStatusText(rows)) return *downloading;
  if (modelManager.state() == ModelManagerState::ready) return QStringLiteral("Ready");
  return QStringLiteral("Waiting to download model");
}

void SetupModelsBlock::refresh(const QList<RuntimeModelRow>& rows) {
  const ModelManagerState state = modelManager.state();
  modelsRow->setSubtitle(subtitle(modelManager, rows), state == ModelManagerState::error);
  modelsRow->setComplete(state == ModelManagerState::ready);
  const ActionKind wanted = state == ModelManagerState::loading ? ActionKind::spinner
                            : state == ModelManagerState::error ? ActionKind::retry
                                                                : ActionKind::none;
  // The action is replaced only when its kind changes, so repeated refreshes keep the same spinner
  // or button instead of rebuilding it.
  if (wanted != shownAction) {
    shownAction = wanted;
    if (wanted == ActionKind::spinner) {
      modelsRow->setAction(new ActivitySpinner(16));
    } else if (wanted == ActionKind::retry) {
      QPushButton* button = onboardingStyle::smallProminentButton(QStringLiteral("Retry"), nullptr);
      connect(button, &QPushButton::clicked, this, &SetupModelsBlock::retry);
      modelsRow->setAction(button);
    } else {
      modelsRow->setAction(nullptr);
    }
  }

  auto* fresh = new OnboardingModelSummary(OnboardingModelSummary::speechModelRow(rows),
                                           OnboardingModelSummary::cleanupModelRow(rows), this);
  if (summaryView) {
    // replaceWidget hands back the old layout item, which the caller must delete. That does not
    // delete the widget inside it, so the old card is hidden and released separately.
    delete stack->replaceWidget(summaryView, fresh);
    summaryView->hide();
    summaryView->deleteLater();
  } else {
    stack->addWidget(fresh);
  }
  summaryView = fresh;
}

void SetupModelsBlock::retry() { modelManager.loadModel(); }

}  // namespace wendril
