/*
 * Supplies the chat panel's colours, fonts and ready-made labels as functions without state. The
 * colours are fixed values and ignore the desktop palette, while fonts start from the
 * application's own and change only size and weight. A widget made here belongs to the parent
 * passed in; without one the caller must place or delete it.
 */
#include "assistant/ChatPanelStyle.h"

#include <QApplication>
#include <QLabel>

#include "history/HistorySymbols.h"

namespace wendril::chatPanelStyle {

QColor white(qreal opacity) {
  QColor color(Qt::white);
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

QColor orange(qreal opacity) {
  QColor color(255, 149, 0);
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

QColor red() { return QColor(255, 59, 48); }

QColor green() { return QColor(52, 199, 89); }

QColor secondaryLabel() { return white(0.55); }

QFont textFont(int pixelSize, QFont::Weight weight) {
  QFont result = QApplication::font();
  result.setPixelSize(pixelSize);
  result.setWeight(weight);
  return result;
}

void setTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  label->setPalette(palette);
  // Inside a button a label would take the button's text role.
  label->setForegroundRole(QPalette::WindowText);
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
  auto* result = new QLabel(text, parent);
  // Left to itself, QLabel guesses the format and would render text that looks like markup.
  result->setTextFormat(Qt::PlainText);
  result->setFont(font);
  setTextColor(result, color);
  return result;
}

QLabel* symbol(const QString& iconName, const QColor& color, int pixelSize, QWidget* parent) {
  auto* result = new QLabel(parent);
  // Without a parent there is no widget to ask, so the application's ratio is used, which is the
  // highest among the screens. The icon is requested at a ratio of at least 2, even on a screen
  // with a ratio of 1.
  const qreal ratio = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
  result->setPixmap(HistorySymbols::pixmap(iconName, color, pixelSize, std::max<qreal>(ratio, 2.0)));
  result->setFixedSize(pixelSize, pixelSize);
  return result;
}

}  // namespace wendril::chatPanelStyle
