/*
 * Replaces the hotkey monitor with counters and plain fields, so that a test can set the replies
 * and read back what was asked without a real keyboard.
 */
#pragma once

#include <QStringList>
#include <functional>

#include "input/HotkeyMonitoring.h"

namespace wendril::test {

// Records what the coordinator asks of its hotkey monitor; `start` answers what the test sets.
class FakeHotkeyMonitor final : public HotkeyMonitoring {
 public:
  void updateBindings(const ChordBindings& bindings) override {
    lastBindings = bindings;
    ++bindingUpdates;
    // Optional; it runs after the bindings are stored, so the hook already sees the new ones.
    if (journal) journal(QStringLiteral("updateBindings"));
  }
  void setSuspended(bool, SuspendReason) override {}
  void ensureEventTapEnabled() override { ++ensureEnabledCalls; }
  bool start() override {
    ++startCalls;
    // A refused start also clears the mark left by an earlier successful one.
    started = startSucceeds;
    return startSucceeds;
  }
  void stop() override { started = false; }
  ChordKeys chordKeys() const override { return keys; }

  bool startSucceeds = true;
  bool started = false;
  int startCalls = 0;
  int bindingUpdates = 0;
  int ensureEnabledCalls = 0;
  ChordBindings lastBindings;
  ChordKeys keys;
  std::function<void(const QString&)> journal;
};

}  // namespace wendril::test
