/*
 * Keeps the last known answer to a permission check and signals after each renewed check.
 */
#include "settings/ScreenRecordingPermissionController.h"

namespace wendril {

// An empty check counts as permission granted, and an empty request does nothing. The first answer
// is stored without a signal.
ScreenRecordingPermissionController::ScreenRecordingPermissionController(std::function<bool()> hasPermission,
                                                                         std::function<void()> requestPermission,
                                                                         QObject* parent)
    : QObject(parent),
      hasPermission(hasPermission ? std::move(hasPermission) : [] { return true; }),
      requestPermission(requestPermission ? std::move(requestPermission) : [] {}) {
  granted = this->hasPermission();
}

void ScreenRecordingPermissionController::refresh() { setGranted(hasPermission()); }

void ScreenRecordingPermissionController::request() {
  requestPermission();
  // Checked as soon as the request returns; a grant made later is picked up by refresh.
  setGranted(hasPermission());
}

void ScreenRecordingPermissionController::setGranted(bool value) {
  granted = value;
  emit isGrantedChanged();
}

}  // namespace wendril
