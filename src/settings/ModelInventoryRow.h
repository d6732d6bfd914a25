#pragma once

#include <QWidget>
#include <functional>

#include "platform/Scheduler.h"
#include "settings/RuntimeModelRow.h"

class QAbstractButton;
class QLabel;

namespace wendril {

// One model of the inventory: its status glyph (a download button while the files are
// missing and a download is offered), name, "Selected" badge, status line and size, and a
// trash button when removal is offered. A model whose download or load failed says so in red
// and offers a "Retry" button. Pressing the trash button shows "Removing..." at
// once, runs the removal 0.1 s later and clears that state 0.5 s after the removal returned.
class ModelInventoryRow : public QWidget {
 public:
  using Action = std::function<void()>;
  ModelInventoryRow(RuntimeModelRow row, Action onDelete, Action onDownload, Action onRetry,
                    Scheduler* const& scheduler, QWidget* parent = nullptr);

  // The text a row view is known by: id, status (progress to two decimals), selection and a
  // failure. A row whose text changes is a new view, with its removal state forgotten.
  static QString identity(const RuntimeModelRow& row);
  // The status line under the name.
  static QString statusLine(const RuntimeModelStatus& status, bool isDeleting);
  static QString statusLine(const RuntimeModelRow& row, bool isDeleting);

  const RuntimeModelRow row;
  bool isDeleting = false;

  // The controls, for tests; absent when not shown.
  QAbstractButton* downloadButton = nullptr;
  QAbstractButton* removeButton = nullptr;
  QAbstractButton* retryButton = nullptr;
  QLabel* nameLabel = nullptr;
  QLabel* selectedBadge = nullptr;
  QLabel* statusLabel = nullptr;
  QLabel* sizeLabel = nullptr;
  QWidget* removalSpinner = nullptr;

  // Starts a removal, as the trash button does.
  void startRemoval();

 private:
  void build();

  Action onDelete;
  Action onDownload;
  Action onRetry;
  // The owner's scheduler, looked up when a delay starts.
  Scheduler* const& scheduler;
};

}  // namespace wendril
