#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace wendril {

// The facts about an accessibility element that decide whether it can take a paste.
struct AccessibilitySnapshot {
  std::optional<QString> role;
  std::optional<bool> isEnabled;  // absent when unreadable
  std::optional<bool> isEditable;
  std::optional<bool> isFocused;
  bool hasSelectedTextRange = false;
  bool valueIsSettable = false;
  std::vector<AccessibilitySnapshot> children;

  // The paste-target rule for this element alone, in a focused context or not.
  static bool isPasteTarget(const AccessibilitySnapshot& snapshot, bool inFocusedContext);
};

}  // namespace wendril
