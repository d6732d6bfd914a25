/*
 * Lays items out from left to right and breaks to a new row when the width runs out. One pure
 * function, arrange, computes the positions and the total size; the size hint, the height for a
 * width and the actual placement all go through it with the same item sizes, so what the layout
 * asks for agrees with what it later does.
 */
#include "assistant/FlowLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace wendril {

FlowLayout::FlowLayout(qreal spacing, QWidget* parent) : QLayout(parent), gap(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns the items handed to addItem, so it deletes those still left.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

FlowLayout::Arrangement FlowLayout::arrange(qreal availableWidth, const QList<QSizeF>& sizes, qreal spacing) {
  Arrangement result;
  qreal x = 0, y = 0, rowHeight = 0, maxX = 0;
  for (const QSizeF& size : sizes) {
    // With width 100, spacing 10 and three items 40 wide, the first two go to 0 and 50. The third
    // would start at 100 and end at 140, so it opens a new row.
    if (x > 0 && x + size.width() > availableWidth) {
      y += rowHeight + spacing;
      rowHeight = 0;
      x = 0;
    }
    result.positions.append(QPointF(x, y));
    x += size.width() + spacing;
    maxX = std::max(maxX, x);
    rowHeight = std::max(rowHeight, size.height());
  }
  result.size = QSizeF(maxX, y + rowHeight);
  return result;
}

void FlowLayout::addItem(QLayoutItem* item) { items.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const { return index >= 0 && index < items.size() ? items[index] : nullptr; }

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items.size()) return nullptr;
  invalidate();
  return items.takeAt(index);
}

QList<QSizeF> FlowLayout::itemSizes() const {
  QList<QSizeF> sizes;
  // A hidden item keeps a zero-size entry, because setGeometry matches sizes and positions to
  // items by index. It still adds one spacing to its row.
  for (QLayoutItem* item : items) sizes.append(item->isEmpty() ? QSizeF(0, 0) : QSizeF(item->sizeHint()));
  return sizes;
}

QSize FlowLayout::sizeHint() const {
  const QSizeF size = arrange(unbounded, itemSizes(), gap).size;
  return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

// Width 0 forces the most wrapping, so this height is enough for a one-column arrangement.
QSize FlowLayout::minimumSize() const { return QSize(0, heightForWidth(0)); }

int FlowLayout::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(arrange(width, itemSizes(), gap).size.height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QList<QSizeF> sizes = itemSizes();
  const Arrangement arrangement = arrange(rect.width(), sizes, gap);
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QPointF at = rect.topLeft() + arrangement.positions[i];
    items[i]->setGeometry(QRect(at.toPoint(), sizes[i].toSize()));
  }
}

}  // namespace wendril
