#pragma once

#include <optional>
#include <vector>

#include "input/ChordAction.h"
#include "input/PhysicalKey.h"

namespace wendril {

// Decides, from the keys held right now, whether a chord has just started, ended or turned
// into another. A plain value: no clock, no threads, no keyboard.
class ChordEngine {
 public:
  enum class Effect { startRecording, stopRecording, restartRecording };

  explicit ChordEngine(ChordBindings bindings = {}) : bindings(std::move(bindings)) {}

  // The action whose chord equals `pressedKeys` exactly, if any.
  std::optional<ChordAction> matchedAction() const;

  // Call after replacing `pressedKeys` with a different set: updates the active action and
  // returns no effect or exactly one.
  std::vector<Effect> evaluate();

  // Forgets the held keys and any activity; the bindings stay. Produces no effects.
  void reset();

  ChordBindings bindings;
  KeySet pressedKeys;
  std::optional<ChordAction> activeRecordingAction;

 private:
  bool matches(ChordAction action) const;
  // Whether the action is bound and every key of its chord is pressed (others allowed).
  std::optional<bool> pressedContainsChordOf(ChordAction action) const;
};

}  // namespace wendril
