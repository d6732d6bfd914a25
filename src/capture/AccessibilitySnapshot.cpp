/*
 * Judges one element by its own fields, never its children; a focused context accepts more, down
 * to a bare text role.
 */
#include "capture/AccessibilitySnapshot.h"

namespace wendril {

bool AccessibilitySnapshot::isPasteTarget(const AccessibilitySnapshot& snapshot, bool inFocusedContext) {
  // Only an explicit false refuses; an unreadable isEnabled passes.
  if (snapshot.isEnabled == false) return false;
  if (!inFocusedContext) return snapshot.hasSelectedTextRange && snapshot.valueIsSettable;
  if (snapshot.valueIsSettable || snapshot.isEditable == true) return true;
  return snapshot.role == QStringLiteral("AXTextField") || snapshot.role == QStringLiteral("AXTextArea") ||
         snapshot.role == QStringLiteral("AXComboBox");
}

}  // namespace wendril
