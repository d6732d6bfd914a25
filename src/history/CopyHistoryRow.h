#pragma once

#include <QWidget>
#include <functional>

#include "core/Clock.h"
#include "history/CopyHistoryEntry.h"

class QLabel;
class QPushButton;

namespace wendril {

class RowActionButton;

// One copy-history entry: its kind badge, its text (one line, or all of it when expanded), its
// age and, while the pointer is over the row or it was just copied, its buttons.
class CopyHistoryRow : public QWidget {
  Q_OBJECT

 public:
  CopyHistoryRow(CopyHistoryEntry entry, bool isCopied, std::function<void()> onCopy, std::function<void()> onDelete,
                 const Clock& clock = Clock::system(), QWidget* parent = nullptr);

  // Longer than 60 characters as people count them, or more than one line.
  static bool isExpandable(const QString& text);

  const CopyHistoryEntry& entry() const { return shownEntry; }
  bool isCopied() const { return copied; }
  void setCopied(bool isCopied);
  bool isExpanded() const { return expanded; }
  void setExpanded(bool isExpanded);
  bool isHovered() const { return hovered; }
  void setHovered(bool isHovered);
  // Shows on the row that copying back found none of its files.
  bool showsFilesMissing() const { return filesMissing; }
  void setFilesMissing(bool missing);
  // Re-reads the age against the clock.
  void refreshRelativeTime();

  // What the row shows of the text: the first line, elided to fit, or all of it.
  QString visibleText() const;
  // The buttons, absent while they are not shown.
  RowActionButton* expandButton() const;
  RowActionButton* copyButton() const;
  RowActionButton* deleteButton() const;
  QPushButton* showLessButton() const { return showLess; }
  // The space kept for the buttons (100 for an expandable row, 66 otherwise).
  int actionsWidth() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateActions();

  CopyHistoryEntry shownEntry;
  bool copied;
  bool expanded = false;
  bool hovered = false;
  bool filesMissing = false;
  const bool expandable;
  std::function<void()> onCopy;
  std::function<void()> onDelete;
  const Clock& clock;

  class RowText;
  RowText* textView;
  QLabel* timeLabel;
  QLabel* missingLabel;
  QPushButton* showLess;
  QWidget* actions;
  RowActionButton* expandAction = nullptr;
  RowActionButton* copyAction;
  RowActionButton* deleteAction;
};

}  // namespace wendril
