/*
 * Lays entries out by height and places row widgets only over the stretch in view. New entries, a
 * resize, a scroll and a row's expanding all lead to relayout(), which adds the heights up into
 * tops, sets the scroll range and hands pooled rows to the entries at the scroll offset. Heights
 * come from one hidden row bound to the entry being measured. What must outlast a row's binding
 * (copied, files missing, expanded) is kept here by entry id and passed on at bind().
 */
#include "history/CopyHistoryList.h"

#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <memory>

namespace wendril {

namespace {

// Cheap when both hold the same text, as a listed entry and its copy in the store do.
bool sameEntry(const CopyHistoryEntry& a, const CopyHistoryEntry& b) {
  // The cheap fields and the length go first, so characters are compared only for equal lengths in
  // different buffers.
  if (a.id != b.id || a.type != b.type || a.createdAt != b.createdAt || a.text.size() != b.text.size()) return false;
  return a.text.constData() == b.text.constData() || a.text == b.text;
}

// The height `row` wants at `width`. The row is never shown, so nothing lays it out again when
// it is bound to another entry: every layout's cached answer goes first.
int measuredHeight(CopyHistoryRow* row, int width) {
  std::function<void(QLayout*)> invalidate = [&](QLayout* layout) {
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
      if (QLayout* inner = layout->itemAt(i)->layout()) invalidate(inner);
    }
  };
  if (row->layout()) invalidate(row->layout());
  return row->heightForWidth(width);
}

}  // namespace

CopyHistoryList::CopyHistoryList(const Clock& clock, QWidget* parent) : QAbstractScrollArea(parent), clock(clock) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Rows take their colours from the window, as on any plain widget.
  viewport()->setBackgroundRole(QPalette::NoRole);
  viewport()->setAutoFillBackground(false);
}

void CopyHistoryList::setEntries(QList<CopyHistoryEntry> entries) {
  listed = std::move(entries);
  QSet<QUuid> ids;
  ids.reserve(listed.size());
  for (const CopyHistoryEntry& entry : std::as_const(listed)) ids.insert(entry.id);
  // A row that leaves the list starts afresh when it comes back.
  expandedIDs.removeIf([&](const QUuid& id) { return !ids.contains(id); });
  expandedHeights.removeIf([&](const auto& item) { return !ids.contains(item.key()); });
  previews.removeIf([&](const auto& item) { return !ids.contains(item.key()); });
  relayout();
  // relayout() leaves a row alone when its entry is unchanged, so its age is brought up to date
  // here.
  refreshRelativeTimes();
}

void CopyHistoryList::setCopiedID(std::optional<QUuid> id) {
  // Only rows in view are told. An entry out of view gets its mark from `copied` when relayout()
  // binds a row to it.
  const std::optional<QUuid> previous = std::exchange(copied, id);
  if (previous) {
    if (CopyHistoryRow* r = row(*previous)) r->setCopied(false);
  }
  if (id) {
    if (CopyHistoryRow* r = row(*id)) r->setCopied(true);
  }
}

void CopyHistoryList::setFilesMissingID(std::optional<QUuid> id) {
  const std::optional<QUuid> previous = std::exchange(filesMissing, id);
  if (previous) {
    if (CopyHistoryRow* r = row(*previous)) r->setFilesMissing(false);
  }
  if (id) {
    if (CopyHistoryRow* r = row(*id)) r->setFilesMissing(true);
  }
}

void CopyHistoryList::refreshRelativeTimes() {
  for (CopyHistoryRow* r : std::as_const(shownOrder)) r->refreshRelativeTime();
}

void CopyHistoryList::scrollToIndex(int index) {
  // `tops` is empty until the first layout. The scroll bar clamps the value, so an entry near the
  // end may come to stand below the top edge.
  if (index < 0 || index >= listed.size() || tops.size() <= size_t(index)) return;
  verticalScrollBar()->setValue(tops[size_t(index)]);
}

void CopyHistoryList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void CopyHistoryList::scrollContentsBy(int, int) { relayout(); }

const CopyHistoryRow::Preview& CopyHistoryList::previewOf(const CopyHistoryEntry& entry) {
  auto found = previews.find(entry.id);
  // The cached text shares the entry's buffer, which makes the usual check a pointer comparison,
  // and holding it keeps that address from being reused for another text. An equal text in another
  // buffer is previewed again.
  if (found == previews.end() || found->text.constData() != entry.text.constData() || found->text != entry.text) {
    found = previews.insert(entry.id, {entry.text, CopyHistoryRow::preview(entry.text)});
  }
  return found->preview;
}

int CopyHistoryList::heightOf(const CopyHistoryEntry& entry) {
  // Collapsed rows share one height, so a long list costs a measurement only for the expanded
  // ones.
  if (!expandedIDs.contains(entry.id)) return collapsedHeight;
  if (const auto found = expandedHeights.constFind(entry.id); found != expandedHeights.cend()) return *found;
  measure->bind(entry, previewOf(entry), false, true, false);
  const int height = std::max(collapsedHeight, measuredHeight(measure, measuredWidth));
  expandedHeights.insert(entry.id, height);
  return height;
}

