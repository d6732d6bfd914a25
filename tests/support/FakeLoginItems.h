#pragma once

#include "platform/LoginItems.h"

namespace wendril::test {

// Counts registrations and fails them when told.
class FakeLoginItems final : public LoginItems {
 public:
  bool registerMainApp(QString* error = nullptr) override {
    ++registrations;
    if (fail && error) *error = QStringLiteral("refused");
    return !fail;
  }

  bool fail = false;
  int registrations = 0;
};

}  // namespace wendril::test
