#include "platform/linux/EvdevKeyCodes.h"

namespace wendril {

std::optional<std::uint16_t> macKeyCodeForEvdev(int evdevCode) {
  switch (evdevCode) {
    // Letters, by position.
    case 30:
      return 0;  // A
    case 31:
      return 1;  // S
    case 32:
      return 2;  // D
    case 33:
      return 3;  // F
    case 35:
      return 4;  // H
    case 34:
      return 5;  // G
    case 44:
      return 6;  // Z
    case 45:
      return 7;  // X
    case 46:
      return 8;  // C
    case 47:
      return 9;  // V
    case 48:
      return 11;  // B
    case 16:
      return 12;  // Q
    case 17:
      return 13;  // W
    case 18:
      return 14;  // E
    case 19:
      return 15;  // R
    case 21:
      return 16;  // Y
    case 20:
      return 17;  // T
    case 24:
      return 31;  // O
    case 22:
      return 32;  // U
    case 23:
      return 34;  // I
    case 25:
      return 35;  // P
    case 38:
      return 37;  // L
    case 36:
      return 38;  // J
    case 37:
      return 40;  // K
    case 49:
      return 45;  // N
    case 50:
      return 46;  // M
    // Digits.
    case 2:
      return 18;  // 1
    case 3:
      return 19;  // 2
    case 4:
      return 20;  // 3
    case 5:
      return 21;  // 4
    case 6:
      return 23;  // 5
    case 7:
      return 22;  // 6
    case 8:
      return 26;  // 7
    case 9:
      return 28;  // 8
    case 10:
      return 25;  // 9
    case 11:
      return 29;  // 0
    // Punctuation.
    case 12:
      return 27;  // minus
    case 13:
      return 24;  // equal
    case 26:
      return 33;  // left bracket
    case 27:
      return 30;  // right bracket
    case 43:
      return 42;  // backslash
    case 39:
      return 41;  // semicolon
    case 40:
      return 39;  // apostrophe
    case 41:
      return 50;  // grave
    case 51:
      return 43;  // comma
    case 52:
      return 47;  // period
    case 53:
      return 44;  // slash
    case 86:
      return 10;  // the extra key of ISO keyboards
    // Named keys.
    case 28:
      return 36;  // Return
    case 15:
      return 48;  // Tab
    case 57:
      return 49;  // Space
    case 14:
      return 51;  // Backspace, which macOS calls Delete
    case 1:
      return 53;  // Escape
    case 96:
      return 76;  // keypad Enter
    case 110:
      return 114;  // Insert, where macOS has Help
    case 102:
      return 115;  // Home
    case 104:
      return 116;  // Page Up
    case 111:
      return 117;  // forward Delete
    case 107:
      return 119;  // End
    case 109:
      return 121;  // Page Down
    case 105:
      return 123;  // Left
    case 106:
      return 124;  // Right
    case 108:
      return 125;  // Down
    case 103:
      return 126;  // Up
    // Function keys.
    case 59:
      return 122;  // F1
    case 60:
      return 120;  // F2
    case 61:
      return 99;  // F3
    case 62:
      return 118;  // F4
    case 63:
      return 96;  // F5
    case 64:
      return 97;  // F6
    case 65:
      return 98;  // F7
    case 66:
      return 100;  // F8
    case 67:
      return 101;  // F9
    case 68:
      return 109;  // F10
    case 87:
      return 103;  // F11
    case 88:
      return 111;  // F12
    // Modifiers.
    case 126:
      return 54;  // Right Super: Right Command
    case 125:
      return 55;  // Left Super: Left Command
    case 42:
      return 56;  // Left Shift
    case 58:
      return 57;  // Caps Lock
    case 56:
      return 58;  // Left Alt: Left Option
    case 29:
      return 59;  // Left Control
    case 54:
      return 60;  // Right Shift
    case 100:
      return 61;  // Right Alt: Right Option
    case 97:
      return 62;  // Right Control
    case 464:
      return 63;  // Fn, on the keyboards that report it
    default:
      return std::nullopt;
  }
}

}  // namespace wendril
