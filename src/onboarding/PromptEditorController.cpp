/*
 * Turns a window's close request into a hide: eventFilter catches the close event, and
 * windowShouldClose does the hiding and refuses the close.
 */
#include "onboarding/PromptEditorController.h"

#include <QEvent>

namespace wendril {

PromptEditorController::PromptEditorController(QObject* parent) : QObject(parent) {}

bool PromptEditorController::windowShouldClose(QWidget* closing) {
  // Cleared while still visible, so a field that acts on losing focus does so first.
  if (QWidget* focused = closing->focusWidget()) focused->clearFocus();
  closing->hide();
  return false;
}

bool PromptEditorController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched->isWidgetType()) {
    if (!windowShouldClose(static_cast<QWidget*>(watched))) {
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace wendril
