/*
 * Supplies the colours, fonts, small painted icons and label helpers that the settings widgets
 * share. Text and accent colours are palette colours with reduced opacity, so they follow the
 * palette passed in, while the status colours are fixed. The functions keep no state: a colour
 * turned into a style sheet stays as it was until the caller sets it again.
 */
#include "settings/SettingsStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace wendril::settingsStyle {

namespace {

// Multiplies the alpha instead of replacing it: a colour at 0.8 with opacity 0.5 ends at 0.4.
QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

// Draws at 1x and 2x so the icon stays sharp on scaled screens.
QIcon paintedIcon(int size, const std::function<void(QPainter&, double)>& draw) {
  QIcon icon;
  for (const int scale : {1, 2}) {
    QPixmap pixmap(size * scale, size * scale);
    // With the ratio set, the painter works in logical units. A 16 px icon at scale 2 has 32 x 32
    // pixels, yet draw() still gets 16 and needs no scaling of its own.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, size);
    // Painting must end before the pixmap is handed to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QColor primary(const QPalette& palette, double opacity) {
  return withOpacity(palette.color(QPalette::WindowText), opacity);
}
QColor secondary(const QPalette& palette) { return primary(palette, 0.62); }
QColor tertiary(const QPalette& palette) { return primary(palette, 0.45); }
QColor accent(const QPalette& palette, double opacity) {
  return withOpacity(palette.color(QPalette::Highlight), opacity);
}
QColor material(const QPalette& palette) {
  const QColor window = palette.color(QPalette::Window);
  // The factors are percentages of brightness: a light grey of 200 becomes about 208 and a dark
  // one of 40 about 50. Dark windows need the larger step for the difference to show.
  return window.lightness() > 128 ? window.lighter(104) : window.lighter(125);
}
QColor orange() { return QColor(0xE8, 0x7B, 0x16); }
QColor red() { return QColor(0xD7, 0x30, 0x2A); }
QColor green() { return QColor(0x2E, 0xA0, 0x43); }

QFont font(int pixelSize, QFont::Weight weight) {
  QFont result;
  // A pixel size replaces the point size, so pointSizeF() on such a font returns -1.
  result.setPixelSize(pixelSize);
  result.setWeight(weight);
  return result;
}
QFont caption(QFont::Weight weight) { return font(11, weight); }
QFont callout() { return font(12); }
QFont body() { return font(13); }
QFont subheadline(QFont::Weight weight) { return font(12, weight); }

// Black at 0.62 gives "color: rgba(0, 0, 0, 0.620);". QString::arg() writes the number with a
// point in every locale, as a style sheet needs.
QString colorRule(const QColor& color) {
  return QStringLiteral("color: rgba(%1, %2, %3, %4);")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alphaF(), 0, 'f', 3);
}

QIcon checkCircleIcon(int size) {
  return paintedIcon(size, [](QPainter& painter, double s) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(green());
    // The half-pixel inset keeps the smoothed edge inside the pixmap.
    painter.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    QPen pen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    QPainterPath tick;
    // Points are fractions of the size: at 16 the tick runs from (4.5, 8.3) through (7.0, 10.9) to
    // (11.5, 5.8).
    tick.moveTo(s * 0.28, s * 0.52);
    tick.lineTo(s * 0.44, s * 0.68);
    tick.lineTo(s * 0.72, s * 0.36);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  });
}

QIcon crossCircleIcon(int size) {
  return paintedIcon(size, [](QPainter& painter, double s) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(red());
    painter.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    QPen pen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
    painter.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
  });
}

QIcon pencilIcon(int size, const QColor& color) {
  return paintedIcon(size, [color](QPainter& painter, double s) {
    QPen pen(color, s * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.moveTo(s * 0.2, s * 0.8);
    body.lineTo(s * 0.24, s * 0.62);
    body.lineTo(s * 0.66, s * 0.2);
    body.lineTo(s * 0.8, s * 0.34);
    body.lineTo(s * 0.38, s * 0.76);
    body.closeSubpath();
    painter.drawPath(body);
    // Parallel to the slanted upper edge, this line sets the pencil's end apart from its shaft.
    painter.drawLine(QPointF(s * 0.58, s * 0.28), QPointF(s * 0.72, s * 0.42));
  });
}

QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // Markup in the text is shown as typed; Qt would otherwise guess whether it is rich text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setStyleSheet(colorRule(color));
  return label;
}

QLabel* captionLine(const QString& text, const QColor& color, QWidget* parent) {
  return wrappedLabel(text, caption(), color, parent);
}

QCheckBox* toggle(const QString& text, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setAccessibleName(text);
  return box;
}

}  // namespace wendril::settingsStyle
