/*
 * Paints a fixed 28-pixel icon button whose look can change while it is on screen. setLook()
 * stores symbol and tint, uses the help text as both tooltip and accessible name, and schedules a
 * repaint; paintEvent() then asks HistorySymbols for the picture at the screen's current pixel
 * ratio.
 */
#include "history/RowActionButton.h"

#include <QPainter>
#include <QPainterPath>

#include "history/HistoryStyle.h"
#include "history/HistorySymbols.h"

namespace wendril {

RowActionButton::RowActionButton(const QString& icon, const QString& help, std::optional<QColor> tint, QWidget* parent)
    : QAbstractButton(parent) {
  setFixedSize(28, 28);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setLook(icon, help, tint);
}

void RowActionButton::setLook(const QString& icon, const QString& help, std::optional<QColor> tint) {
  iconName = icon;
  tintColor = tint;
  setToolTip(help);
  setAccessibleName(help);
  update();
}

void RowActionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 7, 7);
  painter.fillPath(shape, historyStyle::primary(palette(), isDown() ? 0.16 : 0.08));
  const QColor color = tintColor.value_or(historyStyle::secondary(palette()));
  const int size = 13;
  const QPixmap symbol = HistorySymbols::pixmap(iconName, color, size, devicePixelRatioF());
  // Integer division puts the symbol at (28 - 13) / 2 = 7, leaving 7 pixels before it and 8 after.
  painter.drawPixmap(QPoint((width() - size) / 2, (height() - size) / 2), symbol);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.drawPath(shape);
  }
}

}  // namespace wendril
