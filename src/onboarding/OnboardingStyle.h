#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace wendril::onboardingStyle {

// The onboarding window's text styles, in pixels, as the desktop's fonts are laid out.
enum class TextStyle { title2, title3, headline, body, callout, subheadline, caption, caption2 };

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// Hierarchical text colours over the window's palette.
QColor primary();
QColor secondary();
QColor tertiary();
QColor quaternary();
// The fill of cards and rows.
QColor controlBackground();
QColor orange();
QColor green();
QColor red();

// A plain-text label in one text style and colour.
QLabel* label(const QString& text, TextStyle style, const QColor& color, QWidget* parent,
              QFont::Weight weight = QFont::Normal);

// The steps' full-width orange main button.
QPushButton* primaryStepButton(const QString& title, QWidget* parent);
// A small orange button ("Grant", "Retry").
QPushButton* smallProminentButton(const QString& title, QWidget* parent);
// A small plain button ("Enable", "Skip").
QPushButton* borderedButton(const QString& title, QWidget* parent, bool small);

// A symbol of the desktop's icon theme, drawn in one colour; a drawn circle when the theme
// has none. `symbol` is one of the names the onboarding uses ("mic.fill", "brain", ...) or an
// icon name of the theme.
QPixmap symbol(const QString& symbol, int size, const QColor& color);
// A filled green circle with a white check mark.
QPixmap checkmarkCircle(int size);
// An outlined circle.
QPixmap circleOutline(int size, const QColor& color);
// The app's tray microphone, drawn in one colour.
QPixmap trayIcon(int size, const QColor& color);

}  // namespace wendril::onboardingStyle
