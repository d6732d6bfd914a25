#include "onboarding/CleanupTranscriptWindowController.h"

#include <QEvent>

#include "onboarding/CleanupTranscriptView.h"

namespace wendril {

CleanupTranscriptWindowController::CleanupTranscriptWindowController(QObject* parent) : QObject(parent) {}

bool CleanupTranscriptWindowController::windowShouldClose(QWidget* closing) {
  if (QWidget* focused = closing->focusWidget()) focused->clearFocus();
  closing->hide();
  return false;
}

bool CleanupTranscriptWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched->isWidgetType()) {
    if (!windowShouldClose(static_cast<QWidget*>(watched))) {
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace wendril
