#pragma once

#include <QObject>
#include <functional>

namespace wendril {

// A main-thread task: always queued, even when called on the main thread, so the caller
// returns before it runs (services report back to the coordinator this way).
void postToMainThread(std::function<void()> task);

// As above, but dropped when `context` (a main-thread object) is gone before the task runs:
// the weak hold on the target that callbacks need.
void postToMainThread(QObject* context, std::function<void()> task);

bool isMainThread();

}  // namespace wendril
