/*
 * Paints a rounded key badge whose fill slides between two colours when the key is pressed or
 * released. setActive records the new state at once and lets the animation move blend towards it;
 * each step repaints, and fillColor turns blend into the colour to paint.
 */
#include "onboarding/KeyCap.h"

#include <QPainter>
#include <QPainterPath>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

namespace {

// Interpolates each channel linearly: t = 0 gives from, 1 gives to, and 0.5 the midpoint. The
// result is opaque, as alpha is not carried over.
QColor mix(const QColor& from, const QColor& to, double t) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                          from.greenF() + (to.greenF() - from.greenF()) * t,
                          from.blueF() + (to.blueF() - from.blueF()) * t);
}

}  // namespace

KeyCap::KeyCap(QString label, bool highlighted, bool isActive, QWidget* parent)
    : QWidget(parent), text(std::move(label)), highlighted(highlighted), active(isActive), blend(isActive ? 1 : 0) {
  setFont(style::systemFont(12, highlighted ? QFont::DemiBold : QFont::Normal));
  // Reads the member because label has already been moved into it.
  setAccessibleName(text);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  animation.setEasingCurve(QEasingCurve::InOutQuad);
  connect(&animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    blend = value.toDouble();
    update();
  });
}

QSize KeyCap::sizeHint() const {
  const QFontMetrics metrics(font());
  // Leaves 12 pixels on either side of the text and 8 above and below.
  return QSize(metrics.horizontalAdvance(text) + 24, metrics.height() + 16);
}

void KeyCap::setActive(bool value) {
  if (value == active) return;
  active = value;
  animation.stop();
  // A duration of zero or less jumps straight to the end state.
  if (animationDuration <= 0) {
    blend = active ? 1 : 0;
    update();
    return;
  }
  animation.setDuration(animationDuration);
  // Starting from the current blend avoids a jump when the key changes mid-way: released at 0.4,
  // the colour runs from 0.4 back to 0.
  animation.setStartValue(blend);
  animation.setEndValue(active ? 1.0 : 0.0);
  animation.start();
}

QColor KeyCap::fillColor() const {
  // Without the highlight, blend has no effect on the colour, though setActive still updates it.
  if (!highlighted) return style::controlBackground();
  return mix(style::orange(), style::red(), blend);
}

void KeyCap::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fillColor());
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
  painter.setPen(highlighted ? QColor(Qt::white) : style::secondary());
  painter.drawText(rect(), Qt::AlignCenter, text);
}

}  // namespace wendril
