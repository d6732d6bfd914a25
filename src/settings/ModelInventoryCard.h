#pragma once

#include <QList>
#include <functional>

#include "settings/ModelInventoryRow.h"
#include "settings/RoundedPanel.h"
#include "settings/RuntimeModelRow.h"

class QVBoxLayout;

namespace wendril {

// The list of every model with its size and state, and a download or remove control where
// one applies. It holds no model logic: the owner gives the rows and carries out the actions.
class ModelInventoryCard : public RoundedPanel {
 public:
  using RowAction = std::function<void(const RuntimeModelRow&)>;

  // `onRetry` runs again what failed for a row that shows a failure.
  ModelInventoryCard(RowAction onDelete, RowAction onDownload, RowAction onRetry = {}, QWidget* parent = nullptr);

  // Removal is offered for a model whose files are present and that is not the selected one.
  static bool offersRemoval(const RuntimeModelRow& row);
  // Download is offered for a model whose files are missing, selected or not, and whose last
  // attempt did not fail (that one is offered a retry).
  static bool offersDownload(const RuntimeModelRow& row);
  // Retry is offered for a model whose last download or load failed.
  static bool offersRetry(const RuntimeModelRow& row);

  // Shows `rows` in their order. A row view whose identity is unchanged is kept, with a
  // removal it shows; every other row gets a new view.
  void setRows(const QList<RuntimeModelRow>& rows);
  const QList<ModelInventoryRow*>& rowViews() const { return views; }

  const RowAction onDelete;
  const RowAction onDownload;
  const RowAction onRetry;
  // The delays of a removal run through this; tests run them by hand.
  Scheduler* scheduler = &Scheduler::main();

 private:
  QVBoxLayout* stack;
  QList<ModelInventoryRow*> views;
};

}  // namespace wendril
