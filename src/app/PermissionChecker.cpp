/*
 * Routes permission questions and settings pages to one installed platform through a record of
 * callbacks. setPlatform must run before the first call of live() or current(): both build their
 * record once and keep it, so a later platform does not reach them. The screen recording and input
 * monitoring openers read the installed pointer on every call instead.
 */
#include "app/PermissionChecker.h"

#include "platform/Permissions.h"

namespace wendril {

namespace {

std::shared_ptr<Permissions>& installedPlatform() {
  static std::shared_ptr<Permissions> platform;
  return platform;
}

QCoro::Task<bool> refuseMicrophoneRequest() { co_return false; }

}  // namespace

void PermissionChecker::setPlatform(std::shared_ptr<Permissions> platform) {
  installedPlatform() = std::move(platform);
}

const PermissionChecks& PermissionChecker::live() {
  // Whether the record is real or inert is decided here once, for the life of the process.
  static const PermissionChecks checks = installedPlatform() ? makeChecks(installedPlatform()) : inertChecks();
  return checks;
}

PermissionChecks& PermissionChecker::current() {
  // A copy, so replacing callbacks in it leaves live() unchanged.
  static PermissionChecks checks = live();
  return checks;
}

void PermissionChecker::openScreenRecordingSettings() {
  if (const auto& platform = installedPlatform())
    platform->openSettingsPage(Permissions::SettingsPage::screenRecording);
}

void PermissionChecker::openInputMonitoringSettings() {
  if (const auto& platform = installedPlatform())
    platform->openSettingsPage(Permissions::SettingsPage::inputMonitoring);
}

// The platform must not be null, as the callbacks use it unchecked; live() tests it first. Each
// callback that needs it holds a share, which keeps it alive as long as the record.
PermissionChecks PermissionChecker::makeChecks(std::shared_ptr<Permissions> platform) {
  PermissionChecks checks;
  checks.isAccessibilityTrusted = [platform] { return platform->isAccessibilityEnabled(); };
  checks.requestAccessibility = [platform] {
    // Skips the request when access is already granted.
    if (!platform->isAccessibilityEnabled()) platform->requestAccessibility();
  };
  // The desktop has no microphone grant: any application may record from the sources it lists,
  // and one that is missing now may be plugged in or started later.
  checks.microphoneStatus = [] { return MicrophoneAuthorization::granted; };
  checks.requestMicrophone = []() -> QCoro::Task<bool> { co_return true; };
  checks.openAccessibilitySettings = [platform] {
    platform->openSettingsPage(Permissions::SettingsPage::accessibility);
  };
  checks.openMicrophoneSettings = [platform] { platform->openSettingsPage(Permissions::SettingsPage::microphone); };
  return checks;
}

PermissionChecks PermissionChecker::inertChecks() {
  PermissionChecks checks;
  checks.isAccessibilityTrusted = [] { return false; };
  checks.requestAccessibility = [] {};
  checks.microphoneStatus = [] { return MicrophoneAuthorization::denied; };
  checks.requestMicrophone = [] { return refuseMicrophoneRequest(); };
  checks.openAccessibilitySettings = [] {};
  checks.openMicrophoneSettings = [] {};
  return checks;
}

}  // namespace wendril
