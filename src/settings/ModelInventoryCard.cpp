/*
 * Keeps a column of row views in step with a list of model rows. setRows() matches the old views
 * to the new rows by ModelInventoryRow::identity(), reuses the matches, builds views for the rest
 * and retires what is left over. The offers functions decide which actions a new view receives,
 * and an empty action means that the view shows no such control.
 */
#include "settings/ModelInventoryCard.h"

#include <QPalette>
#include <QVBoxLayout>
#include <map>

namespace wendril {

ModelInventoryCard::ModelInventoryCard(RowAction onDelete, RowAction onDownload, RowAction onRetry, QWidget* parent)
    : RoundedPanel(
          10, [](const QPalette& palette) { return palette.color(QPalette::Base); },
          [](const QPalette&) { return QColor(Qt::transparent); }, parent),
      onDelete(std::move(onDelete)),
      onDownload(std::move(onDownload)),
      onRetry(std::move(onRetry)) {
  stack = new QVBoxLayout(this);
  stack->setContentsMargins(10, 10, 10, 10);
  stack->setSpacing(8);
}

bool ModelInventoryCard::offersRemoval(const RuntimeModelRow& row) {
  return row.status.state == RuntimeModelStatus::Case::loaded && !row.isSelected;
}

bool ModelInventoryCard::offersDownload(const RuntimeModelRow& row) {
  return row.status.state == RuntimeModelStatus::Case::notLoaded && !row.failure;
}

bool ModelInventoryCard::offersRetry(const RuntimeModelRow& row) {
  // A row that is loading or downloading gets no retry even if it carries a failure, as an attempt
  // is already under way.
  return row.failure && (row.status.state == RuntimeModelStatus::Case::notLoaded ||
                         row.status.state == RuntimeModelStatus::Case::loaded);
}

void ModelInventoryCard::setRows(const QList<RuntimeModelRow>& rows) {
  std::map<QString, ModelInventoryRow*> kept;
  for (ModelInventoryRow* view : views) {
    // The views leave the layout first so that they can be added back in the order of the new
    // rows.
    stack->removeWidget(view);
    kept.emplace(ModelInventoryRow::identity(view->row), view);
  }
  views.clear();
  for (const RuntimeModelRow& row : rows) {
    const QString identity = ModelInventoryRow::identity(row);
    if (auto found = kept.find(identity); found != kept.end()) {
      views.append(found->second);
      // What remains in the map after this loop is the set of views to retire.
      kept.erase(found);
    } else {
      ModelInventoryRow::Action remove;
      // The row is captured by value, so the action still works after the caller's list is gone.
      if (onDelete && offersRemoval(row)) remove = [this, row] { onDelete(row); };
      ModelInventoryRow::Action download;
      if (onDownload && offersDownload(row)) download = [this, row] { onDownload(row); };
      ModelInventoryRow::Action retry;
      if (onRetry && offersRetry(row)) retry = [this, row] { onRetry(row); };
      auto* view =
          new ModelInventoryRow(row, std::move(remove), std::move(download), std::move(retry), scheduler, this);
      views.append(view);
    }
  }
  for (ModelInventoryRow* view : views) {
    stack->addWidget(view);
    view->show();
  }
  // A retired view may be the one running a removal right now.
  for (auto& [identity, view] : kept) {
    view->hide();
    view->deleteLater();
  }
}

}  // namespace wendril
