#include "input/ChordBindingStore.h"

#include <QByteArray>
#include <QVariant>

namespace wendril {

ChordBindingStore::ChordBindingStore(SettingsStore& defaults) : defaults(defaults) {}

QString ChordBindingStore::key(ChordAction action) { return QStringLiteral("chordBinding.") + rawValue(action); }

std::optional<KeyChord> ChordBindingStore::loadChord(ChordAction action) const {
  const QVariant stored = defaults.value(key(action));
  // Chords are stored as bytes; anything else was not written by this store.
  if (stored.typeId() != QMetaType::QByteArray) return std::nullopt;
  return KeyChord::decode(stored.toByteArray());
}

std::optional<ChordBindingStore::StoreError> ChordBindingStore::saveChord(const std::optional<KeyChord>& chord,
                                                                          ChordAction action) {
  if (!chord) {
    keepUnreadableValueAside(action);
    defaults.remove(key(action));
    return std::nullopt;
  }
  for (ChordAction other : allChordActions()) {
    if (other == action) continue;
    // An action that never stored a chord (or stores an unreadable one) is not compared.
    const std::optional<KeyChord> stored = loadChord(other);
    if (stored && *stored == *chord) return StoreError::duplicateBinding;
  }
  keepUnreadableValueAside(action);
  defaults.setValue(key(action), chord->encode());
  return std::nullopt;
}

void ChordBindingStore::keepUnreadableValueAside(ChordAction action) {
  if (defaults.contains(key(action)) && !loadChord(action)) {
    defaults.keepCopyAside(QStringLiteral("%1 holds a value that is not a chord").arg(key(action)));
  }
}

}  // namespace wendril
