#pragma once

#include <QByteArray>

#include "platform/WindowList.h"

namespace wendril {

// The window list of an X11 display: the window manager's stacking list where it keeps one
// (_NET_CLIENT_LIST_STACKING), else the stacking order of the root window's mapped children.
class X11WindowList final : public WindowList {
 public:
  // An empty name means $DISPLAY.
  explicit X11WindowList(QByteArray displayName = {});

  WindowListing readWindows() override;

  // Layers given to windows that are not ordinary application windows.
  static constexpr int floatingLayer = 3;
  static constexpr int dockLayer = 20;
  static constexpr int popUpLayer = 101;

 private:
  QByteArray displayName;
};

}  // namespace wendril
