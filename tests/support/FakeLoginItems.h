/*
 * Keeps login item registration in memory and lets one flag decide the outcome; both calls share
 * the state that isMainAppRegistered() returns.
 */
#pragma once

#include "platform/LoginItems.h"

namespace wendril::test {

// Counts registrations and removals and fails them when told.
class FakeLoginItems final : public LoginItems {
 public:
  // A refused call still counts but leaves registered as it was, and error is written only on
  // refusal.
  bool registerMainApp(QString* error = nullptr) override {
    ++registrations;
    if (fail && error) *error = QStringLiteral("refused");
    if (!fail) registered = true;
    return !fail;
  }
  bool unregisterMainApp(QString* error = nullptr) override {
    ++unregistrations;
    if (fail && error) *error = QStringLiteral("refused");
    if (!fail) registered = false;
    return !fail;
  }
  bool isMainAppRegistered() override { return registered; }

  bool fail = false;
  int registrations = 0;
  int unregistrations = 0;
  bool registered = false;
};

}  // namespace wendril::test
