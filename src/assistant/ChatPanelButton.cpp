/*
 * A button whose label is made of child widgets placed in its row; painting adds only the rounded
 * frame behind them. setFrame() stores the frame and asks for a repaint. The size hint follows the
 * row's content, and the fixed size policy makes layouts keep to it.
 */
#include "assistant/ChatPanelButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace wendril {

ChatPanelButton::ChatPanelButton(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), content(new QHBoxLayout(this)) {
  content->setContentsMargins(0, 0, 0, 0);
  content->setSpacing(4);
  setAccessibleName(accessibleName);
  setCursor(Qt::PointingHandCursor);
  // Without a focus policy a click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChatPanelButton::setFrame(const QColor& newFill, const QColor& newOutline, qreal newOutlineWidth,
                               qreal newRadius) {
  fill = newFill;
  outline = newOutline;
  outlineWidth = newOutlineWidth;
  radius = newRadius;
  update();
}

QSize ChatPanelButton::sizeHint() const { return content->sizeHint(); }

void ChatPanelButton::paintEvent(QPaintEvent*) {
  if (fill.alpha() == 0 && (outline.alpha() == 0 || outlineWidth <= 0)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so the shape shrinks by half the outline: a width of 2 insets it
  // by 1 and keeps the stroke inside the widget.
  const qreal inset = outlineWidth / 2;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius, radius);
  painter.fillPath(shape, fill);
  if (outline.alpha() > 0 && outlineWidth > 0) painter.strokePath(shape, QPen(outline, outlineWidth));
}

}  // namespace wendril
