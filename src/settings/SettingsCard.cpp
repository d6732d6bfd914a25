/*
 * Puts an upper-cased title above a rounded panel whose layout takes the card's content. The outer
 * layout holds just those two; addContent() and content() both work on the inner one.
 */
#include "settings/SettingsCard.h"

#include <QLabel>
#include <QVBoxLayout>

#include "settings/RoundedPanel.h"
#include "settings/SettingsStyle.h"

namespace wendril {

SettingsCard::SettingsCard(const QString& title, QWidget* parent) : QWidget(parent), cardTitle(title) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QLabel(title.toUpper(), this);
  header->setObjectName(QStringLiteral("cardTitle"));
  QFont font = settingsStyle::font(10, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  header->setFont(font);
  header->setStyleSheet(settingsStyle::colorRule(settingsStyle::tertiary(palette())));
  // The 8 px bottom margin is the gap to the body, since the outer layout has no spacing.
  header->setContentsMargins(4, 0, 4, 8);
  layout->addWidget(header);

  // These colours are functions of a palette, while the header's is fixed in its style sheet at
  // construction.
  auto* body = new RoundedPanel(
      14, [](const QPalette& palette) { return settingsStyle::material(palette); },
      [](const QPalette& palette) { return settingsStyle::primary(palette, 0.07); }, this);
  body->setObjectName(QStringLiteral("cardBody"));
  bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(16, 16, 16, 16);
  bodyLayout->setSpacing(14);
  bodyLayout->setAlignment(Qt::AlignTop);
  layout->addWidget(body);
}

void SettingsCard::addContent(QWidget* content) { bodyLayout->addWidget(content); }

}  // namespace wendril
