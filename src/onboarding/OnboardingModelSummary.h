#pragma once

#include <QFrame>
#include <QList>
#include <optional>

#include "settings/RuntimeModelRow.h"

namespace wendril {

// The speech model and one cleanup model with their states, under the "AI Models" row.
class OnboardingModelSummary : public QFrame {
  Q_OBJECT

 public:
  OnboardingModelSummary(std::optional<RuntimeModelRow> speechModelRow, std::optional<RuntimeModelRow> cleanupModelRow,
                         QWidget* parent = nullptr);

  // The selected speech model's row.
  static std::optional<RuntimeModelRow> speechModelRow(const QList<RuntimeModelRow>& rows);
  // The selected cleanup model's row; when no built-in one is selected (the user's own file),
  // the first whose files are present or on their way, else the first.
  static std::optional<RuntimeModelRow> cleanupModelRow(const QList<RuntimeModelRow>& rows);
};

}  // namespace wendril
