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
// age and, while the pointer is over the row or it was just copied, its buttons. A list reuses
// one row for entry after entry as they scroll into view (`bind`).
class CopyHistoryRow : public QWidget {
  Q_OBJECT

 public:
  // What a row shows of a text, worked out once per entry and bounded, so that a text of many
  // megabytes costs no more to show than a short one.
  struct Preview {
    // The first line, cut long before any window is wide enough to show all of it.
    QString firstLine;
    // What the expanded row shows: the text, cut after `expandedCharacters` or `expandedLines`.
    QString expandedText;
    bool expandable = false;
  };
  static constexpr int firstLineCharacters = 1000;
  static constexpr int expandedCharacters = 5000;
  static constexpr int expandedLines = 300;

  CopyHistoryRow(CopyHistoryEntry entry, bool isCopied, std::function<void()> onCopy, std::function<void()> onDelete,
                 const Clock& clock = Clock::system(), QWidget* parent = nullptr);

  // Longer than 60 characters as people count them, or more than one line.
  static bool isExpandable(const QString& text);
  static Preview preview(const QString& text);

  // Shows another entry (or the same one afresh), with the list's marks for it; the hover goes
  // with a change of entry.
  void bind(const CopyHistoryEntry& entry, const Preview& preview, bool isCopied, bool isExpanded, bool filesMissing);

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

 signals:
  // The row was expanded or collapsed (not by `bind`).
  void expandedChanged(bool expanded);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateActions();

  CopyHistoryEntry shownEntry;
  Preview shownPreview;
  bool copied;
  bool expanded = false;
  bool hovered = false;
  bool filesMissing = false;
  std::function<void()> onCopy;
  std::function<void()> onDelete;
  const Clock& clock;

  class Badge;
  class RowText;
  Badge* badge;
  RowText* textView;
  QLabel* timeLabel;
  QLabel* typeLabel;
  QLabel* missingLabel;
  QPushButton* showLess;
  QWidget* actions;
  RowActionButton* expandAction;
  RowActionButton* copyAction;
  RowActionButton* deleteAction;
};

}  // namespace wendril
