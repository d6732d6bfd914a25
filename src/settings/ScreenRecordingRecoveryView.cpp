/*
 * Stacks a red, wrapping message over a button that runs the callback given at construction. The
 * view keeps no permission state and never hides itself, so its owner decides when it appears.
 */
#include "settings/ScreenRecordingRecoveryView.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace wendril {

ScreenRecordingRecoveryView::ScreenRecordingRecoveryView(std::function<void()> onOpenSettings, QWidget* parent)
    : QWidget(parent), onOpenSettings(std::move(onOpenSettings)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  label = new QLabel(message, this);
  label->setWordWrap(true);
  QFont caption = label->font();
  // Relative to the inherited font: a 10 pt label becomes 8.5 pt.
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  label->setFont(caption);
  label->setStyleSheet(QStringLiteral("color: #d70015;"));
  layout->addWidget(label);
  button = new QPushButton(buttonTitle, this);
  button->setAccessibleName(buttonTitle);
  QFont small = button->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  button->setFont(small);
  layout->addWidget(button, 0, Qt::AlignLeft);
  connect(button, &QPushButton::clicked, this, [this] {
    // An empty std::function throws when called, so without a callback the click does nothing.
    if (this->onOpenSettings) this->onOpenSettings();
  });
}

}  // namespace wendril
