/*
 * Paints the assistant's character as a fixed-size, click-through widget. Each paint asks for the
 * picture, which is decoded once per process and shared by all instances, and draws it centred at
 * its own proportions. When the picture could not be loaded, a ghost built from a vector path is
 * painted in the same square instead, so the widget is never blank.
 */
#include "assistant/FennowLogo.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace wendril {

namespace {

// Loaded on the first paint and kept. A failed load is kept too, as a null image, which paintEvent
// takes as the sign to draw the ghost.
const QImage& characterImage() {
  static const QImage image(QStringLiteral(":/wendril-character.png"));
  return image;
}

// A ghost filling 70 % of the square, as the character's stand-in.
void paintGhost(QPainter& painter, const QRectF& square) {
  // For a square of 100 the ghost is 70 high and 56 wide, with its left edge at 22 and its top at
  // 15.
  const qreal side = square.width() * 0.7;
  const QRectF body(square.center().x() - side * 0.4, square.center().y() - side / 2, side * 0.8, side);
  QPainterPath ghost;
  const qreal radius = body.width() / 2;
  ghost.moveTo(body.left(), body.top() + radius);
  // Qt counts angles counter-clockwise, so the sweep of -180 from the left runs over the top to
  // the right side.
  ghost.arcTo(QRectF(body.left(), body.top(), body.width(), body.width()), 180, -180);
  ghost.lineTo(body.right(), body.bottom());
  const int waves = 3;
  const qreal step = body.width() / waves;
  for (int i = 0; i < waves; ++i) {
    // The hem is drawn from right to left, so that it ends below the starting point and closing
    // the path draws the left side.
    const qreal right = body.right() - i * step;
    ghost.quadTo(right - step / 2, body.bottom() - step * 0.6, right - step, body.bottom());
  }
  ghost.closeSubpath();
  painter.fillPath(ghost, QColor(245, 245, 250));
  const qreal eye = std::max<qreal>(1.0, side * 0.09);
  painter.setBrush(QColor(40, 30, 25));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(body.center().x() - radius * 0.38, body.top() + radius * 0.95), eye, eye * 1.3);
  painter.drawEllipse(QPointF(body.center().x() + radius * 0.38, body.top() + radius * 0.95), eye, eye * 1.3);
}

}  // namespace

FennowLogo::FennowLogo(qreal size, QWidget* parent) : QWidget(parent), side(size) {
  // Rounded up so that a fractional size is not clipped; painting still uses the exact `side`.
  const int pixels = static_cast<int>(std::ceil(size));
  setFixedSize(pixels, pixels);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FennowLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  const QRectF square(0, 0, side, side);
  const QImage& image = characterImage();
  if (image.isNull()) {
    paintGhost(painter, square);
    return;
  }
  QSizeF fitted = image.size().toSizeF();
  fitted.scale(square.size(), Qt::KeepAspectRatio);
  painter.drawImage(QRectF(square.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image);
}

}  // namespace wendril
