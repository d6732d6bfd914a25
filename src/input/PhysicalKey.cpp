/*
 * Turns key codes into display names and decides the order in which keys are listed. `displayName`
 * looks first among the named keys, then in `letterName`, and falls back to the bare number;
 * `displayOrder` compares `groupRank` first and uses these names to order keys within a group.
 * Changing a name can therefore also change the listing order.
 */
#include "input/PhysicalKey.h"

namespace wendril {

QString PhysicalKey::displayName() const {
  switch (keyCode) {
    case 36:
      return QStringLiteral("Return");
    case 48:
      return QStringLiteral("Tab");
    case 49:
      return QStringLiteral("Space");
    case 51:
      return QStringLiteral("Delete");
    case 53:
      return QStringLiteral("Escape");
    case 54:
      return QStringLiteral("Right Super");
    case 55:
      return QStringLiteral("Left Super");
    case 56:
      return QStringLiteral("Left Shift");
    case 57:
      return QStringLiteral("Caps Lock");
    case 58:
      return QStringLiteral("Left Alt");
    case 59:
      return QStringLiteral("Left Control");
    case 60:
      return QStringLiteral("Right Shift");
    case 61:
      return QStringLiteral("Right Alt");
    case 62:
      return QStringLiteral("Right Control");
    case 63:
      return QStringLiteral("Fn / Globe");
    default:
      break;
  }
  const QString letter = letterName(keyCode);
  if (!letter.isEmpty()) return letter;
  // Keeps a key with no entry in either table distinguishable: code 10 gives "Key Code 10".
  return QStringLiteral("Key Code %1").arg(keyCode);
}

// The empty result tells `displayName` that the position has no letter, so it must stay empty for
// unlisted codes.
QString PhysicalKey::letterName(std::uint16_t keyCode) {
  switch (keyCode) {
    case 0:
      return QStringLiteral("A");
    case 1:
      return QStringLiteral("S");
    case 2:
      return QStringLiteral("D");
    case 3:
      return QStringLiteral("F");
    case 4:
      return QStringLiteral("H");
    case 5:
      return QStringLiteral("G");
    case 6:
      return QStringLiteral("Z");
    case 7:
      return QStringLiteral("X");
    case 8:
      return QStringLiteral("C");
    case 9:
      return QStringLiteral("V");
    case 11:
      return QStringLiteral("B");
    case 12:
      return QStringLiteral("Q");
    case 13:
      return QStringLiteral("W");
    case 14:
      return QStringLiteral("E");
    case 15:
      return QStringLiteral("R");
    case 16:
      return QStringLiteral("Y");
    case 17:
      return QStringLiteral("T");
    case 31:
      return QStringLiteral("O");
    case 32:
      return QStringLiteral("U");
    case 34:
      return QStringLiteral("I");
    case 35:
      return QStringLiteral("P");
    case 37:
      return QStringLiteral("L");
    case 38:
      return QStringLiteral("J");
    case 40:
      return QStringLiteral("K");
    case 45:
      return QStringLiteral("N");
    case 46:
      return QStringLiteral("M");
    default:
      return {};
  }
}

int PhysicalKey::groupRank(std::uint16_t keyCode) {
  switch (keyCode) {
    case 54:
    case 55:
      return 0;
    case 58:
    case 61:
      return 1;
    case 59:
    case 62:
      return 2;
    case 56:
    case 60:
      return 3;
    case 63:
      return 4;
    // Caps Lock (57) lands here too, although `isModifier` counts it as a modifier, so it is
    // listed by name among the ordinary keys.
    default:
      return 100;
  }
}

// For codes 0, 54, 55 and 61 the ranks are 100, 0, 0 and 1, which lists Left Super, Right Super,
// Right Alt, A. Names compare as text, so "Key Code 100" comes before "Key Code 18".
bool PhysicalKey::displayOrder(const PhysicalKey& a, const PhysicalKey& b) {
  const int rankA = groupRank(a.keyCode);
  const int rankB = groupRank(b.keyCode);
  if (rankA != rankB) return rankA < rankB;
  const QString nameA = a.displayName();
  const QString nameB = b.displayName();
  if (nameA != nameB) return nameA < nameB;
  // Gives false for a key compared with itself, as `std::sort` requires of its ordering.
  return a.keyCode < b.keyCode;
}

}  // namespace wendril
