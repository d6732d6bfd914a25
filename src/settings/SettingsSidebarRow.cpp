/*
 * Paints one sidebar button by hand: highlight, icon box, icon, then title, each placed from the
 * one before. The icon comes from a bundled image when the resource exists and from paintGlyph()
 * otherwise. Selection is set from outside with setSelected() and affects nothing but the colours,
 * the weight and the highlight; a click does not change it here.
 */
#include "settings/SettingsSidebarRow.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

constexpr int outerPadding = 10;  // around the button
constexpr int innerHorizontal = 10;
constexpr int innerVertical = 7;
constexpr int iconBox = 28;
constexpr int spacing = 10;

}  // namespace

SettingsSidebarRow::SettingsSidebarRow(SettingsSection section, QWidget* parent)
    : QAbstractButton(parent), rowSection(section) {
  // The section's free title() function is called here; the text is kept in the button and read
  // back when painting.
  setText(title(section));
  setAccessibleName(title(section));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsSidebarRow::setSelected(bool value) {
  // Setting the same value again costs no repaint, so a caller may update every row on each
  // change.
  if (selected == value) return;
  selected = value;
  update();
}

// Height is 28 + 2 * 7 = 42 px, which the fixed vertical policy holds.
QSize SettingsSidebarRow::sizeHint() const { return QSize(210, iconBox + 2 * innerVertical); }

void SettingsSidebarRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& colors = palette();
  // For a 210 x 42 row this spans x 10 to 200. It is the highlight's area, and the icon and text
  // are measured from it.
  const QRectF label = QRectF(rect()).adjusted(outerPadding, 0, -outerPadding, 0);
  if (selected) {
    QPainterPath highlight;
    highlight.addRoundedRect(label, 10, 10);
    painter.fillPath(highlight, settingsStyle::primary(colors, 0.07));
  }

  // In that row the box starts at x 20 and y 21 - 14 = 7, and ends at x 48.
  const QRectF box(label.left() + innerHorizontal, label.center().y() - iconBox / 2.0, iconBox, iconBox);
  QPainterPath boxPath;
  boxPath.addRoundedRect(box, 7, 7);
  painter.fillPath(boxPath, selected ? settingsStyle::accent(colors, 0.18) : settingsStyle::primary(colors, 0.06));
  const QString asset = QStringLiteral(":/settings/%1.png").arg(iconAssetName(rowSection));
  if (QFile::exists(asset)) {
    QPixmap art(asset);
    // The image is scaled into the box less 3 px on each side, 22 x 22.
    painter.drawPixmap(box.adjusted(3, 3, -3, -3).toRect(), art);
  } else {
    paintGlyph(painter, box, selected ? settingsStyle::accent(colors) : settingsStyle::secondary(colors));
  }

  painter.setFont(settingsStyle::font(13, selected ? QFont::DemiBold : QFont::Normal));
  // Set after the icon, because paintGlyph() leaves its own pen on the painter.
  painter.setPen(selected ? settingsStyle::primary(colors) : settingsStyle::secondary(colors));
  // The longest title in bold needs part of the trailing padding; it stays inside the highlight.
  const QRectF textRect(box.right() + spacing, label.top(), label.right() - box.right() - spacing - 4, label.height());
  // At 210 px the text starts at x 58 and has 200 - 48 - 10 - 4 = 138 px.
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}

// Simple line drawings in the spirit of the sections' symbols.
void SettingsSidebarRow::paintGlyph(QPainter& painter, const QRectF& box, const QColor& color) const {
  const QPointF c = box.center();
  QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  switch (rowSection) {
    case SettingsSection::general: {  // a gear
      // Eight teeth, 45 degrees apart, run from the rim at radius 4.5 out to 7.
      for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        painter.drawLine(c + QPointF(std::cos(a), std::sin(a)) * 4.5, c + QPointF(std::cos(a), std::sin(a)) * 7.0);
      }
      painter.drawEllipse(c, 4.5, 4.5);
      painter.drawEllipse(c, 1.8, 1.8);
      break;
    }
    case SettingsSection::cleanup: {  // sparkles
      // Each side curves between two tips with the centre as control point, which pulls it inward
      // and gives a four-pointed star.
      auto star = [&](QPointF at, double r) {
        QPainterPath path;
        path.moveTo(at + QPointF(0, -r));
        path.quadTo(at, at + QPointF(r, 0));
        path.quadTo(at, at + QPointF(0, r));
        path.quadTo(at, at + QPointF(-r, 0));
        path.quadTo(at, at + QPointF(0, -r));
        painter.setBrush(color);
        painter.drawPath(path);
      };
      star(c + QPointF(-1.5, 1.5), 6);
      star(c + QPointF(5, -5), 3);
      break;
    }
    case SettingsSection::models: {  // a chip
      painter.drawRoundedRect(QRectF(c.x() - 5, c.y() - 5, 10, 10), 2, 2);
      // Each offset draws one pin on all four sides, so two offsets make eight pins.
      for (const double d : {-2.5, 2.5}) {
        painter.drawLine(QPointF(c.x() + d, c.y() - 5), QPointF(c.x() + d, c.y() - 7.5));
        painter.drawLine(QPointF(c.x() + d, c.y() + 5), QPointF(c.x() + d, c.y() + 7.5));
        painter.drawLine(QPointF(c.x() - 5, c.y() + d), QPointF(c.x() - 7.5, c.y() + d));
        painter.drawLine(QPointF(c.x() + 5, c.y() + d), QPointF(c.x() + 7.5, c.y() + d));
      }
      break;
    }
    case SettingsSection::history: {  // a clock turning back
      // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. From 120 over
      // 300 degrees ends at 60, leaving a gap at the top.
      painter.drawArc(QRectF(c.x() - 6.5, c.y() - 6.5, 13, 13), 120 * 16, 300 * 16);
      painter.drawLine(c, c + QPointF(0, -3.5));
      painter.drawLine(c, c + QPointF(2.5, 1.5));
      painter.drawLine(c + QPointF(-5.5, -5), c + QPointF(-3.2, -5.6));
      painter.drawLine(c + QPointF(-5.5, -5), c + QPointF(-5.2, -2.6));
      break;
    }
    case SettingsSection::recognizedVoices: {  // a waveform
      const double heights[] = {4, 9, 13, 7, 10, 5};
      // Six bars 2.5 apart run from -6.25 to 6.25, so the waveform is centred.
      for (int i = 0; i < 6; ++i) {
        const double x = c.x() - 6.25 + i * 2.5;
        painter.drawLine(QPointF(x, c.y() - heights[i] / 2), QPointF(x, c.y() + heights[i] / 2));
      }
      break;
    }
  }
}

}  // namespace wendril
