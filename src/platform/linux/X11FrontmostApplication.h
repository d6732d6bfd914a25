#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>

#include "platform/FrontmostApplication.h"

class QSocketNotifier;
class QTimer;
typedef struct _XDisplay Display;

namespace wendril {

class SerialQueue;

// The frontmost application from the X server: the window manager's active window
// (_NET_ACTIVE_WINDOW), else the window holding the input focus; its process from
// _NET_WM_PID, else from the X-Resource extension. Activations are seen as changes of
// _NET_ACTIVE_WINDOW. Its own X connection; main thread only. Whether a process is at work is
// looked at on a thread of its own; a ping's answer comes to the root window, which it watches.
class X11FrontmostApplication final : public QObject, public FrontmostApplication {
 public:
  explicit X11FrontmostApplication(QObject* parent = nullptr);
  ~X11FrontmostApplication() override;

  std::optional<RunningApplication> frontmostApplication() override;
  std::optional<FrontWindow> frontWindow(qint32 processID) override;
  int addActivationObserver(std::function<void()> handler) override;
  void removeActivationObserver(int id) override;
  void lookAtWork(qint32 processID, double startedWithinSeconds, std::function<void(bool atWork)> done) override;
  quint32 focusedTopLevelWindow() override;
  void pingWindow(quint32 windowID, double timeoutSeconds, std::function<void(PingAnswer)> done) override;
  bool clipboardServedElsewhere(qint32 processID) override;

  // Seconds since boot, the clock process start times are read by (tests move it on).
  std::function<double()> secondsSinceBoot;

  // The client window that is active now (0 when none).
  unsigned long activeClientWindow();

 private:
  unsigned long clientWindowOf(unsigned long window);
  std::optional<qint32> processOf(unsigned long window);
  std::optional<QString> applicationNameOf(unsigned long window, qint32 processID);
  std::optional<QRect> boundsOf(unsigned long window);
  bool isViewable(unsigned long window);
  void drainEvents();
  bool takesPing(unsigned long window);
  void answerPing(unsigned long window, unsigned long timestamp);
  void endPing(std::uint64_t id, PingAnswer answer);

  struct Ping {
    unsigned long window = 0;
    unsigned long timestamp = 0;
    std::function<void(PingAnswer)> done;
    QTimer* timer = nullptr;
  };

  Display* display = nullptr;
  unsigned long root = 0;
  bool hasXRes = false;
  QSocketNotifier* notifier = nullptr;
  std::map<int, std::function<void()>> observers;
  int nextObserverID = 1;
  unsigned long lastActive = 0;
  std::map<std::uint64_t, Ping> pings;
  std::uint64_t nextPingID = 1;
  unsigned long nextPingTimestamp = 0;
  // Last, so its looks end (their answers dropped) while the rest still stands.
  std::unique_ptr<SerialQueue> workLooks;
};

}  // namespace wendril
