/*
 * Builds one fixed line: a 14-pixel status glyph, a label, the model's name and its state as text.
 * The constructor picks the glyph and statusText the words from the same status, so both switches
 * need an answer for each state. The row is a snapshot with no setters: a changed status is shown
 * by building a new row.
 */
#include "onboarding/OnboardingModelRow.h"

#include <QHBoxLayout>
#include <QLabel>

#include "onboarding/ActivitySpinner.h"
#include "onboarding/CircularProgress.h"
#include "onboarding/OnboardingStyle.h"

namespace wendril {

namespace style = onboardingStyle;

// A download whose progress is still absent reads "Preparing..."; once there is a value, it goes
// through RuntimeModelRow::percent.
QString OnboardingModelRow::statusText(const QString& size, const RuntimeModelStatus& status) {
  switch (status.state) {
    case RuntimeModelStatus::Case::notLoaded:
      return size;
    case RuntimeModelStatus::Case::loading:
      return QStringLiteral("Loading...");
    case RuntimeModelStatus::Case::loaded:
      return QStringLiteral("Ready");
    case RuntimeModelStatus::Case::downloading:
      if (!status.progress) return QStringLiteral("Preparing...");
      return QStringLiteral("Downloading %1%").arg(RuntimeModelRow::percent(*status.progress));
  }
  return size;
}

OnboardingModelRow::OnboardingModelRow(const QString& label, const QString& name, const QString& size,
                                       RuntimeModelStatus status, QWidget* parent)
    : QWidget(parent), size(size), status(status) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  switch (status.state) {
    case RuntimeModelStatus::Case::downloading:
      // Mirrors statusText: without a progress value there is no share to draw, so the spinner
      // stands in for the ring.
      if (status.progress) {
        glyphView = new CircularProgress(*status.progress, 14, this);
      } else {
        glyphView = new ActivitySpinner(14, this);
      }
      break;
    case RuntimeModelStatus::Case::loading:
      glyphView = new ActivitySpinner(14, this);
      break;
    case RuntimeModelStatus::Case::notLoaded:
    case RuntimeModelStatus::Case::loaded: {
      auto* mark = new QLabel(this);
      mark->setFixedSize(14, 14);
      mark->setPixmap(status.state == RuntimeModelStatus::Case::loaded ? style::checkmarkCircle(13)
                                                                       : style::circleOutline(13, style::quaternary()));
      // The glyph is a bare picture, so the state is put into words for screen readers.
      mark->setAccessibleName(status.state == RuntimeModelStatus::Case::loaded ? QStringLiteral("Ready")
                                                                               : QStringLiteral("Not downloaded"));
      glyphView = mark;
      break;
    }
  }
  row->addWidget(glyphView, 0, Qt::AlignVCenter);
  auto* labelView = style::label(label, style::TextStyle::caption, style::secondary(), this, QFont::Medium);
  labelView->setFixedWidth(50);
  row->addWidget(labelView);
  auto* nameView = style::label(name, style::TextStyle::caption, style::primary(), this);
  nameView->setToolTip(name);
  // Ignored drops the text's own width from the layout, so a long name can't widen the row. It
  // gets whatever the other columns leave, at least 40 pixels, and the tooltip holds it whole.
  nameView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  nameView->setMinimumWidth(40);
  row->addWidget(nameView, 1);
  row->addWidget(style::label(statusText(), style::TextStyle::caption2, style::secondary(), this));
}

}  // namespace wendril
