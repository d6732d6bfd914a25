/*
 * Turns raw key events into chord callbacks. start() installs the tap on a thread of its own;
 * tapCallback() hands each event to eventProcessor, by default a serial queue, where
 * processKeyEvent() works out the held keys, decide() runs the ChordEngine and dispatch() calls
 * the callbacks. stateLock guards the bindings, the engine, the suspension bits and the installed
 * tap and thread, and is released before callbacks run. Work is queued through a shared Liveness
 * object, so units that run after the monitor is destroyed do nothing.
 */
#include "input/HotkeyMonitor.h"

#include <QStringList>
#include <algorithm>
#include <utility>

namespace wendril {

namespace {

QString eventDescription(KeyEventType type, PhysicalKey key) {
  QString kind;
  switch (type) {
    case KeyEventType::keyDown:
      kind = QStringLiteral("keyDown(");
      break;
    case KeyEventType::keyUp:
      kind = QStringLiteral("keyUp(");
      break;
    default:
      kind = QStringLiteral("flagsChanged(");
      break;
  }
  return kind + key.displayName() + QLatin1Char(')');
}

QString pressedDescription(const KeySet& pressed) {
  if (pressed.isEmpty()) return QStringLiteral("none");
  QStringList names;
  for (const PhysicalKey& key : pressed) names.append(key.displayName());
  // Sorted, so the text depends only on which keys are held and not on the set's iteration order.
  std::sort(names.begin(), names.end());
  return names.join(QStringLiteral(" + "));
}

QString effectName(ChordEngine::Effect effect) {
  switch (effect) {
    case ChordEngine::Effect::startRecording:
      return QStringLiteral("start");
    case ChordEngine::Effect::stopRecording:
      return QStringLiteral("stop");
    case ChordEngine::Effect::restartRecording:
      return QStringLiteral("restart");
  }
  return {};
}

// Calls one callback at most: the fallback runs only when the first is not set, and nothing
// happens when both are empty. With onPushToTalkStart set, for example, onRecordingStart is not
// called for push-to-talk.
void call(const HotkeyMonitoring::Callback& first, const HotkeyMonitoring::Callback& fallback = {}) {
  if (first) {
    first();
  } else if (fallback) {
    fallback();
  }
}

}  // namespace

HotkeyMonitor::HotkeyMonitor(std::shared_ptr<KeyEventTap> tap, const ChordBindings& bindings,
                             EventProcessor eventProcessor)
    : tap(std::move(tap)),
      eventProcessor(std::move(eventProcessor)),
      liveness(std::make_shared<Liveness>()),
      eventsQueue(std::make_unique<SerialQueue>(QStringLiteral("Wendril.HotkeyMonitor.events"))) {
  liveness->monitor = this;
  {
    std::lock_guard lock(stateLock);
    setBindings(bindings);
  }
  if (!this->eventProcessor) {
    // Captures the queue by bare pointer, because the monitor owns both the queue and this
    // function.
    this->eventProcessor = [queue = eventsQueue.get()](UnitOfWork unit) { queue->async(std::move(unit)); };
  }
}

HotkeyMonitor::~HotkeyMonitor() {
  // Owners stop the monitor first; a running tap must not outlive it all the same.
  std::unique_ptr<HotkeyMonitorThread> thread;
  {
    std::lock_guard lock(stateLock);
    // The thread is taken out under the lock but stopped outside it:
    // uninstallEventTapAndStopRunLoop() locks stateLock on the other thread, so holding it here
    // while waiting would deadlock.
    thread = std::move(eventThread);
  }
  if (thread) {
    thread->perform([this] { uninstallEventTapAndStopRunLoop(); });
    thread->wait();
  }
  // enqueue()'s units hold this mutex while they work, so the destructor waits for a running one
  // to finish; units that come later find a null monitor and return.
  std::lock_guard lock(liveness->mutex);
  liveness->monitor = nullptr;
}

// Needs stateLock held. Rebuilds everything derived from the bindings, so monitoredKeys, the
// prefixes and the engine always belong to the same set of chords.
void HotkeyMonitor::setBindings(const ChordBindings& newBindings) {
  bindings = newBindings;
  monitoredKeys.clear();
  nonModifierBindingPrefixes.clear();
  for (const auto& [action, chord] : bindings) {
    monitoredKeys.unite(chord.keys());
    KeySet modifiers;
    bool hasOtherKey = false;
    for (const PhysicalKey& key : chord.keys()) {
      if (key.isModifier()) {
        modifiers.insert(key);
      } else {
        hasOtherKey = true;
      }
    }
    // Records which modifiers must be down before an ordinary key matters. A chord of one modifier
    // and one letter adds just that modifier, and a chord of modifiers alone adds nothing. A chord
    // without modifiers adds an empty set, which lets every key through the prefix test.
    if (hasOtherKey) nonModifierBindingPrefixes.append(modifiers);
  }
  // The new engine has no held keys and no active action, so a caller that must report a running
  // action has to read it first.
  chordEngine = ChordEngine(bindings);
}

// Needs stateLock held. Returns the action that was active, so the caller can report its end once
// the lock is released.
std::optional<ChordAction> HotkeyMonitor::resetEngineLocked() {
  const std::optional<ChordAction> ended = chordEngine.activeRecordingAction;
  chordEngine.reset();
  return ended;
}

void HotkeyMonitor::updateBindings(const ChordBindings& newBindings) {
  std::optional<ChordAction> ended;
  {
    std::lock_guard lock(stateLock);
    // Read before setBindings() replaces the engine; afterwards the running action would be lost
    // and its stop never delivered.
    ended = chordEngine.activeRecordingAction;
    setBindings(newBindings);
  }
  QList<std::pair<QString, QString>> entries;
  for (const auto& [action, chord] : newBindings) entries.append({rawValue(action), chord.displayName()});
  // The map runs in enum order; sorting by raw name puts copyHistory first in the log line.
  std::sort(entries.begin(), entries.end());
  QStringList parts;
  for (const auto& [name, keys] : entries) parts.append(name + QLatin1Char('=') + keys);
  log(QStringLiteral("Updated bindings: ") + parts.join(QStringLiteral(", ")));
  deliverStopOfEndedActivity(ended, QStringLiteral("the bindings changed"));
}

void HotkeyMonitor::setSuspended(bool suspended, SuspendReason reason) {
  // Each reason has its own bit, so the pauses are independent. With bits 1 and 2 set the value is
  // 3; clearing the first leaves 2, the chords stay paused and the engine is not reset.
  const unsigned bit = 1u << static_cast<unsigned>(reason);
  std::optional<ChordAction> ended;
  bool changed = false;
  {
    std::lock_guard lock(stateLock);
    const bool before = suspendedFor != 0;
    suspendedFor = suspended ? (suspendedFor | bit) : (suspendedFor & ~bit);
    changed = before != (suspendedFor != 0);
    // Only the change between paused and not paused resets the engine. decide() does not feed it
    // during a pause, so keys held from before would otherwise still count afterwards.
    if (changed) ended = resetEngineLocked();
  }
  const QString value = suspended ? QStringLiteral("true") : QStringLiteral("false");
  if (reason == SuspendReason::shortcutRecorder) {
    log(QStringLiteral("Shortcut capture suspension changed to %1.").arg(value));
  } else {
    log(QStringLiteral("Chords paused for the hand-over to another Wendril: %1.").arg(value));
  }
  if (!changed && !suspended) log(QStringLiteral("The chords stay paused for another reason."));
  deliverStopOfEndedActivity(
      ended, suspended ? QStringLiteral("shortcut capture was suspended") : QStringLiteral("shortcut capture resumed"));
}

void HotkeyMonitor::ensureEventTapEnabled() {
  std::shared_ptr<KeyEventTap> installed;
  bool enabled = true;
  {
    std::lock_guard lock(stateLock);
    if (!eventTap) return;
    // The shared pointer keeps the tap object alive while it is used below, after the lock is
    // released.
    installed = eventTap;
    enabled = installed->isEnabled();
  }
  if (!enabled) {
    installed->setEnabled(true);
    log(QStringLiteral("Event tap was found disabled; re-enabled."));
  }
}

bool HotkeyMonitor::start() {
  bool running = false;
  {
    std::lock_guard lock(stateLock);
    running = eventTap != nullptr;
  }
  if (running) {
    log(QStringLiteral("Hotkey monitor start skipped because the event tap is already active."));
    return true;
  }
  auto thread = std::make_unique<HotkeyMonitorThread>();
  thread->start();
  // Waits until the thread signals that it is ready before any work is handed to it.
  thread->readySemaphore.acquire();
  bool succeeded = false;
  // The closure writes to a local variable that is read on the next line, so this relies on
  // perform() returning only after the closure has run.
  thread->perform([this, &succeeded] { installEventTap(succeeded); });
  if (!succeeded) {
    // The thread must be told to quit even though no tap was installed, or wait() would not
    // return. eventTap is still null here, so only the quit takes effect.
    thread->perform([this] { uninstallEventTapAndStopRunLoop(); });
    thread->wait();
    log(QStringLiteral("Hotkey monitor failed to start because Accessibility permission is unavailable."));
    return false;
  }
  {
    std::lock_guard lock(stateLock);
    eventThread = std::move(thread);
  }
  log(QStringLiteral("Hotkey monitor event tap started."));
  return true;
}

// Ends the tap and its thread first, then resets the engine and reports any running action as
// stopped. Without a thread it still does the second part; a repeated call finds no action to
// report.
void HotkeyMonitor::stop() {
  std::unique_ptr<HotkeyMonitorThread> thread;
  {
    std::lock_guard lock(stateLock);
    thread = std::move(eventThread);
  }
  if (thread) {
    thread->perform([this] { uninstallEventTapAndStopRunLoop(); });
    thread->wait();
  }
  std::optional<ChordAction> ended;
  {
    std::lock_guard lock(stateLock);
    ended = resetEngineLocked();
    // A recorder's pause ends with the monitor; a hand-over's holds until the app quits.
    suspendedFor &= 1u << static_cast<unsigned>(SuspendReason::handOver);
  }
  log(QStringLiteral("Hotkey monitor stopped."));
  deliverStopOfEndedActivity(ended, QStringLiteral("the hotkey monitor stopped"));
}

// Runs on the monitor's thread. eventTap is set only once the installation has worked, so a
// non-null eventTap is what start() and ensureEventTapEnabled() take to mean an installed tap; on
// failure succeeded keeps its false.
void HotkeyMonitor::installEventTap(bool& succeeded) {
  if (!tap->install([this](const KeyEvent& event) { tapCallback(event); })) return;
  tap->setEnabled(true);
  {
    std::lock_guard lock(stateLock);
    eventTap = tap;
  }
  succeeded = true;
}

// Must run on the monitor's thread by way of perform(): quit() at the end stops the event loop of
// whichever thread executes this.
void HotkeyMonitor::uninstallEventTapAndStopRunLoop() {
  std::shared_ptr<KeyEventTap> installed;
  {
    std::lock_guard lock(stateLock);
    // Taking the pointer under the lock makes the tap count as gone at once, so a later
    // ensureEventTapEnabled() does not switch it on again.
    installed = std::exchange(eventTap, nullptr);
  }
  if (installed) {
    installed->setEnabled(false);
    installed->uninstall();
  }
  QThread::currentThread()->quit();
}

void HotkeyMonitor::tapCallback(const KeyEvent& event) {
  switch (event.type) {
    case KeyEventType::tapDisabledByTimeout:
    case KeyEventType::tapDisabledByUserInput:
      // Only an installed tap reports, so the fixed tap is the installed one.
      tap->setEnabled(true);
      log(QStringLiteral("Hotkey event tap was disabled and has been re-enabled."));
      return;
    case KeyEventType::keyDown:
    case KeyEventType::keyUp:
    case KeyEventType::flagsChanged:
      // The unit can run after this callback has returned, so it carries copies of the three
      // values and not a reference to the event.
      enqueue([type = event.type, keyCode = event.keyCode, flags = event.flags](HotkeyMonitor& monitor) {
        monitor.processKeyEvent(type, keyCode, flags);
      });
      return;
  }
}

// The unit holds a shared reference to liveness and none to the monitor, so it may outlive the
// monitor. The mutex stays locked for the whole of the work, callbacks included.
void HotkeyMonitor::enqueue(std::function<void(HotkeyMonitor&)> work) {
  eventProcessor([liveness = liveness, work = std::move(work)] {
    std::lock_guard lock(liveness->mutex);
    if (liveness->monitor) work(*liveness->monitor);
  });
}

// Reads all three values under one lock, so they describe the same moment. The last one stays true
// after a toggle-to-talk chord is released, because the action remains active until the chord is
// pressed again.
HotkeyMonitoring::ChordKeys HotkeyMonitor::chordKeys() const {
  std::lock_guard lock(stateLock);
  return ChordKeys{chordKeyChanges, !chordEngine.pressedKeys.isEmpty(),
                   chordEngine.activeRecordingAction.has_value() || chordEngine.matchedAction().has_value()};
}

// True when the held modifiers include all those of at least one chord with an ordinary key; extra
// modifiers do no harm. If the bindings hold modifier-only chords, there are no prefixes and this
// is false.
bool HotkeyMonitor::prefixTestPasses(const KeySet& heldModifiers) const {
  return std::any_of(nonModifierBindingPrefixes.begin(), nonModifierBindingPrefixes.end(),
                     [&](const KeySet& prefix) { return heldModifiers.contains(prefix); });
}

// Rebuilds the full set of held keys for one event. Take a chord of modifier M and key K: M gives
// {M}, then K gives {M, K} and the chord matches. If M is released first, {K} remains, and K's own
// release then empties the set.
void HotkeyMonitor::processKeyEvent(KeyEventType type, std::uint16_t keyCode, std::uint64_t flags) {
  std::optional<Outcome> outcome;
  {
    std::lock_guard lock(stateLock);
    KeySet heldModifiers;
    for (const PhysicalKey& key : monitoredKeys) {
      const std::uint64_t mask = modifierKeyMask(key.keyCode);
      // Modifiers are read from the flags at every event and not remembered, so a missed modifier
      // change is corrected by the next event that gets through. Every bit of the mask must be
      // set, and a key with mask 0 is never held.
      if (key.isModifier() && mask != 0 && (flags & mask) == mask) heldModifiers.insert(key);
    }
    // Ordinary keys do not show in the flags, so those the engine already holds are carried over.
    KeySet kept;
    for (const PhysicalKey& key : chordEngine.pressedKeys) {
      if (!key.isModifier()) kept.insert(key);
    }
    const PhysicalKey key{keyCode};
    KeySet pressed;
    switch (type) {
      case KeyEventType::keyDown:
        // A key pressed without any chord's modifiers cannot complete a chord with an ordinary
        // key, so it ends here without being tracked or logged.
        if (!prefixTestPasses(heldModifiers)) return;
        pressed = kept | heldModifiers;
        pressed.insert(key);
        break;
      case KeyEventType::keyUp:
        // A key the engine holds always gets its release, whatever modifiers are left;
        // otherwise it would stay held and later complete a chord nobody typed.
        if (!kept.contains(key) && !prefixTestPasses(heldModifiers)) return;
        kept.remove(key);
        pressed = kept | heldModifiers;
        break;
      case KeyEventType::flagsChanged:
        pressed = kept | heldModifiers;
        break;
      default:
        return;
    }
    outcome = decide(type, key, pressed);
  }
  // stateLock is released by now, so a callback that asks for chordKeys(), for example, does not
  // find it held.
  if (outcome) dispatch(*outcome);
}

// Needs stateLock held. Feeds the engine and describes the result for dispatch(); a key that
// belongs to no chord gives no outcome, so it is neither logged nor passed on.
std::optional<HotkeyMonitor::Outcome> HotkeyMonitor::decide(KeyEventType type, PhysicalKey key, const KeySet& pressed) {
  if (!monitoredKeys.contains(key)) return std::nullopt;
  const QString description = eventDescription(type, key);
  if (suspendedFor != 0) {
    // If both reasons apply, the line names the shortcut capture. The outcome carries only text,
    // and the engine is left untouched.
    const bool recording = (suspendedFor & (1u << static_cast<unsigned>(SuspendReason::shortcutRecorder))) != 0;
    return Outcome{QStringLiteral("Ignored ") + description +
                       (recording ? QStringLiteral(" because shortcut capture is active.")
                                  : QStringLiteral(" because another Wendril takes the data folder over.")),
                   std::nullopt, std::nullopt, std::nullopt};
  }
  const std::optional<ChordAction> before = chordEngine.activeRecordingAction;
  std::vector<ChordEngine::Effect> effects;
  // A key repeat gives the same set and must not reach evaluate(): with toggle-to-talk active and
  // its chord still held, a second evaluation would match again and stop the recording.
  if (pressed != chordEngine.pressedKeys) {
    chordEngine.pressedKeys = pressed;
    ++chordKeyChanges;
    effects = chordEngine.evaluate();
  }
  const std::optional<ChordAction> after = chordEngine.activeRecordingAction;
  Outcome outcome;
  QStringList effectNames;
  for (ChordEngine::Effect effect : effects) {
    effectNames.append(effectName(effect));
    switch (effect) {
      case ChordEngine::Effect::startRecording:
        outcome.start = after;
        break;
      case ChordEngine::Effect::stopRecording:
        // evaluate() has already cleared the active action on a stop, so the action that ended is
        // the one read before; start and restart name the one read after.
        outcome.stop = before;
        break;
      case ChordEngine::Effect::restartRecording:
        outcome.restart = after;
        break;
    }
  }
  outcome.line = QStringLiteral("Event ") + description + QStringLiteral("; pressed=") + pressedDescription(pressed) +
                 QStringLiteral("; activeAction=") + (after ? rawValue(*after) : QStringLiteral("none")) +
                 QStringLiteral("; effects=") +
                 (effectNames.isEmpty() ? QStringLiteral("none") : effectNames.join(QStringLiteral(", ")));
  return outcome;
}

// Calls the callbacks for one outcome, with stateLock not held. The engine gives at most one
// effect per evaluation, so at most one of the three blocks applies.
void HotkeyMonitor::dispatch(const Outcome& outcome) {
  log(outcome.line);
  if (outcome.start) {
    switch (*outcome.start) {
      case ChordAction::pushToTalk:
        call(onPushToTalkStart, onRecordingStart);
        break;
      case ChordAction::toggleToTalk:
        call(onToggleToTalkStart, onRecordingStart);
        break;
      case ChordAction::fennowChat:
        call(onFennowChatStart);
        break;
      case ChordAction::copyHistory:
        call(onCopyHistoryOpen);
        break;
    }
  }
  if (outcome.restart &&
      (*outcome.restart == ChordAction::pushToTalk || *outcome.restart == ChordAction::toggleToTalk)) {
    call(onRecordingRestart);
  }
  if (outcome.stop) {
    switch (*outcome.stop) {
      case ChordAction::pushToTalk:
        call(onPushToTalkStop, onRecordingStop);
        break;
      case ChordAction::toggleToTalk:
        call(onToggleToTalkStop, onRecordingStop);
        break;
      case ChordAction::fennowChat:
        call(onFennowChatStop);
        break;
      case ChordAction::copyHistory:
        // Copy history only opens, so there is no end to report.
        break;
    }
  }
}

void HotkeyMonitor::deliverStopOfEndedActivity(std::optional<ChordAction> ended, const QString& reason) {
  // Resets make the engine forget a running activity; its owner must still hear that it
  // ended, or the microphone would stay on with no chord left to stop it.
  if (!ended || *ended == ChordAction::copyHistory) return;
  // Goes through the same processor as the key events, so on the default serial queue the stop
  // comes after the events already waiting there.
  enqueue([action = *ended, reason](HotkeyMonitor& monitor) {
    Outcome outcome;
    outcome.line =
        QStringLiteral("Stopped ") + rawValue(action) + QStringLiteral(" because ") + reason + QLatin1Char('.');
    outcome.stop = action;
    monitor.dispatch(outcome);
  });
}

// Runs on the calling thread, which is the caller's in start() and stop() but the event
// processor's in dispatch(), so debugLogger has to accept calls from more than one thread.
void HotkeyMonitor::log(const QString& line) const {
  if (debugLogger) debugLogger(DebugLogCategory::hotkey, line);
}

}  // namespace wendril
