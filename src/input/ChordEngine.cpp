/*
 * Runs a small state machine over the set of held keys. The caller replaces pressedKeys and then
 * calls evaluate(), which starts an action on an exact match when none is active, and otherwise
 * decides by the active action's own rule whether it goes on, changes or ends.
 */
#include "input/ChordEngine.h"

namespace wendril {

bool ChordEngine::matches(ChordAction action) const {
  const auto found = bindings.find(action);
  return !pressedKeys.isEmpty() && found != bindings.end() && found->second.keys() == pressedKeys;
}

std::optional<bool> ChordEngine::pressedContainsChordOf(ChordAction action) const {
  const auto found = bindings.find(action);
  // No value means the action is unbound; evaluate() then drops the action without a stop effect.
  if (found == bindings.end()) return std::nullopt;
  return pressedKeys.contains(found->second.keys());
}

std::optional<ChordAction> ChordEngine::matchedAction() const {
  for (ChordAction action : allChordActions()) {
    if (matches(action)) return action;
  }
  return std::nullopt;
}

std::vector<ChordEngine::Effect> ChordEngine::evaluate() {
  if (!activeRecordingAction) {
    activeRecordingAction = matchedAction();
    if (activeRecordingAction) return {Effect::startRecording};
    return {};
  }
  switch (*activeRecordingAction) {
    case ChordAction::pushToTalk: {
      // With the default chords, {54, 61} starts push-to-talk and adding 49 restarts it as
      // toggle-to-talk. This has to come before the held test, which the larger set passes too.
      if (matches(ChordAction::toggleToTalk)) {
        activeRecordingAction = ChordAction::toggleToTalk;
        return {Effect::restartRecording};
      }
      const std::optional<bool> held = pressedContainsChordOf(ChordAction::pushToTalk);
      if (!held) {
        activeRecordingAction.reset();
        return {};
      }
      if (*held) return {};
      activeRecordingAction.reset();
      return {Effect::stopRecording};
    }
    case ChordAction::toggleToTalk:
      // Letting go of the keys changes nothing here; the exact chord has to be completed again.
      if (matches(ChordAction::toggleToTalk)) {
        activeRecordingAction.reset();
        return {Effect::stopRecording};
      }
      return {};
    case ChordAction::fennowChat: {
      const std::optional<bool> held = pressedContainsChordOf(ChordAction::fennowChat);
      if (!held) {
        activeRecordingAction.reset();
        return {};
      }
      if (*held) return {};
      activeRecordingAction.reset();
      return {Effect::stopRecording};
    }
    case ChordAction::copyHistory:
      // Opening has no end to report: the next change of keys clears the action without an effect.
      activeRecordingAction.reset();
      return {};
  }
  return {};
}

void ChordEngine::reset() {
  pressedKeys.clear();
  activeRecordingAction.reset();
}

}  // namespace wendril
