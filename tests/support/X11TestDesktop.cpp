#include "support/X11TestDesktop.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "support/Await.h"

// Last: the X11 headers define macros that clash with Qt and GoogleTest names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wendril::test {

void pressKeys(const QList<unsigned int>& keyCodes, bool down) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  for (const unsigned int code : keyCodes) XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
}

std::optional<QByteArray> pasteInAnotherProcess(const char* selection, const char* type) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QString::fromLatin1(selection),
                                        QStringLiteral("-o"), QStringLiteral("-t"), QString::fromLatin1(type)});
  if (!xclip.waitForStarted(10000)) {
    ADD_FAILURE() << "xclip is needed";
    return std::nullopt;
  }
  if (!spinUntil([&] { return xclip.state() == QProcess::NotRunning; }, 60000)) {
    xclip.kill();
    xclip.waitForFinished();
    return std::nullopt;
  }
  if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
  return xclip.readAllStandardOutput();
}

bool windowManagerRuns() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const bool found =
      XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                         0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
      data && count == 1;
  if (data) XFree(data);
  XCloseDisplay(display);
  return found;
}

void removeWindowManagerHints() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK"}) {
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False));
  }
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace wendril::test
