/*
 * Draws a key label inside a rounded capsule whose text, fill and outline share one colour, taken
 * from tintColor().
 */
#include "settings/KeyChip.h"

#include <QPainter>
#include <QPainterPath>

#include "settings/SettingsStyle.h"

namespace wendril {

KeyChip::KeyChip(const QString& label, std::optional<QColor> tint, QWidget* parent)
    : QLabel(label, parent), tint(std::move(tint)) {
  setFont(settingsStyle::caption(QFont::Medium));
  setContentsMargins(9, 4, 9, 4);
  setAlignment(Qt::AlignCenter);
  setStyleSheet(settingsStyle::colorRule(tintColor()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor KeyChip::tintColor() const { return tint ? *tint : settingsStyle::primary(palette()); }

void KeyChip::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset keeps the 1-pixel outline inside the widget, where its outer half would
    // otherwise be clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QColor fill = tintColor();
    QColor stroke = tintColor();
    fill.setAlphaF(tint ? 0.1 : 0.07);
    stroke.setAlphaF(tint ? 0.4 : 0.15);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(stroke, 1.0));
    painter.drawPath(shape);
  }
  // The text goes over the capsule. The block above has already ended its painter, since a widget
  // takes one active painter at a time.
  QLabel::paintEvent(event);
}

}  // namespace wendril
