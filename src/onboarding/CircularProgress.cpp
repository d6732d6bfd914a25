/*
 * Paints a full ring and, over it, an orange arc whose length is the fraction clamped to 0..1 at
 * construction.
 */
#include "onboarding/CircularProgress.h"

#include <QPainter>
#include <algorithm>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

CircularProgress::CircularProgress(double progress, int diameter, QWidget* parent)
    : QWidget(parent), value(std::clamp(progress, 0.0, 1.0)) {
  setFixedSize(diameter, diameter);
  setAccessibleName(QStringLiteral("Download progress"));
}

void CircularProgress::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1.5, width() / 6.0);
  // The stroke is centred on the outline, so an inset of half the pen keeps its outer edge inside
  // the widget.
  const QRectF box = QRectF(rect()).adjusted(pen / 2 + 0.5, pen / 2 + 0.5, -pen / 2 - 0.5, -pen / 2 - 0.5);
  painter.setPen(QPen(onboardingStyle::quaternary(), pen));
  painter.drawEllipse(box);
  painter.setPen(QPen(onboardingStyle::orange(), pen, Qt::SolidLine, Qt::FlatCap));
  // A value of 0.25 gives a span of -1440 sixteenths, a quarter turn clockwise.
  painter.drawArc(box, 90 * 16, -int(value * 360 * 16));
}

}  // namespace wendril
