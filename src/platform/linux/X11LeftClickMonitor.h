#pragma once

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>

#include "platform/LeftClickMonitor.h"

struct _XDisplay;
class QSocketNotifier;

namespace wendril {

// Left clicks as XInput2 raw button events of the master pointer, selected on the root window
// over a connection of its own that is open only while a handler is registered.
class X11LeftClickMonitor final : public LeftClickMonitor {
 public:
  // The display to listen to; empty means $DISPLAY.
  explicit X11LeftClickMonitor(QByteArray displayName = {});
  ~X11LeftClickMonitor() override;
  X11LeftClickMonitor(const X11LeftClickMonitor&) = delete;
  X11LeftClickMonitor& operator=(const X11LeftClickMonitor&) = delete;

  int addLeftMouseDownMonitor(std::function<void()> handler) override;
  void removeMonitor(int id) override;

 private:
  bool open();
  void close();
  void readEvents();

  QByteArray displayName;
  _XDisplay* display = nullptr;
  int xiOpcode = 0;
  std::unique_ptr<QSocketNotifier> notifier;
  std::map<int, std::function<void()>> handlers;
  int nextID = 1;
};

}  // namespace wendril
