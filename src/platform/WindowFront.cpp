#include "platform/WindowFront.h"

#include <QWidget>

namespace wendril {

void bringToFront(QWidget& window) {
  // Clearing the state maps an iconic window again; a maximised one stays maximised.
  if (window.windowState().testFlag(Qt::WindowMinimized)) {
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace wendril
