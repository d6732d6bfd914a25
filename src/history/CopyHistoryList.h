#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

#include "core/Clock.h"
#include "history/CopyHistoryEntry.h"
#include "history/CopyHistoryRow.h"

namespace wendril {

// The scrolling list of copy-history rows. Only the rows in view exist as widgets, taken from
// a pool and bound to the entries that scroll into view, so a list of a thousand entries costs
// about as much to open as one of a dozen. A row keeps its expanded state while its entry
// stays listed; a collapsed row is as tall as any other.
class CopyHistoryList : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit CopyHistoryList(const Clock& clock, QWidget* parent = nullptr);

  // Run with the entry's id when its row's copy or delete button is clicked.
  std::function<void(const QUuid&)> onCopy;
  std::function<void(const QUuid&)> onDelete;

  // The entries to list, in order.
  void setEntries(QList<CopyHistoryEntry> entries);
  const QList<CopyHistoryEntry>& entries() const { return listed; }
  void setCopiedID(std::optional<QUuid> id);
  void setFilesMissingID(std::optional<QUuid> id);
  // Re-reads the ages of the rows in view.
  void refreshRelativeTimes();

  // The rows in view, top to bottom, and the row of one entry while it is in view.
  QList<CopyHistoryRow*> rows() const { return shownOrder; }
  CopyHistoryRow* row(const QUuid& id) const { return shown.value(id); }
  // Every row widget made so far, in view or waiting in the pool.
  int rowWidgetCount() const { return static_cast<int>(pool.size()); }
  // Scrolls so that the entry at `index` is in view.
  void scrollToIndex(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct CachedPreview {
    QString text;
    CopyHistoryRow::Preview preview;
  };
  const CopyHistoryRow::Preview& previewOf(const CopyHistoryEntry& entry);
  int heightOf(const CopyHistoryEntry& entry);
  CopyHistoryRow* makeRow();
  void relayout();

  const Clock& clock;
  QList<CopyHistoryEntry> listed;
  std::optional<QUuid> copied;
  std::optional<QUuid> filesMissing;
  QSet<QUuid> expandedIDs;
  QHash<QUuid, CachedPreview> previews;
  // Heights measured at `measuredWidth`: the collapsed row's, and each expanded row's.
  int measuredWidth = -1;
  int collapsedHeight = 0;
  QHash<QUuid, int> expandedHeights;
  std::vector<int> tops;
  CopyHistoryRow* measure = nullptr;
  QList<CopyHistoryRow*> pool;
  QHash<QUuid, CopyHistoryRow*> shown;
  QList<CopyHistoryRow*> shownOrder;
  bool relayingOut = false;
};

}  // namespace wendril
