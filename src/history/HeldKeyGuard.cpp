#include "history/HeldKeyGuard.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace wendril {

HeldKeyGuard::HeldKeyGuard(QWidget* window) : QObject(window), window(window) {
  // Key events go to the focused widget, not the window: only the application sees them all.
  QCoreApplication::instance()->installEventFilter(this);
}

HeldKeyGuard::~HeldKeyGuard() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool HeldKeyGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == window && (type == QEvent::WindowDeactivate || type == QEvent::Hide)) {
    // What is released elsewhere is never seen here.
    pressedHere.clear();
    return false;
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!window || !widget || widget->window() != window) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (type == QEvent::KeyRelease) {
    if (!key->isAutoRepeat()) pressedHere.remove(key->key());
    return key->isAutoRepeat() && !pressedHere.contains(key->key());
  }
  if (key->modifiers().testFlag(Qt::MetaModifier) && !key->text().isEmpty()) return true;
  if (!key->isAutoRepeat()) {
    pressedHere.insert(key->key());
    return false;
  }
  return !pressedHere.contains(key->key());
}

}  // namespace wendril
