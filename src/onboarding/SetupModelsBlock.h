#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "settings/RuntimeModelRow.h"

class QVBoxLayout;

namespace wendril {

class ModelManager;
class OnboardingModelSummary;
class SetupRow;

// The last block of the setup step: the "AI Models" row with the speech model's progress and a
// "Retry" after a failure, and the summary of the speech and cleanup models. It holds no state:
// `refresh` redraws it from the managers.
class SetupModelsBlock : public QWidget {
  Q_OBJECT

 public:
  explicit SetupModelsBlock(ModelManager& modelManager, QWidget* parent = nullptr);

  // Redraws from the speech model manager and the given rows.
  void refresh(const QList<RuntimeModelRow>& rows);

  // The row's subtitle: the failure (worded for people from its error), the download in
  // progress, "Ready", or "Waiting to download model".
  static QString subtitle(const ModelManager& modelManager, const QList<RuntimeModelRow>& rows);

  SetupRow* row() const { return modelsRow; }
  OnboardingModelSummary* summary() const { return summaryView; }

 private:
  enum class ActionKind { none, spinner, retry };
  void retry();

  ModelManager& modelManager;
  SetupRow* modelsRow;
  OnboardingModelSummary* summaryView = nullptr;
  QVBoxLayout* stack;
  ActionKind shownAction = ActionKind::none;
};

}  // namespace wendril
