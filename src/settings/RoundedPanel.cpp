/*
 * Paints a rounded background and outline, leaving out either one whose colour function is empty.
 */
#include "settings/RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace wendril {

RoundedPanel::RoundedPanel(double radius, ColorForPalette fill, ColorForPalette stroke, QWidget* parent)
    : QWidget(parent), radius(radius), fill(std::move(fill)), stroke(std::move(stroke)) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the outline inside the widget: at width 100 the path starts at 0.5
  // and its stroke covers 0 to 1.
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(shape, radius, radius);
  if (fill) painter.fillPath(path, fill(palette()));
  if (stroke) {
    painter.setPen(QPen(stroke(palette()), 1.0));
    painter.drawPath(path);
  }
}

}  // namespace wendril
