/*
 * Lays out a bullet and a wrapping text label side by side in one row.
 */
#include "onboarding/BulletPoint.h"

#include <QHBoxLayout>
#include <QLabel>

#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

BulletPoint::BulletPoint(const QString& text, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(style::label(QStringLiteral("•"), style::TextStyle::callout, style::secondary(), this), 0,
                 Qt::AlignTop);
  auto* line = style::label(text, style::TextStyle::callout, style::secondary(), this);
  line->setWordWrap(true);
  // Stretch 1 gives the text all the width the bullet leaves, and top alignment keeps the bullet
  // beside the first line when the text wraps.
  row->addWidget(line, 1, Qt::AlignTop);
}

}  // namespace wendril
