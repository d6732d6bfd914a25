/*
 * Lays out one permission line and switches it between its granted and missing looks. The
 * constructor builds the widgets and leaves icon and button visibility to setGranted(), which
 * owners call again when the permission changes; a click only runs the callback and doesn't change
 * the state itself.
 */
#include "settings/PermissionStatusRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "settings/SettingsStyle.h"

namespace wendril {

namespace {
constexpr int symbolSize = 15;
}

PermissionStatusRow::PermissionStatusRow(const QString& title, bool isGranted, std::function<void()> action,
                                         QWidget* parent)
    : QWidget(parent), granted(!isGranted), action(std::move(action)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  symbol = new QLabel(this);
  symbol->setFixedSize(symbolSize, symbolSize);
  layout->addWidget(symbol);
  auto* label = new QLabel(title, this);
  label->setFont(settingsStyle::font(13));
  layout->addWidget(label);
  layout->addStretch(1);
  button = new QPushButton(QStringLiteral("Grant"), this);
  button->setAccessibleName(QStringLiteral("Grant ") + title);
  button->setFont(settingsStyle::font(11, QFont::Medium));
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                       " padding: 3px 10px; } QPushButton:pressed { background: %2; }")
                            .arg(settingsStyle::orange().name(), settingsStyle::orange().darker(120).name()));
  connect(button, &QPushButton::clicked, this, [this] {
    // An empty callback is allowed and makes the click do nothing.
    if (this->action) this->action();
  });
  layout->addWidget(button);
  // Comes last because it touches both the symbol and the button.
  setGranted(isGranted);
}

void PermissionStatusRow::setGranted(bool value) {
  if (granted == value) return;
  granted = value;
  const QIcon icon = granted ? settingsStyle::checkCircleIcon(symbolSize) : settingsStyle::crossCircleIcon(symbolSize);
  symbol->setPixmap(icon.pixmap(symbolSize, symbolSize));
  symbol->setAccessibleName(granted ? QStringLiteral("Granted") : QStringLiteral("Missing"));
  button->setVisible(!granted);
}

}  // namespace wendril
