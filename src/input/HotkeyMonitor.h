#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/SerialQueue.h"
#include "input/ChordEngine.h"
#include "input/HotkeyMonitorThread.h"
#include "input/HotkeyMonitoring.h"
#include "platform/KeyEventTap.h"

namespace wendril {

// Watches the session's keyboard for the bound chords through a listen-only key tap that
// runs on the monitor's own thread, interprets each event on the serial queue
// "Wendril.HotkeyMonitor.events" (or the given event processor) and fires the callbacks.
// Stop it before destroying it.
class HotkeyMonitor final : public HotkeyMonitoring {
 public:
  using UnitOfWork = std::function<void()>;
  using EventProcessor = std::function<void(UnitOfWork)>;

  // Without an event processor, each event is interpreted asynchronously on the events queue.
  HotkeyMonitor(std::shared_ptr<KeyEventTap> tap, const ChordBindings& bindings, EventProcessor eventProcessor = {});
  ~HotkeyMonitor() override;
  HotkeyMonitor(const HotkeyMonitor&) = delete;
  HotkeyMonitor& operator=(const HotkeyMonitor&) = delete;

  void updateBindings(const ChordBindings& bindings) override;
  void setSuspended(bool suspended, SuspendReason reason) override;
  void ensureEventTapEnabled() override;
  bool start() override;
  void stop() override;
  ChordKeys chordKeys() const override;

 private:
  struct Outcome {
    QString line;
    std::optional<ChordAction> start;
    std::optional<ChordAction> stop;
    std::optional<ChordAction> restart;
  };
  // Lets queued work find out, safely, whether the monitor still exists.
  struct Liveness {
    std::recursive_mutex mutex;
    HotkeyMonitor* monitor = nullptr;
  };

  void setBindings(const ChordBindings& bindings);
  std::optional<ChordAction> resetEngineLocked();
  void installEventTap(bool& succeeded);
  void uninstallEventTapAndStopRunLoop();
  void tapCallback(const KeyEvent& event);
  void enqueue(std::function<void(HotkeyMonitor&)> work);
  void processKeyEvent(KeyEventType type, std::uint16_t keyCode, std::uint64_t flags);
  bool prefixTestPasses(const KeySet& heldModifiers) const;
  std::optional<Outcome> decide(KeyEventType type, PhysicalKey key, const KeySet& pressed);
  void dispatch(const Outcome& outcome);
  void deliverStopOfEndedActivity(std::optional<ChordAction> ended, const QString& reason);
  void log(const QString& line) const;

  std::shared_ptr<KeyEventTap> tap;
  std::shared_ptr<KeyEventTap> eventTap;  // the tap while installed
  std::unique_ptr<HotkeyMonitorThread> eventThread;
  ChordBindings bindings;
  KeySet monitoredKeys;
  QList<KeySet> nonModifierBindingPrefixes;
  ChordEngine chordEngine;
  std::uint64_t chordKeyChanges = 0;
  EventProcessor eventProcessor;
  // One bit per `SuspendReason`; matching is paused while any is set.
  unsigned suspendedFor = 0;
  mutable std::mutex stateLock;
  std::shared_ptr<Liveness> liveness;
  // Last, so it is destroyed first: queued work finishes while the monitor is whole.
  std::unique_ptr<SerialQueue> eventsQueue;
};

}  // namespace wendril
