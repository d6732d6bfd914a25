/*
 * Lays out one card of the step and keeps its icon colour and right-hand slot in line with a
 * single completion flag. setComplete and setAction both apply the rule that the check mark and
 * the action widget are not visible together, so a caller may use them in either order. The
 * problem flag only affects the subtitle's colour.
 */
#include "onboarding/SetupRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

SetupRow::SetupRow(QString icon, const QString& title, QWidget* parent) : QFrame(parent), icon(std::move(icon)) {
  setObjectName(QStringLiteral("setupRow"));
  setStyleSheet(
      QStringLiteral("#setupRow { background: %1; border-radius: 10px; }").arg(style::controlBackground().name()));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(12);
  iconLabel = new QLabel(this);
  iconLabel->setFixedWidth(32);
  iconLabel->setAlignment(Qt::AlignCenter);
  row->addWidget(iconLabel);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  titleLabel = style::label(title, style::TextStyle::body, style::primary(), this, QFont::Medium);
  subtitleLabel = style::label(QString(), style::TextStyle::caption, style::secondary(), this);
  subtitleLabel->setWordWrap(true);
  texts->addWidget(titleLabel);
  texts->addWidget(subtitleLabel);
  row->addLayout(texts, 1);

  trailing = new QHBoxLayout;
  trailing->setContentsMargins(0, 0, 0, 0);
  checkLabel = new QLabel(this);
  checkLabel->setPixmap(style::checkmarkCircle(20));
  checkLabel->setAccessibleName(QStringLiteral("Done"));
  trailing->addWidget(checkLabel);
  row->addLayout(trailing);
  // Comes last because it touches both the check label and the icon label; it gives the flag, the
  // check mark and the icon one common starting state.
  setComplete(false);
}

QString SetupRow::subtitle() const { return subtitleLabel->text(); }

void SetupRow::setSubtitle(const QString& subtitle, bool isProblem) {
  subtitleLabel->setText(subtitle);
  subtitleLabel->setVisible(!subtitle.isEmpty());
  // The text changes on each call, but the style sheet is rebuilt only when the problem flag
  // flips.
  if (isProblem == problem) return;
  problem = isProblem;
  subtitleLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                   .arg((problem ? style::red() : style::secondary()).name(QColor::HexArgb)));
}

void SetupRow::setComplete(bool value) {
  complete = value;
  checkLabel->setVisible(complete);
  if (actionView) actionView->setVisible(!complete);
  refreshIcon();
}

void SetupRow::setAction(QWidget* action) {
  if (actionView == action) return;
  if (actionView) {
    actionView->hide();
    trailing->removeWidget(actionView);
    // Deferred because the swap can happen inside the old button's own clicked handler, for
    // example when a "Grant" click finds the microphone already granted; deleting it there would
    // destroy the sender during its signal.
    actionView->deleteLater();
  }
  actionView = action;
  if (actionView) {
    actionView->setParent(this);
    trailing->addWidget(actionView);
    actionView->setVisible(!complete);
  }
}

void SetupRow::refreshIcon() {
  iconLabel->setPixmap(style::symbol(icon, 22, complete ? style::green() : style::secondary()));
}

}  // namespace wendril
