#pragma once

#include <QString>
#include <optional>

#include "core/SettingsStore.h"
#include "input/ChordAction.h"
#include "input/KeyChord.h"

namespace wendril {

// The user's chord per action, one JSON document per action in the settings store under
// "chordBinding.<action>". Refuses a chord that another action already stores.
class ChordBindingStore final {
 public:
  enum class StoreError { duplicateBinding };

  explicit ChordBindingStore(SettingsStore& defaults);

  // The stored chord, or none when nothing readable is stored.
  std::optional<KeyChord> loadChord(ChordAction action) const;
  // Stores the chord for the action, or removes the entry when no chord is given.
  // Nothing is written when another action stores an equal chord.
  std::optional<StoreError> saveChord(const std::optional<KeyChord>& chord, ChordAction action);

  static QString key(ChordAction action);

 private:
  SettingsStore& defaults;
};

}  // namespace wendril
