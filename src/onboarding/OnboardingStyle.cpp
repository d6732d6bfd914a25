/*
 * Supplies the look shared by the onboarding widgets: fonts, colours, labels, buttons and small
 * drawn or themed pictures. Colours and fonts start from the application's palette and font at the
 * moment of the call, and css turns colours into style sheet text for labels and buttons. Pictures
 * are painted at twice their logical size for sharp edges on dense screens. symbol ties the
 * picture code together: it uses the drawn circles for two names, the icon theme for the rest, and
 * the outlined circle when no icon can be had.
 */
#include "onboarding/OnboardingStyle.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <algorithm>

namespace wendril::onboardingStyle {

namespace {

// The final return serves only a value outside the enum; each named style is handled above it.
int pixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::title2:
      return 22;
    case TextStyle::title3:
      return 18;
    case TextStyle::headline:
    case TextStyle::body:
      return 14;
    case TextStyle::callout:
      return 12;
    case TextStyle::subheadline:
      return 12;
    case TextStyle::caption:
      return 11;
    case TextStyle::caption2:
      return 10;
  }
  return 13;
}

// Replaces the alpha instead of multiplying it, so a translucent input does not end up fainter
// than asked.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(alpha);
  return color;
}

// All four channels are written as integers from 0 to 255. An alpha of 0.62, for example, comes
// out as 158.
QString css(const QColor& color) {
  return QStringLiteral("rgba(%1, %2, %3, %4)")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(color.alpha());
}

// A name missing from the table is returned as it is, which lets callers pass a theme icon name
// directly.
QString themeName(const QString& symbol) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone-symbolic")},
      {QStringLiteral("keyboard.fill"), QStringLiteral("input-keyboard-symbolic")},
      {QStringLiteral("rectangle.on.rectangle"), QStringLiteral("video-display-symbolic")},
      {QStringLiteral("brain"), QStringLiteral("applications-science-symbolic")},
      {QStringLiteral("lock.shield.fill"), QStringLiteral("security-high-symbolic")},
      {QStringLiteral("wifi"), QStringLiteral("network-wireless-signal-excellent-symbolic")},
  };
  return names.value(symbol, symbol);
}

// The desktop theme's icon; without a desktop theme (a bare X server), Adwaita's own file.
QIcon themeIcon(const QString& name) {
  QIcon icon = QIcon::fromTheme(name);
  // An icon that offers no sizes is treated like a missing one and sends the search on to the
  // files.
  if (!icon.isNull() && !icon.availableSizes().isEmpty()) return icon;
  // Kept for the life of the process. A failed search is stored too, as an empty path, so the
  // directories are walked once per name.
  static QHash<QString, QString> found;
  if (!found.contains(name)) {
    QString path;
    QStringList roots = QIcon::themeSearchPaths();
    roots << QStringLiteral("/usr/share/icons");
    for (const QString& root : roots) {
      QDirIterator files(root + QStringLiteral("/Adwaita/scalable"), {name + QStringLiteral(".svg")}, QDir::Files,
                         QDirIterator::Subdirectories);
      if (files.hasNext()) {
        path = files.next();
        break;
      }
    }
    found.insert(name, path);
  }
  const QString path = found.value(name);
  return path.isEmpty() ? icon : QIcon(path);
}

// The accessible name is copied from the text here; a later setText on the button does not update
// it.
QPushButton* styled(QPushButton* button, const QString& sheet) {
  button->setStyleSheet(sheet);
  button->setCursor(Qt::PointingHandCursor);
  button->setAccessibleName(button->text());
  return button;
}

}  // namespace

QFont systemFont(int size, QFont::Weight weight) {
  QFont result = QApplication::font();
  result.setPixelSize(size);
  result.setWeight(weight);
  return result;
}

// Headline turns semi-bold when the weight is Normal, which is also the default. Any other weight
// is kept, so a Medium headline stays Medium, but a Normal one can't be asked for.
QFont font(TextStyle style, QFont::Weight weight) {
  return systemFont(pixelSize(style),
                    style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold : weight);
}

// Read from the palette on each call. A label or button already made keeps the colour written into
// its style sheet, so it does not follow a later palette change by itself.
QColor primary() { return QApplication::palette().color(QPalette::WindowText); }
QColor secondary() { return withAlpha(primary(), 0.62); }
QColor tertiary() { return withAlpha(primary(), 0.45); }
QColor quaternary() { return withAlpha(primary(), 0.28); }
QColor controlBackground() { return QApplication::palette().color(QPalette::Base); }
QColor orange() { return QColor(0xF2, 0x84, 0x0C); }
QColor green() { return QColor(0x28, 0xA7, 0x45); }
QColor red() { return QColor(0xE0, 0x2E, 0x24); }

QLabel* label(const QString& text, TextStyle style, const QColor& color, QWidget* parent, QFont::Weight weight) {
  auto* result = new QLabel(text, parent);
  // Model names, errors and transcripts land in these labels: no markup is read from them.
  result->setTextFormat(Qt::PlainText);
  result->setFont(font(style, weight));
  result->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
  return result;
}

