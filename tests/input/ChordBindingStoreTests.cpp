/*
 * Saves, loads and removes chords through a settings store and checks both the stored bytes and
 * the chords read back. Most tests share an in-memory store that they also read and write
 * directly, to plant damaged values or inspect what was written. The ini tests open the same path
 * twice, so that the second store has to work from the file. A save returns an empty optional on
 * success, so a false check on a save means that it went through.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QtPrinters.h"
#include "core/SettingsStore.h"
#include "input/ChordBindingStore.h"

namespace wendril {
namespace {

// Dereferences the result of make unchecked, so the codes passed in must form a chord that make
// accepts.
KeyChord chord(std::initializer_list<std::uint16_t> codes) { return *KeyChord::make(codes); }

class ChordBindingStoreTest : public ::testing::Test {
 protected:
  InMemorySettingsStore defaults;
  // Declared after defaults because members are built in declaration order and the store is
  // constructed from it.
  ChordBindingStore store{defaults};
};

TEST_F(ChordBindingStoreTest, NothingStoredLoadsAsNothing) {
  for (ChordAction action : allChordActions()) EXPECT_FALSE(store.loadChord(action).has_value());
}

TEST_F(ChordBindingStoreTest, SavesBytesUnderThePrefixedKeyAndLoadsThemBack) {
  EXPECT_FALSE(store.saveChord(chord({54, 61}), ChordAction::pushToTalk).has_value());
  const QVariant stored = defaults.value(QStringLiteral("chordBinding.pushToTalk"));
  EXPECT_EQ(stored.typeId(), QMetaType::QByteArray);
  EXPECT_EQ(stored.toByteArray(), QByteArray(R"({"keys":[{"keyCode":54},{"keyCode":61}]})"));
  // The chord was saved as 54, 61 and is compared with one built as 61, 54: key order plays no
  // part in equality.
  EXPECT_EQ(store.loadChord(ChordAction::pushToTalk), chord({61, 54}));
  EXPECT_FALSE(store.loadChord(ChordAction::toggleToTalk).has_value());
  EXPECT_EQ(ChordBindingStore::key(ChordAction::fennowChat), QStringLiteral("chordBinding.fennowChat"));
}

TEST_F(ChordBindingStoreTest, RefusesAChordAnotherActionStores) {
  ASSERT_FALSE(store.saveChord(chord({54, 4}), ChordAction::copyHistory));
  ASSERT_FALSE(store.saveChord(chord({54, 61}), ChordAction::pushToTalk));

  // Copy history already holds keys 4 and 54, so push-to-talk is refused them in either order. The
  // refused save must also leave push-to-talk's earlier chord, 54 and 61, in place.
  EXPECT_EQ(store.saveChord(chord({4, 54}), ChordAction::pushToTalk), ChordBindingStore::StoreError::duplicateBinding);
  EXPECT_EQ(store.loadChord(ChordAction::pushToTalk), chord({54, 61}));
  EXPECT_EQ(store.saveChord(chord({61, 54}), ChordAction::toggleToTalk),
            ChordBindingStore::StoreError::duplicateBinding);
  EXPECT_FALSE(store.loadChord(ChordAction::toggleToTalk).has_value());

  // An action may store again what it already holds.
  EXPECT_FALSE(store.saveChord(chord({54, 61}), ChordAction::pushToTalk).has_value());
}

TEST_F(ChordBindingStoreTest, ActionsThatStoreNothingReadableAreNotCompared) {
  // Copy history still uses its default chord, but never stored it.
  EXPECT_FALSE(store.saveChord(defaultChord(ChordAction::copyHistory), ChordAction::pushToTalk).has_value());

  // Well-formed JSON with an empty key list counts as unreadable, just as text that is not JSON
  // does. Neither entry may block another action's save.
  defaults.setValue(QStringLiteral("chordBinding.fennowChat"), QByteArray(R"({"keys":[]})"));
  defaults.setValue(QStringLiteral("chordBinding.copyHistory"), QByteArray("not json"));
  EXPECT_FALSE(store.loadChord(ChordAction::fennowChat).has_value());
  EXPECT_FALSE(store.loadChord(ChordAction::copyHistory).has_value());
  EXPECT_FALSE(store.saveChord(chord({54, 31}), ChordAction::toggleToTalk).has_value());
  // The damaged entries stay until their own action saves or removes.
  EXPECT_EQ(defaults.value(QStringLiteral("chordBinding.copyHistory")).toByteArray(), QByteArray("not json"));
}

TEST_F(ChordBindingStoreTest, AValueThatIsNotBytesLoadsAsNothing) {
  // The text would be a valid chord if it were stored as a byte array, so what is tested here is
  // the type of the value, not its content.
  defaults.setValue(QStringLiteral("chordBinding.pushToTalk"), QStringLiteral(R"({"keys":[{"keyCode":54}]})"));
  EXPECT_FALSE(store.loadChord(ChordAction::pushToTalk).has_value());
}

TEST_F(ChordBindingStoreTest, SavingNoChordRemovesTheEntryWithoutADuplicateCheck) {
  ASSERT_FALSE(store.saveChord(chord({54, 61}), ChordAction::pushToTalk));
  EXPECT_FALSE(store.saveChord(std::nullopt, ChordAction::pushToTalk).has_value());
  // The key itself must be gone, not merely hold an empty value.
  EXPECT_FALSE(defaults.contains(QStringLiteral("chordBinding.pushToTalk")));
  EXPECT_FALSE(store.loadChord(ChordAction::pushToTalk).has_value());
}

TEST(ChordBindingStoreIniTest, ChordsSurviveTheIniFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  {
    // The inner scope destroys the first store before the path is opened again, so nothing held in
    // that object can answer for the file.
    IniSettingsStore defaults(path);
    ChordBindingStore store(defaults);
    ASSERT_FALSE(store.saveChord(chord({54, 61, 49}), ChordAction::toggleToTalk));
  }
  IniSettingsStore defaults(path);
  ChordBindingStore store(defaults);
  EXPECT_EQ(store.loadChord(ChordAction::toggleToTalk), chord({49, 54, 61}));
  // The duplicate check has to work against a chord that came from the file. 49, 61, 54 is the set
  // that toggle-to-talk saved as 54, 61, 49.
  EXPECT_EQ(store.saveChord(chord({49, 61, 54}), ChordAction::pushToTalk),
            ChordBindingStore::StoreError::duplicateBinding);
}

TEST_F(ChordBindingStoreTest, AValueThatIsNotAChordIsKeptAsideBeforeItsActionReplacesOrRemovesIt) {
  defaults.setValue(QStringLiteral("chordBinding.copyHistory"), QByteArray("not json"));
  defaults.setValue(QStringLiteral("chordBinding.fennowChat"), QStringLiteral("text, not bytes"));
  // Push-to-talk has no damaged value of its own, so saving it puts nothing aside even though two
  // other entries are unreadable.
  ASSERT_FALSE(store.saveChord(chord({54, 61}), ChordAction::pushToTalk));
  EXPECT_TRUE(defaults.keptAsideReasons().isEmpty()) << "nothing unreadable was replaced";

  // Both ways of losing an unreadable value are covered: a new chord replaces the first and a
  // removal deletes the second. The reasons are listed in that order.
  ASSERT_FALSE(store.saveChord(defaultChord(ChordAction::copyHistory), ChordAction::copyHistory));
  ASSERT_FALSE(store.saveChord(std::nullopt, ChordAction::fennowChat));
  EXPECT_EQ(defaults.keptAsideReasons(),
            (QStringList{QStringLiteral("chordBinding.copyHistory holds a value that is not a chord"),
                         QStringLiteral("chordBinding.fennowChat holds a value that is not a chord")}));
}

TEST(ChordBindingStoreIniTest, TheSettingsFileWithTheUnreadableChordIsKeptBeforeItIsReplaced) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  {
    IniSettingsStore defaults(path);
    // The JSON parses, but the key code is a string instead of a number, so the entry loads as no
    // chord.
    defaults.setValue(QStringLiteral("chordBinding.pushToTalk"), QByteArray("{\"keys\":[{\"keyCode\":\"x\"}]}"));
  }
  IniSettingsStore defaults(path);
  ChordBindingStore store(defaults);
  ASSERT_FALSE(store.loadChord(ChordAction::pushToTalk).has_value());
  ASSERT_FALSE(store.saveChord(defaultChord(ChordAction::pushToTalk), ChordAction::pushToTalk));
  // The flush comes before the copy's path is asked for. The copy is then opened as a settings
  // store of its own and must hold the old bytes, while the first store gives back the new chord.
  defaults.flush();
  ASSERT_FALSE(defaults.keptCopyPath().isEmpty());
  IniSettingsStore kept(defaults.keptCopyPath());
  EXPECT_EQ(kept.value(QStringLiteral("chordBinding.pushToTalk")).toByteArray(),
            QByteArray("{\"keys\":[{\"keyCode\":\"x\"}]}"));
  EXPECT_EQ(store.loadChord(ChordAction::pushToTalk), defaultChord(ChordAction::pushToTalk));
}

}  // namespace
}  // namespace wendril
