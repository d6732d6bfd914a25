#pragma once

#include <QString>
#include <optional>

namespace wendril {

// A menu item's shortcut as accessibility reports it: its key and its modifiers beyond
// Ctrl (0 = Ctrl alone; 1 Shift, 2 Alt, 4 Super, 8 = without Ctrl).
struct AtSpiKeyBinding {
  QString key;
  int modifiers = 0;

  bool operator==(const AtSpiKeyBinding&) const = default;

  // Reads the key-binding text of an accessible action: Qt's "Ctrl+Shift+V", or the
  // "mnemonic;path;accelerator" form with "<Control>v" accelerators; the accelerator counts.
  static std::optional<AtSpiKeyBinding> parse(const QString& binding);
};

}  // namespace wendril
