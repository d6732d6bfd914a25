/*
 * Chooses which two model rows the setup step shows and lays them out in a rounded card. The two
 * static pickers reduce the full list to at most one speech and one cleanup row; the caller passes
 * their results to the constructor, which copies name, size and status into row widgets. The card
 * has no update path, so new states need a new card.
 */
#include "onboarding/OnboardingModelSummary.h"

#include <QLabel>
#include <QVBoxLayout>

#include "onboarding/OnboardingModelRow.h"
#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

// There is no fallback here: with no speech row selected the result is absent and the card leaves
// that line out.
std::optional<RuntimeModelRow> OnboardingModelSummary::speechModelRow(const QList<RuntimeModelRow>& rows) {
  for (const RuntimeModelRow& row : rows) {
    if (!row.isCleanupRow() && row.isSelected) return row;
  }
  return std::nullopt;
}

// A selected row wins wherever it stands, so the loop can't stop at the first candidate. With A
// not loaded, B downloading and C loaded, none selected, the result is B; with C selected it is C;
// with all three not loaded it is A.
std::optional<RuntimeModelRow> OnboardingModelSummary::cleanupModelRow(const QList<RuntimeModelRow>& rows) {
  std::optional<RuntimeModelRow> present;
  std::optional<RuntimeModelRow> first;
  for (const RuntimeModelRow& row : rows) {
    if (!row.isCleanupRow()) continue;
    if (row.isSelected) return row;
    if (!present && row.status.state != RuntimeModelStatus::Case::notLoaded) present = row;
    if (!first) first = row;
  }
  return present ? present : first;
}

OnboardingModelSummary::OnboardingModelSummary(std::optional<RuntimeModelRow> speechModelRow,
                                               std::optional<RuntimeModelRow> cleanupModelRow, QWidget* parent)
    : QFrame(parent) {
  // The style sheet selects by this name, which keeps the background and radius off the child
  // labels.
  setObjectName(QStringLiteral("modelSummary"));
  setStyleSheet(
      QStringLiteral("#modelSummary { background: %1; border-radius: 10px; }").arg(style::controlBackground().name()));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(10, 10, 10, 10);
  stack->setSpacing(6);
  if (speechModelRow) {
    stack->addWidget(new OnboardingModelRow(QStringLiteral("Speech"), speechModelRow->name,
                                            speechModelRow->sizeDescription, speechModelRow->status, this));
  }
  if (cleanupModelRow) {
    stack->addWidget(new OnboardingModelRow(QStringLiteral("Cleanup"), cleanupModelRow->name,
                                            cleanupModelRow->sizeDescription, cleanupModelRow->status, this));
  }
  auto* note = style::label(QStringLiteral("You can change models later in Settings."), style::TextStyle::caption2,
                            style::tertiary(), this);
  stack->addSpacing(4);
  stack->addWidget(note);
}

}  // namespace wendril
