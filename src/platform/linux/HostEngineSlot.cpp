/*
 * Keeps one engine handle for several users and loads the engine on demand. A request either gets
 * the held handle at once or joins the waiting list, which a single load then answers, success or
 * failure alike. Unloading is posted to the client's thread when the slot goes.
 */
#include "platform/linux/HostEngineSlot.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/linux/HostEngineCalls.h"

namespace wendril {

HostEngineSlot::HostEngineSlot(std::shared_ptr<EngineHostClient> client, Loader load)
    : host(std::move(client)), load(std::move(load)) {}

HostEngineSlot::~HostEngineSlot() {
  // At exit the host goes with the app; posting then could only deadlock the event queue's cleanup.
  if (!handle.isValid() || QCoreApplication::closingDown()) return;
  const std::shared_ptr<EngineHostClient> client = host.lock();
  if (!client) return;
  // Queued, never waited for: this may run on an engine thread.
  QMetaObject::invokeMethod(
      client.get(),
      [weak = host, handle = handle] {
        // Checked again on the client's thread, since the host may have gone or lost the engine by
        // then.
        const std::shared_ptr<EngineHostClient> held = weak.lock();
        if (held && held->holds(handle)) held->unload(handle);
      },
      Qt::QueuedConnection);
}

void HostEngineSlot::withHandle(std::function<void(EngineResult<EngineHandle>)> use) {
  const std::shared_ptr<EngineHostClient> client = host.lock();
  if (!client) {
    use(EngineError{EngineErrorCode::hostUnavailable, QStringLiteral("The engine host is gone.")});
    return;
  }
  if (client->holds(handle)) {
    use(handle);
    return;
  }
  waiting.push_back(std::move(use));
  if (loading) return;
  // Set before the load starts, because a future that is already finished runs the continuation at
  // once.
  loading = true;
  whenFinished(load(*client), [weak = weak_from_this(), host = host](EngineResult<EngineHandle> loaded) {
    const std::shared_ptr<HostEngineSlot> self = weak.lock();
    // The slot went during the load, and its destructor could not know this handle, so the engine
    // is unloaded here.
    if (!self) {
      const std::shared_ptr<EngineHostClient> client = host.lock();
      if (client && loaded.ok()) client->unload(loaded.value());
      return;
    }
    self->loading = false;
    if (loaded.ok()) self->handle = loaded.value();
    // The list is emptied before the callbacks run, so one that calls withHandle again starts a
    // fresh list instead of changing this one.
    for (auto& use : std::exchange(self->waiting, {})) use(loaded);
  });
}

}  // namespace wendril
