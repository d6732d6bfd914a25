#include "platform/linux/X11Display.h"

#include <QCoreApplication>
#include <QMutex>
#include <atomic>

// X headers last: their macros clash with Qt names.
#include <X11/Xlib.h>

namespace wendril {

namespace {

std::atomic<bool> lost{false};
std::atomic<bool> reported{false};
QMutex handlerMutex;
std::function<void()> lostHandler;

// Called by Xlib on the thread that met the broken connection; returning keeps the process.
void noteLostConnection(Display*, void*) {
  lost = true;
  if (reported.exchange(true)) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app,
      [] {
        std::function<void()> handler;
        {
          QMutexLocker lock(&handlerMutex);
          handler = lostHandler;
        }
        if (handler) handler();
      },
      Qt::QueuedConnection);
}

// Xlib's own handler prints a line and then exits through the exit handler; the app logs the
// loss itself.
int quietIOError(Display*) { return 0; }

}  // namespace

Display* openX11Display(const char* name) {
  static const bool installed = [] {
    XSetIOErrorHandler(&quietIOError);
    return true;
  }();
  (void)installed;
  Display* display = XOpenDisplay(name);
  if (display) XSetIOErrorExitHandler(display, &noteLostConnection, nullptr);
  return display;
}

bool isX11DisplayLost() { return lost; }

void setX11DisplayLostHandler(std::function<void()> handler) {
  QMutexLocker lock(&handlerMutex);
  lostHandler = std::move(handler);
}

}  // namespace wendril
