#include "app/DebugLogWindowController.h"

#include "app/DebugLogStore.h"

namespace wendril {

DebugLogWindowController::DebugLogWindowController(DebugLogStore* store, QObject* parent)
    : QObject(parent), debugLogStore(store) {}

bool DebugLogWindowController::windowShouldClose() {
  if (isLiveViewing && debugLogStore) {
    debugLogStore->liveViewerCount = std::max(0, debugLogStore->liveViewerCount - 1);
    isLiveViewing = false;
  }
  if (window) window->hide();
  return false;
}

}  // namespace wendril
