#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>

class QCheckBox;
class QLabel;
class QWidget;

namespace wendril::settingsStyle {

// The palette's text colour at an opacity: the primary, secondary and tertiary styles.
QColor primary(const QPalette& palette, double opacity = 1.0);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor accent(const QPalette& palette, double opacity = 1.0);
// A fill a little off the window background, standing in for translucent materials.
QColor material(const QPalette& palette);
QColor orange();
QColor red();
QColor green();

// The system font at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
// The text styles the pages use.
QFont caption(QFont::Weight weight = QFont::Normal);
QFont callout();
QFont body();
QFont subheadline(QFont::Weight weight = QFont::Normal);

// "color: ...;" for a style sheet.
QString colorRule(const QColor& color);

// Small icons drawn in code, so no icon theme is needed.
QIcon checkCircleIcon(int size);
QIcon crossCircleIcon(int size);
QIcon pencilIcon(int size, const QColor& color);

// Plain text that wraps to the page's width, in a font and colour.
QLabel* wrappedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
// The small wrapped text under a control.
QLabel* captionLine(const QString& text, const QColor& color, QWidget* parent);
// A check box that reads its title to assistive technologies.
QCheckBox* toggle(const QString& text, QWidget* parent);

}  // namespace wendril::settingsStyle
