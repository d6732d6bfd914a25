#pragma once

#include <QHashFunctions>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>

namespace wendril {

// One physical key, named by its position on the keyboard (the macOS virtual key code),
// never by the character the active layout gives it.
struct PhysicalKey {
  std::uint16_t keyCode = 0;

  // Both Command, Shift, Option and Control keys, Caps Lock and Fn.
  bool isModifier() const { return keyCode >= 54 && keyCode <= 63; }

  // The name shown in log lines and the shortcut recorder.
  QString displayName() const;

  // The US ANSI letter on this key position, or an empty string.
  static QString letterName(std::uint16_t keyCode);

  // The key's group when keys are listed: 0 Command, 1 Option, 2 Control, 3 Shift, 4 Fn, then
  // every other key.
  static int groupRank(std::uint16_t keyCode);

  // True when `a` is listed before `b`: Command, Option, Control, Shift, Fn, then every
  // other key; by name within a group, then by key code.
  static bool displayOrder(const PhysicalKey& a, const PhysicalKey& b);

  friend bool operator==(const PhysicalKey&, const PhysicalKey&) = default;
};

inline size_t qHash(const PhysicalKey& key, size_t seed = 0) noexcept { return ::qHash(key.keyCode, seed); }

using KeySet = QSet<PhysicalKey>;

}  // namespace wendril

template <>
struct std::hash<wendril::PhysicalKey> {
  size_t operator()(const wendril::PhysicalKey& key) const noexcept { return std::hash<std::uint16_t>()(key.keyCode); }
};