QPushButton* primaryStepButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFont(font(TextStyle::headline));
  // The text's pixel size plus 8 pixels of padding above and below and 6 to spare: 14 + 16 + 6 =
  // 36.
  button->setMinimumHeight(font(TextStyle::headline).pixelSize() + 2 * 8 + 6);
  return styled(button, QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 6px;"
                                       " padding: 8px 12px; }"
                                       "QPushButton:hover { background: %2; } QPushButton:pressed { background: %3; }")
                            .arg(css(orange()), css(orange().lighter(108)), css(orange().darker(112))));
}

QPushButton* smallProminentButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setFont(font(TextStyle::subheadline, QFont::Medium));
  return styled(button, QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 5px;"
                                       " padding: 3px 10px; }"
                                       "QPushButton:pressed { background: %2; }")
                            .arg(css(orange()), css(orange().darker(112))));
}

// `small` changes the font and the padding; the colours and border stay the same. The border
// colour also serves as the pressed background.
QPushButton* borderedButton(const QString& title, QWidget* parent, bool small) {
  auto* button = new QPushButton(title, parent);
  button->setFont(small ? font(TextStyle::subheadline, QFont::Medium) : font(TextStyle::body));
  return styled(button, QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                       " border-radius: 5px; padding: %4; }"
                                       "QPushButton:pressed { background: %3; }")
                            .arg(css(primary()), css(controlBackground()), css(quaternary()),
                                 small ? QStringLiteral("3px 10px") : QStringLiteral("5px 14px")));
}

QPixmap checkmarkCircle(int size) {
  const qreal ratio = 2.0;
  // At size 13 the pixmap holds 26 by 26 pixels; with the ratio set, the painter below still works
  // in 13 by 13 units.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(green());
  painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
  // The stroke grows with the circle but stays at 1.5 or more: size 13 gives 1.5, since 13 / 9 is
  // about 1.44, and size 18 gives 2.
  QPen pen(Qt::white, std::max(1.5, size / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  QPainterPath check;
  check.moveTo(size * 0.28, size * 0.52);
  check.lineTo(size * 0.44, size * 0.68);
  check.lineTo(size * 0.73, size * 0.35);
  // The green brush is still set and fills the area inside the open path; on the green disc that
  // fill does not show.
  painter.drawPath(check);
  return pixmap;
}

QPixmap circleOutline(int size, const QColor& color) {
  const qreal ratio = 2.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(color, 1.2));
  // The inset of 1 leaves room for the outer half of the 1.2 pen, which would be cut off at the
  // pixmap's edge.
  painter.drawEllipse(QRectF(1, 1, size - 2.0, size - 2.0));
  return pixmap;
}

QPixmap trayIcon(int size, const QColor& color) {
  const qreal ratio = 2.0;
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes below are laid out on a 16 by 16 grid. The scale applies to the pen as well: at
  // size 32 its 1.4 becomes 2.8.
  painter.scale(size / 16.0, size / 16.0);
  QPen pen(color);
  pen.setWidthF(1.4);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(color);
  painter.drawRoundedRect(QRectF(5.5, 1.5, 5.0, 8.5), 2.5, 2.5);
  // Without this the cradle's open curve would be filled in as a solid shape.
  painter.setBrush(Qt::NoBrush);
  QPainterPath cradle;
  cradle.moveTo(3.5, 7.5);
  cradle.cubicTo(3.5, 13.0, 12.5, 13.0, 12.5, 7.5);
  painter.drawPath(cradle);
  // The curve's lowest point is at y = 11.625, so a stem starting at 11.8 begins inside its stroke
  // and the two join.
  painter.drawLine(QPointF(8.0, 11.8), QPointF(8.0, 14.5));
  return pixmap;
}

QPixmap symbol(const QString& name, int size, const QColor& color) {
  // This picture has fixed colours, so `color` has no effect on it.
  if (name == QLatin1String("checkmark.circle.fill")) return checkmarkCircle(size);
  if (name == QLatin1String("circle")) return circleOutline(size, color);
  QIcon icon = themeIcon(themeName(name));
  const qreal ratio = 2.0;
  QPixmap source = icon.isNull() ? QPixmap() : icon.pixmap(QSize(size, size), ratio);
  if (source.isNull()) return circleOutline(size, color);
  QPixmap tinted(source.size());
  tinted.setDevicePixelRatio(source.devicePixelRatio());
  tinted.fill(Qt::transparent);
  QPainter painter(&tinted);
  painter.drawPixmap(0, 0, source);
  // SourceIn keeps the fill only where the icon has already been painted, weighted by the icon's
  // alpha. The icon's own colours are lost and its shape remains, so the icon must be drawn first.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // The size is in physical pixels while the painter counts logical ones, so at a ratio above 1
  // the rectangle overshoots and is clipped to the pixmap.
  painter.fillRect(QRect(QPoint(0, 0), source.size()), color);
  return tinted;
}

}  // namespace wendril::onboardingStyle
