#pragma once

#include <QObject>
#include <map>

#include "platform/FrontmostApplication.h"

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace wendril {

// The frontmost application from the X server: the window manager's active window
// (_NET_ACTIVE_WINDOW), else the window holding the input focus; its process from
// _NET_WM_PID, else from the X-Resource extension. Activations are seen as changes of
// _NET_ACTIVE_WINDOW. Its own X connection; main thread only.
class X11FrontmostApplication final : public QObject, public FrontmostApplication {
 public:
  explicit X11FrontmostApplication(QObject* parent = nullptr);
  ~X11FrontmostApplication() override;

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<FrontWindow> frontWindow(qint32 processID) override;
  int addActivationObserver(std::function<void()> handler) override;
  void removeActivationObserver(int id) override;
  bool isBusy(qint32 processID) override;
  bool clipboardServedElsewhere(qint32 processID) override;

  // The client window that is active now (0 when none).
  unsigned long activeClientWindow();

 private:
  unsigned long clientWindowOf(unsigned long window);
  std::optional<qint32> processOf(unsigned long window);
  std::optional<QString> applicationNameOf(unsigned long window, qint32 processID);
  std::optional<QRect> boundsOf(unsigned long window);
  bool isViewable(unsigned long window);
  void drainEvents();

  Display* display = nullptr;
  unsigned long root = 0;
  bool hasXRes = false;
  QSocketNotifier* notifier = nullptr;
  std::map<int, std::function<void()>> observers;
  int nextObserverID = 1;
  unsigned long lastActive = 0;
};

}  // namespace wendril
