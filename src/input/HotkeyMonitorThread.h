#pragma once

#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <functional>

namespace wendril {

// The monitor's own thread: it only runs an event loop that carries the key tap.
class HotkeyMonitorThread final : public QThread {
 public:
  HotkeyMonitorThread();
  ~HotkeyMonitorThread() override;

  // Released once the thread can take work through `perform`.
  QSemaphore readySemaphore;

  // Runs `work` on this thread's event loop and waits until it has run.
  void perform(const std::function<void()>& work);
  // Ends the event loop; safe from any thread, also before the loop has started.
  void stopRunLoop();

  // The OS thread name: Linux keeps 15 bytes of the full name.
  static QByteArray shortName();

 protected:
  void run() override;

 private:
  QObject* loopContext = nullptr;
};

}  // namespace wendril
