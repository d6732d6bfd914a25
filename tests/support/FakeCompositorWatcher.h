/*
 * Holds a compositing flag that a test flips, and passes the new value to the registered handlers
 * on the calling thread whenever it really changes.
 */
#pragma once

#include <map>

#include "platform/CompositorWatcher.h"

namespace wendril::test {

// A compositing manager that the test starts and stops with `setCompositing`.
class FakeCompositorWatcher final : public CompositorWatcher {
 public:
  explicit FakeCompositorWatcher(bool compositing = false) : compositing(compositing) {}

  bool isCompositing() override { return compositing; }
  int addObserver(std::function<void(bool)> handler) override {
    observers[nextID] = std::move(handler);
    return nextID++;
  }
  void removeObserver(int id) override { observers.erase(id); }

  void setCompositing(bool value) {
    if (value == compositing) return;
    compositing = value;
    // The loop runs over a copy, so a handler may add or remove observers without breaking it; one
    // removed meanwhile still gets this call.
    auto current = observers;
    for (auto& [id, handler] : current) handler(value);
  }

  bool compositing;
  std::map<int, std::function<void(bool)>> observers;

 private:
  int nextID = 1;
};

}  // namespace wendril::test
