#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "history/CopyHistoryFilter.h"

namespace wendril {

class CopyHistoryStore;
class CopyHistoryView;

// Owns the copy-history window: made on first show, then only hidden when closed, so its view
// keeps its search text and marks. Main thread only.
class CopyHistoryWindowController : public QObject {
  Q_OBJECT

 public:
  explicit CopyHistoryWindowController(QObject* parent = nullptr);
  ~CopyHistoryWindowController() override;

  // Shows the window over `store` (raising the existing one); the filter changes on the next
  // turn of the event loop.
  void showWindow(CopyHistoryStore& store, CopyHistoryFilter filter);

  QPointer<QWidget> window;
  CopyHistoryFilterState* filterState;
  QPointer<CopyHistoryStore> store;

  CopyHistoryView* view() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace wendril
