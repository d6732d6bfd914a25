#pragma once

#include <map>

#include "platform/LeftClickMonitor.h"

namespace wendril::test {

// Left clicks that the test makes with `click`; watching can be made to fail.
class FakeLeftClickMonitor final : public LeftClickMonitor {
 public:
  int addLeftMouseDownMonitor(std::function<void()> handler) override {
    ++additions;
    if (failToWatch) return -1;
    handlers[nextID] = std::move(handler);
    return nextID++;
  }
  void removeMonitor(int id) override { handlers.erase(id); }

  void click() {
    auto current = handlers;
    for (auto& [id, handler] : current) handler();
  }

  std::map<int, std::function<void()>> handlers;
  int additions = 0;
  bool failToWatch = false;

 private:
  int nextID = 1;
};

}  // namespace wendril::test
