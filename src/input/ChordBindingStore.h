#pragma once

#include <QString>
#include <optional>

#include "core/SettingsStore.h"
#include "input/ChordAction.h"
#include "input/KeyChord.h"

namespace wendril {

// The user's chord per action, one JSON document per action in the settings store under
// "chordBinding.<action>". Refuses a chord that another action already stores. A stored value
// that is not a chord is kept aside by the settings store before it is first replaced.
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
  // A stored value that does not decode is about to be replaced: the settings keep a copy first.
  void keepUnreadableValueAside(ChordAction action);

  SettingsStore& defaults;
};

}  // namespace wendril
