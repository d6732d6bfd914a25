#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// The chat panel's look: a dark bubble with orange accents, on any desktop palette.
namespace wendril::chatPanelStyle {

QColor white(qreal opacity);
QColor orange(qreal opacity = 1.0);
QColor red();
QColor green();
// The secondary text colour on the dark bubble.
QColor secondaryLabel();
// The desktop font at `pixelSize`, in `weight`.
QFont textFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// A text label that never wraps unless told.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// A freedesktop symbolic icon in one colour, `pixelSize` square.
QLabel* symbol(const QString& iconName, const QColor& color, int pixelSize, QWidget* parent = nullptr);
// Colours a label's text.
void setTextColor(QLabel* label, const QColor& color);

}  // namespace wendril::chatPanelStyle
