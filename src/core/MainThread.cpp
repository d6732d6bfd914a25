/*
 * Queues tasks on the event loop of the thread owning the application object or the given context;
 * when that object is null, the task is dropped unrun or the thread check answers false.
 */
#include "core/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace wendril {

void postToMainThread(std::function<void()> task) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

void postToMainThread(QObject* context, std::function<void()> task) {
  if (!context) return;
  QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace wendril
