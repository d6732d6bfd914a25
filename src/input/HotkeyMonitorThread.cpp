#include "input/HotkeyMonitorThread.h"

#include <pthread.h>

namespace wendril {

HotkeyMonitorThread::HotkeyMonitorThread() {
  // The full name stays the thread's object name; the OS gets what fits.
  setObjectName(QStringLiteral("Wendril Hotkey Monitor"));
}

HotkeyMonitorThread::~HotkeyMonitorThread() {
  quit();
  wait();
}

QByteArray HotkeyMonitorThread::shortName() { return QByteArrayLiteral("Wendril Hotkey"); }

void HotkeyMonitorThread::perform(const std::function<void()>& work) {
  QMetaObject::invokeMethod(loopContext, work, Qt::BlockingQueuedConnection);
}

void HotkeyMonitorThread::stopRunLoop() { quit(); }

void HotkeyMonitorThread::run() {
  pthread_setname_np(pthread_self(), shortName().constData());
  QObject context;
  loopContext = &context;
  // Work handed to `perform` before the loop runs waits in the queue until it does.
  readySemaphore.release();
  exec();
  loopContext = nullptr;
}

}  // namespace wendril
