#pragma once

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <optional>

#include "input/PhysicalKey.h"

namespace wendril {

// A set of keys that must be held together; never empty. Equality is set equality.
class KeyChord {
 public:
  // No chord for an empty set.
  static std::optional<KeyChord> make(KeySet keys);
  static std::optional<KeyChord> make(std::initializer_list<std::uint16_t> keyCodes);

  const KeySet& keys() const { return keySet; }

  // The stored JSON form: {"keys":[{"keyCode":54},{"keyCode":61}]}.
  QByteArray encode() const;
  // Reads the JSON form; on failure gives no chord and, when asked, why.
  static std::optional<KeyChord> decode(const QByteArray& json, QString* error = nullptr);

  // The key names in listing order, joined by " + ".
  QString displayName() const;

  friend bool operator==(const KeyChord&, const KeyChord&) = default;

 private:
  explicit KeyChord(KeySet keys) : keySet(std::move(keys)) {}

  KeySet keySet;
};

inline size_t qHash(const KeyChord& chord, size_t seed = 0) noexcept { return qHash(chord.keys(), seed); }

}  // namespace wendril
