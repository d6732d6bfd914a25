/*
 * Draws a capsule-shaped filter button in the palette's colours. The selection is set from outside
 * through setSelected(), which asks for layout and repaint only on a real change; a click alone
 * does not alter it. paintEvent() picks fill, outline, font weight and text colour from that one
 * flag.
 */
#include "history/GlassFilterChip.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "history/HistoryStyle.h"

namespace wendril {

GlassFilterChip::GlassFilterChip(const QString& label, bool isSelected, QWidget* parent)
    : QAbstractButton(parent), selected(isSelected) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
}

void GlassFilterChip::setSelected(bool isSelected) {
  if (selected == isSelected) return;
  selected = isSelected;
  updateGeometry();
  update();
}

QFont GlassFilterChip::labelFont() const { return historyStyle::font(12, selected ? QFont::DemiBold : QFont::Normal); }

QSize GlassFilterChip::sizeHint() const {
  // Measured in the bold face, so a chip keeps its width when it is selected.
  const QFontMetrics metrics(historyStyle::font(12, QFont::DemiBold));
  // The label gets 13 pixels left and right and 5 above and below: text 40 wide and 15 high asks
  // for 66 by 25.
  return {metrics.horizontalAdvance(text()) + 2 * 13, metrics.height() + 2 * 5};
}

void GlassFilterChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the 1-pixel outline on whole pixels, so the selected chip's
  // border is not cut off at the widget's edge.
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath capsule;
  capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
  if (selected) {
    painter.fillPath(capsule, historyStyle::material(palette()));
    painter.fillPath(capsule, historyStyle::primary(palette(), 0.05));
    painter.setPen(QPen(historyStyle::primary(palette(), 0.12), 1));
    painter.drawPath(capsule);
  }
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.drawPath(capsule);
  }
  painter.setFont(labelFont());
  painter.setPen(selected ? historyStyle::primary(palette()) : historyStyle::secondary(palette()));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace wendril
