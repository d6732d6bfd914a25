#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/DomainError.h"
#include "platform/Result.h"
#include "platform/linux/EngineHostClient.h"

namespace wendril {

// The error domain of engine failures; the code is the EngineErrorCode's position plus one.
inline constexpr const char* engineHostErrorDomain = "Wendril.EngineHost";

// An engine failure as the rest of the app sees failures. A host that timed out carries the
// network time-out as its cause, so callers that retry after a time-out do so here too.
DomainError engineDomainError(const EngineError& error);

// The model files a refused load names (EngineFailure's message): the one at fault, or every
// one that may be; empty when the host named none.
QString faultyFiles(const EngineError& error);

// The error of a call whose engine host is gone (the app is closing).
DomainError engineHostGoneError();

// The error of a diarization load when nothing can fetch its models.
DomainError noDiarizationModelsError();

// The error of a failed model load. A download among `downloads` that the engine refused would
// fail every time, so it is set aside ("<file>.damaged") and the next fetch gets it again.
DomainError modelLoadError(EngineError error, std::initializer_list<QString> downloads);

// Runs `start` on the client's thread (queued, also when called there) with the client; the result
// it hands to `done` finishes the returned future, on that thread. The queued call holds the client
// weakly, so that nothing left in the event queue at exit keeps it alive.
template <typename T>
QFuture<Result<T>> onClientThread(
    const std::shared_ptr<EngineHostClient>& client,
    std::function<void(const std::shared_ptr<EngineHostClient>& client, std::function<void(Result<T>)> done)> start) {
  auto promise = std::make_shared<QPromise<Result<T>>>();
  promise->start();
  QFuture<Result<T>> future = promise->future();
  std::function<void(Result<T>)> done = [promise](Result<T> result) {
    promise->addResult(std::move(result));
    promise->finish();
  };
  if (!client) {
    done(engineHostGoneError());
    return future;
  }
  QMetaObject::invokeMethod(
      client.get(),
      [weak = std::weak_ptr<EngineHostClient>(client), start = std::move(start), done = std::move(done)] {
        const std::shared_ptr<EngineHostClient> held = weak.lock();
        if (!held) {
          done(engineHostGoneError());
          return;
        }
        start(held, done);
      },
      Qt::QueuedConnection);
  return future;
}

// Calls `use` with the future's result on the thread that finishes it.
template <typename T, typename Use>
void whenFinished(QFuture<T> future, Use use) {
  future.then(QtFuture::Launch::Sync, [use = std::move(use)](T value) mutable { use(std::move(value)); });
}

}  // namespace wendril
