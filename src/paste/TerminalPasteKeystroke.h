#pragma once

#include <QString>
#include <optional>

#include "platform/KeyboardSynthesizer.h"

namespace wendril {

// Terminals recognised by their window's class, and the keystroke each one pastes with: Ctrl+V
// reaches a terminal's program as a literal ^V, so terminals have keystrokes of their own.
// Shift+Insert pastes the primary selection, which the paster then sets as well.
class TerminalPasteKeystroke {
 public:
  // The keystroke of the terminal whose window has this class (X11 WM_CLASS, any case); none
  // for other applications.
  static std::optional<KeyboardSynthesizer::PasteKeystroke> forWindowClass(const std::optional<QString>& windowClass);
  // The keystroke of a terminal that accessibility recognises but its window's class does not:
  // the terminal widgets on the bus (VTE, Konsole's) take Shift+Insert themselves.
  static constexpr KeyboardSynthesizer::PasteKeystroke unlistedTerminal =
      KeyboardSynthesizer::PasteKeystroke::shiftInsert;
};

}  // namespace wendril
