#pragma once

#include <QString>
#include <optional>

#include "platform/KeyboardSynthesizer.h"

namespace wendril {

// Terminals recognised by their window's class, and the keystroke each one pastes with: Ctrl+V
// reaches a terminal's program as a literal ^V, so terminals have keystrokes of their own.
class TerminalPasteKeystroke {
 public:
  // The keystroke of the terminal whose window has this class (X11 WM_CLASS, any case); none
  // for other applications.
  static std::optional<KeyboardSynthesizer::PasteKeystroke> forWindowClass(const std::optional<QString>& windowClass);
};

}  // namespace wendril
