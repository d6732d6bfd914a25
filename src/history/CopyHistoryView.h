#pragma once

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

#include "history/CopyHistoryEntry.h"

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;

namespace wendril {

class CopyHistoryFilterState;
class CopyHistoryList;
class CopyHistoryRow;
class CopyHistoryStore;
class GlassFilterChip;
class Scheduler;

// The copy history: a search field, a clear-all button, the filter chips with a count, and the
// matching entries newest first (or a word that there are none). Rows copy their entry back to
// the clipboard or delete it. Shown in its own window and in the settings.
class CopyHistoryView : public QWidget {
  Q_OBJECT

 public:
  CopyHistoryView(CopyHistoryStore& store, CopyHistoryFilterState& filterState, QWidget* parent = nullptr);
  // With the scheduler that runs the search debounce and the copied mark's reset.
  CopyHistoryView(CopyHistoryStore& store, CopyHistoryFilterState& filterState, Scheduler& scheduler,
                  QWidget* parent = nullptr);

  bool matchesFilter(const CopyHistoryEntry& entry) const;
  QList<CopyHistoryEntry> filteredEntries() const;
  // Puts the entry back on the clipboard: text, or the files that still exist (with the first
  // image among them). When no file is left the clipboard is kept and the row says so.
  void copyToPasteboard(const CopyHistoryEntry& entry);
  void deleteEntry(const CopyHistoryEntry& entry);
  void clearAll();
  // Asks "Clear all copy history?"; "Clear All" clears, "Cancel" does nothing.
  void confirmClearAll();

  QString searchText() const;
  void setSearchText(const QString& text);
  QString debouncedSearch() const { return debounced; }
  std::optional<QUuid> copiedID() const { return copied; }
  // The clear-all confirmation while it is shown.
  QMessageBox* clearConfirmation() const { return clearConfirm; }

  // The rows in view, in order, and the row of one entry while it is in view.
  QList<CopyHistoryRow*> rows() const;
  CopyHistoryRow* row(const QUuid& id) const;
  CopyHistoryList* listView() const { return list; }
  bool showsEmptyState() const;
  QString emptyStateText() const;
  QString emptyStateSymbol() const;
  QString countText() const;
  QLineEdit* searchField() const { return searchEdit; }
  QToolButton* searchClearButton() const { return searchClear; }
  QToolButton* clearAllButton() const { return clearAll_; }
  GlassFilterChip* chip(int index) const { return chips.value(index); }

  // How long the list waits for typing to pause, and how long marks stay on a row.
  double searchDebounceSeconds = 0.1;
  double copiedMarkSeconds = 1.5;
  double filesMissingMarkSeconds = 3.0;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void refreshList();
  void refreshHeader();
  void refreshEmptyState();
  void setCopiedID(std::optional<QUuid> id);
  void setFilesMissingID(std::optional<QUuid> id);
  bool writeFiles(const CopyHistoryEntry& entry);

  CopyHistoryStore& store;
  CopyHistoryFilterState& filterState;
  Scheduler& scheduler;
  QString debounced;
  std::optional<QUuid> copied;
  std::optional<QUuid> filesMissing;
  QPointer<QMessageBox> clearConfirm;

  QLineEdit* searchEdit = nullptr;
  QToolButton* searchClear = nullptr;
  QToolButton* clearAll_ = nullptr;
  QList<GlassFilterChip*> chips;
  QLabel* count = nullptr;
  QStackedWidget* content = nullptr;
  QLabel* emptySymbol = nullptr;
  QLabel* emptyText = nullptr;
  CopyHistoryList* list = nullptr;
};

}  // namespace wendril
