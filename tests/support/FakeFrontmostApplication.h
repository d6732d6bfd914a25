#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/FrontmostApplication.h"

namespace wendril::test {

// The frontmost application and windows as the test sets them; whether a process is at work and how
// a window answers a ping, as the test says, at once or when the test answers the held ones.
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
  void lookAtWork(qint32 processID, double startedWithinSeconds, std::function<void(bool atWork)> done) override {
    workLooks.push_back({processID, startedWithinSeconds});
    const bool answer = atWork.count(processID) ? atWork[processID] : false;
    if (holdWorkLooks) {
      heldWorkLooks.push_back([answer, done = std::move(done)] { done(answer); });
      return;
    }
    done(answer);
  }
  quint32 focusedTopLevelWindow() override { return focusedWindow; }
  void pingWindow(quint32 windowID, double timeoutSeconds, std::function<void(PingAnswer)> done) override {
    pings.push_back({windowID, timeoutSeconds});
    const auto found = pingAnswers.find(windowID);
    done(found == pingAnswers.end() ? PingAnswer::notSupported : found->second);
  }
  bool clipboardServedElsewhere(qint32 processID) override { return servedElsewhere.count(processID) > 0; }

  // Answers the looks held so far, oldest first.
  void answerWorkLooks() {
    auto held = std::move(heldWorkLooks);
    heldWorkLooks.clear();
    for (auto& answer : held) answer();
  }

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
  // Processes at work (absent: idle), and every look asked for: the process and how recent a child counts.
  std::map<qint32, bool> atWork;
  std::vector<std::pair<qint32, double>> workLooks;
  bool holdWorkLooks = false;
  std::vector<std::function<void()>> heldWorkLooks;
  quint32 focusedWindow = 0;
  // How each window answers a ping (absent: it takes none), and every ping: the window and its time.
  std::map<quint32, PingAnswer> pingAnswers;
  std::vector<std::pair<quint32, double>> pings;
  std::set<qint32> servedElsewhere;

 private:
  int nextObserverID = 1;
};

}  // namespace wendril::test
