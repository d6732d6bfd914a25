/*
 * Paints the small status glyphs of a model row: a cloud, a spinning arc, a check mark or a
 * progress pie. ModelInventoryStatusIndicator picks the glyph by state while painting, except for
 * a download, which it leaves to a PieProgressIndicator child made in its constructor. Both
 * classes animate by a timer that advances an angle and requests a repaint, and the paint code
 * reads that angle. The timers start on show and stop on hide, so a hidden glyph costs no
 * repaints.
 */
#include "settings/ModelInventoryStatusIndicator.h"

#include <QIcon>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

constexpr int kSide = 14;
constexpr int kFrameMs = 33;

// A cloud with an arrow pointing down into it, in the secondary colour.
void drawDownloadCloud(QPainter& painter, const QRectF& box, const QColor& color) {
  const QIcon themed = QIcon::fromTheme(QStringLiteral("cloud-download"));
  if (!themed.isNull()) {
    themed.paint(&painter, box.toAlignedRect());
    return;
  }
  // The points below are fractions of the box width, so the drawing scales with a square box.
  const double s = box.width();
  painter.save();
  painter.translate(box.topLeft());
  QPen pen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  QPainterPath cloud;
  cloud.moveTo(s * 0.3, s * 0.72);
  // Negative sweeps run clockwise. The left lobe goes from its bottom (270) to its top (270 - 180
  // = 90), and the middle and right lobes follow. The outline stays open at the base between 0.3
  // and 0.7, where the arrow passes through.
  cloud.arcTo(QRectF(s * 0.04, s * 0.36, s * 0.36, s * 0.36), 270, -180);
  cloud.arcTo(QRectF(s * 0.24, s * 0.14, s * 0.46, s * 0.46), 160, -150);
  cloud.arcTo(QRectF(s * 0.6, s * 0.36, s * 0.36, s * 0.36), 90, -180);
  cloud.lineTo(s * 0.7, s * 0.72);
  painter.drawPath(cloud);
  painter.drawLine(QPointF(s * 0.5, s * 0.42), QPointF(s * 0.5, s * 0.92));
  painter.drawLine(QPointF(s * 0.36, s * 0.78), QPointF(s * 0.5, s * 0.92));
  painter.drawLine(QPointF(s * 0.64, s * 0.78), QPointF(s * 0.5, s * 0.92));
  painter.restore();
}

void drawSpinner(QPainter& painter, const QRectF& box, const QColor& color, int angle) {
  QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // drawArc() counts in sixteenths of a degree, so this is a three-quarter ring. The start angle
  // is negated because positive angles run counter-clockwise, and the spinner should turn
  // clockwise as the angle grows.
  painter.drawArc(box.adjusted(1.5, 1.5, -1.5, -1.5), -angle * 16, 270 * 16);
}

}  // namespace

ModelInventoryStatusIndicator::ModelInventoryStatusIndicator(RuntimeModelStatus status, QWidget* parent)
    : QWidget(parent), status(status) {
  setFixedSize(kSide, kSide);
  spin.setInterval(kFrameMs);
  connect(&spin, &QTimer::timeout, this, [this] {
    // 30 steps of 12 degrees at 33 ms each make one turn in 990 ms.
    spinAngle = (spinAngle + 12) % 360;
    update();
  });
  if (status.state == RuntimeModelStatus::Case::downloading) {
    // The child receives the progress once, here; the indicator has no way to update it later.
    auto* pie = new PieProgressIndicator(status.progress, this);
    pie->setGeometry(0, 0, kSide, kSide);
  }
  switch (status.state) {
    case RuntimeModelStatus::Case::notLoaded:
      setAccessibleName(QStringLiteral("Not loaded"));
      break;
    case RuntimeModelStatus::Case::loading:
      setAccessibleName(QStringLiteral("Loading"));
      break;
    case RuntimeModelStatus::Case::loaded:
      setAccessibleName(QStringLiteral("Loaded"));
      break;
    case RuntimeModelStatus::Case::downloading:
      setAccessibleName(QStringLiteral("Downloading"));
      break;
  }
}

void ModelInventoryStatusIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0.5, 0.5, kSide - 1, kSide - 1);
  switch (status.state) {
    case RuntimeModelStatus::Case::notLoaded:
      drawDownloadCloud(painter, box, settingsStyle::secondary(palette()));
      break;
    case RuntimeModelStatus::Case::loading:
      drawSpinner(painter, box, settingsStyle::secondary(palette()), spinAngle);
      break;
    case RuntimeModelStatus::Case::loaded:
      settingsStyle::checkCircleIcon(kSide - 1).paint(&painter, box.toAlignedRect());
      break;
    case RuntimeModelStatus::Case::downloading:
      break;  // the pie child draws it
  }
}

void ModelInventoryStatusIndicator::showEvent(QShowEvent*) {
  if (status.state == RuntimeModelStatus::Case::loading) spin.start();
}

void ModelInventoryStatusIndicator::hideEvent(QHideEvent*) { spin.stop(); }

PieProgressIndicator::PieProgressIndicator(std::optional<double> progress, QWidget* parent)
    : QWidget(parent), progress(progress) {
  setFixedSize(kSide, kSide);
  turn.setInterval(kFrameMs);
  connect(&turn, &QTimer::timeout, this, [this] {
    // One whole turn a second, linear, forever.
    rotation = std::fmod(rotation + 360.0 * kFrameMs / 1000.0, 360.0);
    update();
  });
}

// The lower bound keeps a sliver visible at the very start: 0 is drawn as 0.05, a slice of 18
// degrees.
double PieProgressIndicator::shownFraction(double value) { return std::clamp(value, 0.05, 1.0); }

QPainterPath PieProgressIndicator::pieSlicePath(const QRectF& rect, double value) {
  const double p = std::clamp(value, 0.0, 1.0);
  const QPointF centre = rect.center();
  const double radius = std::min(rect.width(), rect.height()) / 2.0;
  QPainterPath path;
  // Starting at the centre makes arcTo() draw the first straight edge, and closing the path draws
  // the second. A value of 0.25 sweeps -90 degrees, from 12 to 3 o'clock.
  path.moveTo(centre);
  // Qt's angles run counter-clockwise from 3 o'clock: 12 o'clock is 90, clockwise is negative.
  path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2), 90.0, -p * 360.0);
  path.closeSubpath();
  return path;
}

void PieProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(0.5, 0.5, width() - 1, height() - 1);
  QColor ring = settingsStyle::secondary(palette());
  // Scales the colour's own alpha, so a secondary colour that is already translucent becomes
  // fainter still.
  ring.setAlphaF(ring.alphaF() * 0.25);
  painter.setPen(QPen(ring, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawEllipse(box);
  painter.setPen(Qt::NoPen);
  painter.setBrush(settingsStyle::orange());
  if (progress) {
    painter.drawPath(pieSlicePath(box, shownFraction(*progress)));
    return;
  }
  // Without known progress a fixed slice of 0.28 circles round. The two translations put the pivot
  // at the centre of the box; rotate() alone would swing the slice about the widget's top left
  // corner.
  painter.translate(box.center());
  painter.rotate(rotation);
  painter.translate(-box.center());
  painter.drawPath(pieSlicePath(box, 0.28));
}

void PieProgressIndicator::showEvent(QShowEvent*) {
  // A pie with known progress stands still and needs no timer.
  if (!progress) turn.start();
}

void PieProgressIndicator::hideEvent(QHideEvent*) { turn.stop(); }

}  // namespace wendril
