#pragma once

#include <QFuture>
#include <functional>
#include <memory>
#include <vector>

#include "platform/linux/EngineHostClient.h"

namespace wendril {

// An engine loaded in a host, loaded again when the host no longer holds it (a host that died
// took its engines along, and the next call starts a new one). Shared by the objects that use the
// engine; the last one to let go has it unloaded. Used on the client's thread, except that it may
// be released on any thread. It holds the client weakly: the app owns its hosts.
class HostEngineSlot : public std::enable_shared_from_this<HostEngineSlot> {
 public:
  using Loader = std::function<QFuture<EngineResult<EngineHandle>>(EngineHostClient&)>;

  HostEngineSlot(std::shared_ptr<EngineHostClient> client, Loader load);
  ~HostEngineSlot();

  // Calls `use` with the engine's handle, loading the engine first when needed; callers that
  // come during a load share it.
  void withHandle(std::function<void(EngineResult<EngineHandle>)> use);
  // The client, while the app still has it.
  std::shared_ptr<EngineHostClient> client() const { return host.lock(); }

 private:
  std::weak_ptr<EngineHostClient> host;
  Loader load;
  EngineHandle handle;
  bool loading = false;
  std::vector<std::function<void(EngineResult<EngineHandle>)>> waiting;
};

}  // namespace wendril
