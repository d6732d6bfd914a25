/*
 * Builds a column with a small title above a control that the caller made.
 */
#include "settings/SettingsField.h"

#include <QLabel>
#include <QVBoxLayout>

#include "settings/SettingsStyle.h"

namespace wendril {

SettingsField::SettingsField(const QString& title, QWidget* content, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* label = new QLabel(title, this);
  label->setObjectName(QStringLiteral("fieldTitle"));
  label->setFont(settingsStyle::font(12, QFont::Medium));
  label->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  layout->addWidget(label);
  // The field takes ownership here, so the control is deleted with it. Left alignment then keeps
  // it at its own width instead of stretching it.
  content->setParent(this);
  layout->addWidget(content, 0, Qt::AlignLeft);
}

}  // namespace wendril