CopyHistoryRow* CopyHistoryList::makeRow() {
  // The callbacks are needed before the row exists, so they reach it through a slot filled right
  // after. They ask for the entry's id at the click, because the row is bound to other entries
  // over time.
  auto slot = std::make_shared<CopyHistoryRow*>(nullptr);
  auto* made = new CopyHistoryRow(
      CopyHistoryEntry{}, false,
      [this, slot] {
        if (onCopy) onCopy((*slot)->entry().id);
      },
      [this, slot] {
        if (onDelete) onDelete((*slot)->entry().id);
      },
      clock, viewport());
  *slot = made;
  connect(made, &CopyHistoryRow::expandedChanged, this, [this, made](bool expanded) {
    const QUuid id = made->entry().id;
    if (expanded) {
      expandedIDs.insert(id);
    } else {
      expandedIDs.remove(id);
    }
    expandedHeights.remove(id);
    relayout();
  });
  pool.append(made);
  return made;
}

void CopyHistoryList::relayout() {
  // Setting the scroll range can scroll, which lays out again.
  if (relayingOut) return;
  relayingOut = true;
  const int width = viewport()->width();
  const int height = viewport()->height();
  if (!measure) {
    measure = new CopyHistoryRow(CopyHistoryEntry{}, false, {}, {}, clock, this);
    measure->hide();
  }
  // Heights hold for one width only. `measuredWidth` starts at -1, so the first layout measures as
  // well.
  if (width != measuredWidth) {
    measuredWidth = width;
    expandedHeights.clear();
    const CopyHistoryEntry sample{QUuid(), CopyHistoryEntryType::voice, QStringLiteral("x"), clock.now()};
    measure->bind(sample, CopyHistoryRow::preview(sample.text), false, false, false);
    collapsedHeight = std::max(1, measuredHeight(measure, width));
  }

  const qsizetype count = listed.size();
  // tops[i] is where entry i starts and the extra last element is the total: heights 40, 40 and
  // 100 give 0, 40, 80, 180, and a viewport 100 high scrolls from 0 to 80.
  tops.assign(size_t(count) + 1, 0);
  for (qsizetype i = 0; i < count; ++i) tops[size_t(i) + 1] = tops[size_t(i)] + heightOf(listed[i]);
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(20);
  bar->setPageStep(std::max(1, height));
  bar->setRange(0, std::max(0, tops.back() - height));
  // Read after setRange(), which may have pulled the value back for a shorter list.
  const int offset = bar->value();

  // The entries in view.
  std::vector<qsizetype> inView;
  if (height > 0 && width > 0) {
    // The last entry starting at or before the offset is the first in view. With those tops and
    // offset 40, the first later top is 80 at index 2, so the walk starts at 1 and takes entries 1
    // and 2, which start before 140.
    const auto firstAfter = std::upper_bound(tops.begin(), tops.begin() + count, offset);
    for (qsizetype i = std::max<qsizetype>(0, (firstAfter - tops.begin()) - 1);
         i < count && tops[size_t(i)] < offset + height; ++i) {
      inView.push_back(i);
    }
  }

  // A row already showing an entry keeps it, with its hover; the others come from the pool.
  QHash<QUuid, CopyHistoryRow*> previous = std::exchange(shown, {});
  QList<CopyHistoryRow*> order;
  // Rows that stay are claimed before any is handed out, or one could be given to another entry
  // while its own is still in view.
  for (const qsizetype i : inView) {
    const CopyHistoryEntry& entry = listed[i];
    if (CopyHistoryRow* kept = previous.take(entry.id)) {
      if (!sameEntry(kept->entry(), entry)) {
        kept->bind(entry, previewOf(entry), copied == entry.id, expandedIDs.contains(entry.id),
                   filesMissing == entry.id);
      }
      shown.insert(entry.id, kept);
    }
  }
  QList<CopyHistoryRow*> free;
  for (CopyHistoryRow* r : std::as_const(pool)) {
    // The pointer is compared too: a hidden row still holds its old entry, which another row may
    // be showing now.
    if (!shown.contains(r->entry().id) || shown.value(r->entry().id) != r) free.append(r);
  }
  for (const qsizetype i : inView) {
    const CopyHistoryEntry& entry = listed[i];
    CopyHistoryRow* r = shown.value(entry.id);
    if (!r) {
      r = free.isEmpty() ? makeRow() : free.takeFirst();
      r->bind(entry, previewOf(entry), copied == entry.id, expandedIDs.contains(entry.id), filesMissing == entry.id);
      shown.insert(entry.id, r);
    }
    r->setGeometry(0, tops[size_t(i)] - offset, width, tops[size_t(i) + 1] - tops[size_t(i)]);
    r->show();
    order.append(r);
  }
  for (CopyHistoryRow* r : std::as_const(free)) {
    r->hide();
    // The row may be bound to another entry next and must not bring its hover along.
    r->setHovered(false);
  }
  shownOrder = std::move(order);
  relayingOut = false;
}

}  // namespace wendril
