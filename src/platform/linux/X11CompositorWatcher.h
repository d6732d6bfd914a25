#pragma once

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>

#include "platform/CompositorWatcher.h"

struct _XDisplay;
class QSocketNotifier;

namespace wendril {

// Follows the owner of the `_NET_WM_CM_S<screen>` selection, which a compositing manager holds
// while it runs, through XFixes selection events on a connection of its own. Without a
// display, or without XFixes, nothing composites.
class X11CompositorWatcher final : public CompositorWatcher {
 public:
  // The display to watch; empty means $DISPLAY.
  explicit X11CompositorWatcher(QByteArray displayName = {});
  ~X11CompositorWatcher() override;
  X11CompositorWatcher(const X11CompositorWatcher&) = delete;
  X11CompositorWatcher& operator=(const X11CompositorWatcher&) = delete;

  bool isCompositing() override;
  int addObserver(std::function<void(bool compositing)> handler) override;
  void removeObserver(int id) override;

 private:
  void readEvents();
  bool ownerPresent();

  _XDisplay* display = nullptr;
  unsigned long selection = 0;
  int xfixesEventBase = 0;
  bool compositing = false;
  std::unique_ptr<QSocketNotifier> notifier;
  std::map<int, std::function<void(bool)>> observers;
  int nextID = 1;
};

}  // namespace wendril
