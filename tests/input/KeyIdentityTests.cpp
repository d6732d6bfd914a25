/*
 * Pins down how keys and chords are identified, shown, ordered and stored. The first tests turn
 * 16-bit key codes into names and sort them for display; the next build chords from sets of those
 * keys and take them through JSON and back. The last ties each action to its raw name and default
 * chord, which is compared through the same display names. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <QList>
#include <algorithm>
#include <vector>

#include "QtPrinters.h"
#include "input/ChordAction.h"
#include "input/KeyChord.h"
#include "input/PhysicalKey.h"

namespace wendril {
namespace {

// The name is looked up in three steps: 49 is in the named table and gives Space, 4 is a letter
// position and gives H, and 10 is in neither and gives Key Code 10. Code 0 is a real key, A, and
// not a mark for no key.
TEST(PhysicalKeyTest, NamesComeFromTheNamedTableThenLettersThenTheCode) {
  const struct {
    std::uint16_t code;
    const char* name;
    bool modifier;
  } cases[] = {
      {36, "Return", false},
      {48, "Tab", false},
      {49, "Space", false},
      {51, "Delete", false},
      {53, "Escape", false},
      {54, "Right Super", true},
      {55, "Left Super", true},
      {56, "Left Shift", true},
      {57, "Caps Lock", true},
      {58, "Left Alt", true},
      {59, "Left Control", true},
      {60, "Right Shift", true},
      {61, "Right Alt", true},
      {62, "Right Control", true},
      {63, "Fn / Globe", true},
      {4, "H", false},
      {0, "A", false},
      {31, "O", false},
      {46, "M", false},
      {10, "Key Code 10", false},
      {122, "Key Code 122", false},
      {18, "Key Code 18", false},
      {64, "Key Code 64", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhysicalKey{c.code}.displayName(), QString::fromUtf8(c.name)) << c.code;
    EXPECT_EQ(PhysicalKey{c.code}.isModifier(), c.modifier) << c.code;
  }
}

// Sorts with displayOrder, which therefore has to be a strict weak ordering as std::sort demands,
// and returns names so that a failure reads easily.
QStringList listed(std::initializer_list<std::uint16_t> codes) {
  QList<PhysicalKey> keys;
  for (std::uint16_t code : codes) keys.append(PhysicalKey{code});
  std::sort(keys.begin(), keys.end(), PhysicalKey::displayOrder);
  QStringList names;
  for (const PhysicalKey& key : keys) names.append(key.displayName());
  return names;
}

TEST(PhysicalKeyTest, DisplayOrderListsModifierGroupsFirstThenOtherKeysByName) {
  // Neither the input order nor the code decides: 49 is the lowest code here, yet Space comes last
  // because it is no modifier.
  EXPECT_EQ(listed({61, 49, 54}), (QStringList{"Right Super", "Right Alt", "Space"}));
  // Within a group the left key comes first, whatever its code: 56 before 60 here, but 55 before
  // 54 in the next check.
  EXPECT_EQ(listed({60, 56}), (QStringList{"Left Shift", "Right Shift"}));
  EXPECT_EQ(listed({55, 54}), (QStringList{"Left Super", "Right Super"}));
  // Shift after Control after Option; Fn last of the modifiers; Caps Lock among the letters.
  EXPECT_EQ(listed({63, 56, 62, 58, 4, 57, 0}),
            (QStringList{"Left Alt", "Right Control", "Left Shift", "Fn / Globe", "A", "Caps Lock", "H"}));
}

TEST(KeyChordTest, EqualityAndHashIgnoreOrder) {
  // make returns an optional that is empty for an empty key set; dereferencing it is fine here
  // because the keys are given.
  const KeyChord a = *KeyChord::make({54, 61});
  const KeyChord b = *KeyChord::make({61, 54});
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, *KeyChord::make({54, 61, 49}));
  EXPECT_FALSE(KeyChord::make(KeySet{}).has_value());
  EXPECT_FALSE(KeyChord::make({}).has_value());
}

TEST(KeyChordTest, EncodesToTheStoredJsonFormAndBack) {
  const KeyChord chord = *KeyChord::make({61, 54});
  // Keys are written in ascending code order, 54 before 61 although the chord was made the other
  // way round, so equal chords give equal bytes.
  EXPECT_EQ(chord.encode(), QByteArray(R"({"keys":[{"keyCode":54},{"keyCode":61}]})"));
  EXPECT_EQ(KeyChord::decode(chord.encode()), chord);
  EXPECT_EQ(KeyChord::decode(R"({"keys":[{"keyCode":61},{"keyCode":54}]})"), chord);
}

// Key codes must be whole numbers from 0 to 65535: both ends decode, while 65536, -1, 5.5 and the
// string "54" fail. A repeated key collapses into one, and unknown members are ignored at both
// levels.
TEST(KeyChordTest, DecodingTable) {
  const struct {
    const char* json;
    std::vector<std::uint16_t> keys;  // empty: decoding fails
    // For a failing row this is the exact message, or null where any message that is not empty
    // will do. Rows that decode don't have it checked.
    const char* error;
  } cases[] = {
      {R"({"keys":[{"keyCode":54},{"keyCode":54}]})", {54}, ""},
      {R"({"keys":[{"keyCode":65535,"extra":true}],"other":1})", {65535}, ""},
      {R"({"keys":[{"keyCode":0}]})", {0}, ""},
      {R"({"keys":[]})", {}, "Key chords cannot be empty."},
      {R"({})", {}, "No value associated with key \"keys\"."},
      {R"({"keys":[{}]})", {}, "No value associated with key \"keyCode\"."},
      {R"({"keys":[{"keyCode":65536}]})", {}, nullptr},
      {R"({"keys":[{"keyCode":-1}]})", {}, nullptr},
      {R"({"keys":[{"keyCode":5.5}]})", {}, nullptr},
      {R"({"keys":[{"keyCode":"54"}]})", {}, nullptr},
      {R"({"keys":{"keyCode":54}})", {}, nullptr},
      {R"([{"keyCode":54}])", {}, nullptr},
      {R"({"keys":[{"keyCode":54})", {}, nullptr},
      {"", {}, nullptr},
  };
  for (const auto& c : cases) {
    QString error;
    const std::optional<KeyChord> decoded = KeyChord::decode(QByteArray(c.json), &error);
    if (!c.keys.empty()) {
      ASSERT_TRUE(decoded.has_value()) << c.json << " " << error.toStdString();
      KeySet keys;
      // Building a set lets the row with 54 twice compare equal to the single key it decodes to.
      for (std::uint16_t code : c.keys) keys.insert(PhysicalKey{code});
      EXPECT_EQ(decoded->keys(), keys) << c.json;
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.json;
      if (c.error) {
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.json;
      } else {
        EXPECT_FALSE(error.isEmpty()) << c.json;
      }
    }
  }
}

TEST(ChordActionTest, RawValuesOrderAndDefaults) {
  // The order is part of the contract, and the arrays below are indexed in step with it.
  const std::array<ChordAction, 4> expected = {ChordAction::pushToTalk, ChordAction::toggleToTalk,
                                               ChordAction::fennowChat, ChordAction::copyHistory};
  EXPECT_EQ(allChordActions(), expected);
  const char* raw[] = {"pushToTalk", "toggleToTalk", "fennowChat", "copyHistory"};
  const char* defaults[] = {"Right Super + Right Alt", "Right Super + Right Alt + Space", "Right Super + O",
                            "Right Super + H"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rawValue(expected[i]), QString::fromUtf8(raw[i]));
    // Raw names have to survive the round trip; matching is case-sensitive, so PushToTalk with a
    // capital P is refused below.
    EXPECT_EQ(chordActionFromRaw(QString::fromUtf8(raw[i])), expected[i]);
    EXPECT_EQ(defaultChord(expected[i]).displayName(), QString::fromUtf8(defaults[i]));
  }
  EXPECT_EQ(defaultChord(ChordAction::pushToTalk), *KeyChord::make({54, 61}));
  EXPECT_FALSE(chordActionFromRaw(QStringLiteral("PushToTalk")).has_value());
  EXPECT_FALSE(chordActionFromRaw(QString()).has_value());
}

}  // namespace
}  // namespace wendril
