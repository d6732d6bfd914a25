/*
 * Permission state for tests: plain fields hold the answers, while counters and a list record what
 * was asked.
 */
#pragma once

#include <QList>

#include "platform/Permissions.h"

namespace wendril::test {

// Answers what the test sets and records what it was asked.
class FakePermissions final : public Permissions {
 public:
  bool isAccessibilityEnabled() override {
    ++accessibilityChecks;
    return accessibilityEnabled;
  }
  // Only counts: the permission does not change, so a test that plays a granted request sets
  // accessibilityEnabled itself.
  void requestAccessibility() override { ++accessibilityRequests; }
  bool isInputMonitoringGranted() override { return inputMonitoringGranted; }
  void requestInputMonitoring() override { ++inputMonitoringRequests; }
  bool isMicrophoneAvailable() override { return microphoneAvailable; }
  void openSettingsPage(SettingsPage page) override { openedPages.append(page); }

  // Starts off while the other two start on, so by default only accessibility is lacking.
  bool accessibilityEnabled = false;
  bool inputMonitoringGranted = true;
  bool microphoneAvailable = true;

  int accessibilityChecks = 0;
  int accessibilityRequests = 0;
  int inputMonitoringRequests = 0;
  QList<SettingsPage> openedPages;
};

}  // namespace wendril::test
