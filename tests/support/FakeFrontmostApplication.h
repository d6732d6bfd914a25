#pragma once

#include <map>

#include "platform/FrontmostApplication.h"

namespace wendril::test {

// The frontmost application and windows as the test sets them.
class FakeFrontmostApplication final : public FrontmostApplication {
 public:
  std::optional<RunningApplication> frontmostApplication() override {
    ++applicationQueries;
    return application;
  }
  std::optional<FrontWindow> frontWindow(qint32 processID) override {
    const auto it = windows.find(processID);
    if (it == windows.end()) return std::nullopt;
    return it->second;
  }
  int addActivationObserver(std::function<void()> handler) override {
    observers[nextObserverID] = std::move(handler);
    return nextObserverID++;
  }
  void removeActivationObserver(int id) override { observers.erase(id); }

  // Makes another application frontmost and tells the observers, as the desktop would.
  void activate(std::optional<RunningApplication> app) {
    application = std::move(app);
    auto current = observers;
    for (auto& [id, handler] : current) handler();
  }

  std::optional<RunningApplication> application;
  std::map<qint32, FrontWindow> windows;
  std::map<int, std::function<void()>> observers;
  int applicationQueries = 0;

 private:
  int nextObserverID = 1;
};

}  // namespace wendril::test
