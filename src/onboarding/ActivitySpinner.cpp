/*
 * Draws a full ring with a 100-degree arc over it, and advances the arc from a timer that runs
 * only between the show and hide events.
 */
#include "onboarding/ActivitySpinner.h"

#include <QPainter>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

ActivitySpinner::ActivitySpinner(int diameter, QWidget* parent) : QWidget(parent) {
  setFixedSize(diameter, diameter);
  setAccessibleName(QStringLiteral("In progress"));
  timer.setInterval(50);
  connect(&timer, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees, 50 ms apart, make one turn in about 600 ms.
    angle = (angle + 30) % 360;
    update();
  });
}

void ActivitySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal pen = std::max(1.5, width() / 7.0);
  const QRectF box = QRectF(rect()).adjusted(pen / 2 + 0.5, pen / 2 + 0.5, -pen / 2 - 0.5, -pen / 2 - 0.5);
  painter.setPen(QPen(onboardingStyle::quaternary(), pen));
  painter.drawEllipse(box);
  painter.setPen(QPen(onboardingStyle::secondary(), pen, Qt::SolidLine, Qt::RoundCap));
  // Angles are sixteenths of a degree, counterclockwise from 3 o'clock, so subtracting angle from
  // 90 turns the arc clockwise from the top.
  painter.drawArc(box, (90 - angle) * 16, -100 * 16);
}

void ActivitySpinner::showEvent(QShowEvent*) { timer.start(); }

void ActivitySpinner::hideEvent(QHideEvent*) { timer.stop(); }

}  // namespace wendril
