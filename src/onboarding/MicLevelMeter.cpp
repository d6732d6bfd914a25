/*
 * Shows a monitor's level as a bar that glides between readings. Each levelChanged signal reaches
 * follow, which aims the animation at the new level; the animation writes drawnLevel and repaints
 * the bar. LevelBar holds no level itself and reads shownLevel from the meter when it paints.
 * Length and colour therefore both follow the animated value, not the latest reading.
 */
#include "onboarding/MicLevelMeter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "onboarding/MicLevelMonitor.h"
#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

namespace {

// Paints the track and the filled part over it. It keeps a reference to the meter, which is also
// its parent and so owns it.
class LevelBar final : public QWidget {
 public:
  LevelBar(const MicLevelMeter& meter, QWidget* parent) : QWidget(parent), meter(meter) {
    setFixedHeight(8);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    painter.setBrush(style::quaternary());
    painter.drawRoundedRect(track, 3, 3);
    const double level = std::clamp(meter.shownLevel(), 0.0, 1.0);
    // At zero only the empty track remains.
    if (level <= 0) return;
    painter.setBrush(MicLevelMeter::fillColor(static_cast<float>(level)));
    // A level of 0.25 on a track 200 pixels wide fills 50 pixels.
    painter.drawRoundedRect(QRectF(0, 0, track.width() * level, track.height()), 3, 3);
  }

 private:
  const MicLevelMeter& meter;
};

}  // namespace

MicLevelMeter::MicLevelMeter(MicLevelMonitor& monitor, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* icon = new QLabel(this);
  icon->setPixmap(style::symbol(QStringLiteral("mic.fill"), 12, style::secondary()));
  row->addWidget(icon, 0, Qt::AlignVCenter);
  // Passing *this during construction works because LevelBar only stores the reference and reads
  // it later, when painting.
  barWidget = new LevelBar(*this, this);
  barWidget->setAccessibleName(QStringLiteral("Microphone level"));
  row->addWidget(barWidget, 1, Qt::AlignVCenter);
  row->addWidget(style::label(QStringLiteral("Sound check"), style::TextStyle::caption2, style::secondary(), this), 0,
                 Qt::AlignVCenter);

  animation.setEasingCurve(QEasingCurve::OutQuad);
  connect(&animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    drawnLevel = value.toDouble();
    barWidget->update();
  });
  // With this as the context object, Qt drops the connection when either the meter or the monitor
  // is destroyed, so the captured references are not used after that.
  connect(&monitor, &MicLevelMonitor::levelChanged, this, [this, &monitor] { follow(monitor.level()); });
  // Picks up a level the monitor already has, without waiting for the next signal.
  follow(monitor.level());
}

// Both comparisons are strict, so exactly 0.3f is still green and exactly 0.7f still orange.
QColor MicLevelMeter::fillColor(float level) {
  if (level > 0.7f) return style::red();
  if (level > 0.3f) return style::orange();
  return style::green();
}

void MicLevelMeter::follow(float level) {
  // The monitor signals even when its level is unchanged; a bar already resting at that level
  // needs no new animation.
  if (level == targetLevel && animation.state() == QAbstractAnimation::Stopped && drawnLevel == level) return;
  targetLevel = level;
  animation.stop();
  if (animationDuration <= 0) {
    drawnLevel = level;
    barWidget->update();
    return;
  }
  animation.setDuration(animationDuration);
  // Starting from the drawn level keeps the bar continuous when a reading arrives before the last
  // animation has ended.
  animation.setStartValue(drawnLevel);
  animation.setEndValue(double(level));
  animation.start();
}

}  // namespace wendril
