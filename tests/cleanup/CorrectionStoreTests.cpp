/*
 * Checks how correction drafts become lists of terms and pairs, and when they are saved. The draft
 * text the user typed is what the settings hold; the lists are parsed from it, so draft, list and
 * stored value are compared together after a change. Parsing is tested through static functions,
 * while learning and editing run on a store over in-memory settings. One test uses a real INI file
 * to show that drafts survive a restart unchanged.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "cleanup/CorrectionStore.h"
#include "core/SettingsStore.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using Pairs = QList<MisheardReplacement>;

TEST(CorrectionStoreTest, ParsesPreferredTranscriptions) {
  struct Case {
    const char* name;
    QString draft;
    QStringList expected;
  };
  // Repeats are dropped in favour of the first, so order follows the draft. Equality is canonical
  // but case-sensitive: the two spellings of Café collapse into the first one, while Postgres and
  // postgres both stay.
  const QList<Case> cases{
      {"trims, drops empty lines and repeats",
       QStringLiteral("  Kubernetes \n\nkubectl\nKubernetes"),
       {"Kubernetes", "kubectl"}},
      {"no case folding", QStringLiteral("Postgres\npostgres"), {"Postgres", "postgres"}},
      {"every line-break character splits",
       QStringLiteral("a\rb\vc\fd\u0085e\u2028f\u2029g\r\nh"),
       {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {"canonically equivalent repeats are one term", QStringLiteral("Caf\u00e9\nCafe\u0301"), {"Caf\u00e9"}},
      {"tabs and no-break spaces trimmed", QStringLiteral("\t\u00a0Term\u00a0\t"), {"Term"}},
      {"empty draft", QString(), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CorrectionStore::parsePreferredTranscriptions(c.draft), c.expected) << c.name;
  }
}

TEST(CorrectionStoreTest, ParsesMisheardReplacements) {
  struct Case {
    const char* name;
    QString draft;
    Pairs expected;
  };
  // A line counts when it holds exactly one "->" with text on both sides after trimming. In "a -->
  // b" the arrow is found at the last two characters, so the left side becomes "a -". In "a - > b"
  // there is no arrow at all.
  const QList<Case> cases{
      {"spaces around the arrow", QStringLiteral("kube control -> kubectl"), {{"kube control", "kubectl"}}},
      {"no spaces around the arrow", QStringLiteral("teh->the"), {{"teh", "the"}}},
      {"two arrows ignored", QStringLiteral("a -> b -> c"), {}},
      {"space inside the arrow ignored", QStringLiteral("a - > b"), {}},
      {"nothing before the arrow ignored", QStringLiteral(" -> b"), {}},
      {"nothing after the arrow ignored", QStringLiteral("a -> "), {}},
      {"unicode arrow ignored", QStringLiteral("a \u2192 b"), {}},
      {"long arrow splits at its last two characters", QStringLiteral("a --> b"), {{"a -", "b"}}},
      {"case matters", QStringLiteral("A -> B\na -> b"), {{"A", "B"}, {"a", "b"}}},
      {"identical lines give one pair", QStringLiteral("x -> y\n  x->y  "), {{"x", "y"}}},
      {"canonically equivalent pairs give one",
       QStringLiteral("Caf\u00e9 -> cafe\nCafe\u0301 -> cafe"),
       {{"Caf\u00e9", "cafe"}}},
      {"order kept, bad lines skipped",
       QStringLiteral("one -> 1\n\ngarbage\r\ntwo -> 2"),
       {{"one", "1"}, {"two", "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CorrectionStore::parseMisheardReplacements(c.draft), c.expected) << c.name;
  }
}

TEST(CorrectionStoreTest, ReplacementsCompareCanonically) {
  // The extra parentheses keep the macro from taking the commas inside the braces as argument
  // separators.
  EXPECT_EQ((MisheardReplacement{"Caf\u00e9", "x"}), (MisheardReplacement{"Cafe\u0301", "x"}));
  // Values that compare equal must hash equally, or a hashed set would keep both spellings as
  // separate entries.
  EXPECT_EQ(qHash(MisheardReplacement{"Caf\u00e9", "x"}), qHash(MisheardReplacement{"Cafe\u0301", "x"}));
  EXPECT_NE((MisheardReplacement{"a", "b"}), (MisheardReplacement{"A", "b"}));
  const MisheardReplacement pair{"kube control", "kubectl"};
  EXPECT_EQ(MisheardReplacement::fromJson(pair.toJson()), pair);
  // An object without the replacement text gives no pair instead of one with an empty side.
  EXPECT_EQ(MisheardReplacement::fromJson(QJsonObject{{"wrong", "a"}}), std::nullopt);
}

TEST(CorrectionStoreTest, LearnsReplacementsIntoTheDraft) {
  struct Case {
    const char* name;
    QString draft;
    QString wrong;
    QString right;
    QString expectedDraft;
    int expectedPairs;
  };
  // A line feed is inserted unless the draft is empty or already ends in one. After CR LF a second
  // one is still added; the empty line it leaves is dropped by the parser, so the count is 2. A
  // wrong text "x->y" produces the line "x->y -> z" with two arrows, which the parser rejects, so
  // the count stays at 1.
  const QList<Case> cases{
      {"empty draft", "", "teh", "the", "teh -> the", 1},
      {"last line without line feed", "a -> b", "teh", "the", "a -> b\nteh -> the", 2},
      {"draft ending in a line feed", "a -> b\n", "teh", "the", "a -> b\nteh -> the", 2},
      {"crlf is not a line feed ending", "a -> b\r\n", "teh", "the", "a -> b\r\n\nteh -> the", 2},
      {"user's own lines stay, even unparsable ones", "junk line", "teh", "the", "junk line\nteh -> the", 1},
      {"a wrong text holding an arrow is written but not listed", "a -> b", "x->y", "z", "a -> b\nx->y -> z", 1},
  };
  for (const Case& c : cases) {
    InMemorySettingsStore settings;
    // The draft goes into the settings before the store is created, because the store takes its
    // starting text from there.
    settings.setValue(CorrectionStore::commonlyMisheardDraftKey, c.draft);
    CorrectionStore store(settings);
    store.addLearnedReplacement(c.wrong, c.right);
    EXPECT_EQ(store.commonlyMisheardDraft(), c.expectedDraft) << c.name;
    EXPECT_EQ(settings.stringValue(CorrectionStore::commonlyMisheardDraftKey), c.expectedDraft) << c.name;
    EXPECT_EQ(store.commonlyMisheard().size(), c.expectedPairs) << c.name;
    // The list must equal a fresh parse of the draft. Otherwise the pairs in use would differ from
    // those after the next start.
    EXPECT_EQ(store.commonlyMisheard(), CorrectionStore::parseMisheardReplacements(c.expectedDraft)) << c.name;
  }
}

TEST(CorrectionStoreTest, LearnedPairComesLastAfterTheUsersPairs) {
  InMemorySettingsStore settings;
  settings.setValue(CorrectionStore::commonlyMisheardDraftKey, QStringLiteral("a -> b\nc -> d"));
  CorrectionStore store(settings);
  store.addLearnedReplacement(QStringLiteral("teh"), QStringLiteral("the"));
  // New pairs go to the end, in the same order as the draft's lines, so the user's own entries
  // keep their places.
  EXPECT_EQ(store.commonlyMisheard(), (Pairs{{"a", "b"}, {"c", "d"}, {"teh", "the"}}));
}

TEST(CorrectionStoreTest, LearningAKnownOrEmptyPairChangesAndSavesNothing) {
  const QString draft = QStringLiteral("teh -> the");
  InMemorySettingsStore settings;
  settings.setValue(CorrectionStore::commonlyMisheardDraftKey, draft);
  CorrectionStore store(settings);
  settings.remove(CorrectionStore::commonlyMisheardDraftKey);  // a save would put it back
  int draftChanges = 0;
  // Counts change signals, so that a rewrite of the same text would be noticed too and not just a
  // different draft.
  QObject::connect(&store, &CorrectionStore::commonlyMisheardDraftChanged, [&] { ++draftChanges; });

  // First a pair already listed, then an empty wrong text, then an empty replacement. None may add
  // a line.
  store.addLearnedReplacement(QStringLiteral("teh"), QStringLiteral("the"));
  store.addLearnedReplacement(QStringLiteral(""), QStringLiteral("the"));
  store.addLearnedReplacement(QStringLiteral("teh"), QStringLiteral(""));

  EXPECT_EQ(store.commonlyMisheardDraft(), draft);
  EXPECT_FALSE(settings.contains(CorrectionStore::commonlyMisheardDraftKey));
  EXPECT_EQ(draftChanges, 0);
}

TEST(CorrectionStoreTest, DraftSetterAloneChangesNothingElse) {
  InMemorySettingsStore settings;
  CorrectionStore store(settings);
  // The plain setter replaces the draft text and nothing more: the parsed list stays empty and the
  // settings get no key. The edit call further down sets the text, parses it and saves it in one
  // step.
  store.setPreferredTranscriptionsDraft(QStringLiteral("Kubernetes"));
  EXPECT_TRUE(store.preferredTranscriptions().isEmpty());
  EXPECT_FALSE(settings.contains(CorrectionStore::preferredTranscriptionsDraftKey));

  store.editPreferredTranscriptionsDraft(QStringLiteral("Kubernetes\nkubectl"));
  EXPECT_EQ(store.preferredTranscriptions(), (QStringList{"Kubernetes", "kubectl"}));
  EXPECT_EQ(settings.stringValue(CorrectionStore::preferredTranscriptionsDraftKey), "Kubernetes\nkubectl");
}

TEST(CorrectionStoreTest, DraftsStoredByAnEarlierRunReadBackUnchanged) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString ini = dir.filePath(QStringLiteral("settings.ini"));
  // Commas, quotes, CRLF, non-ASCII and a leading '@' are the texts an INI file mangles.
  const QString preferred = QStringLiteral("  Kubernetes, k8s \r\n\"quoted\"\n@handle\nCaf\u00e9\n");
  const QString misheard = QStringLiteral("kube control -> kubectl\nbad line\n");
  {
    // The inner scope destroys the first store and its settings before the file is opened again,
    // so the second pair reads what was written to disk and shares no memory with the first.
    IniSettingsStore settings(ini);
    CorrectionStore store(settings);
    store.editPreferredTranscriptionsDraft(preferred);
    store.editCommonlyMisheardDraft(misheard);
  }
  IniSettingsStore settings(ini);
  CorrectionStore store(settings);
  EXPECT_EQ(store.preferredTranscriptionsDraft(), preferred);
  EXPECT_EQ(store.commonlyMisheardDraft(), misheard);
  // Parsing trims the spaces and the CR but leaves the comma, quotes and @ alone, so "Kubernetes,
  // k8s" is one term. The draft itself keeps its original spacing and its final line feed.
  EXPECT_EQ(store.preferredTranscriptions(), (QStringList{"Kubernetes, k8s", "\"quoted\"", "@handle", "Caf\u00e9"}));
  EXPECT_EQ(store.commonlyMisheard(), (Pairs{{"kube control", "kubectl"}}));
}

// Opening the store must not save empty drafts, so a missing key still means that nothing was ever
// entered.
TEST(CorrectionStoreTest, CreationWritesNothing) {
  InMemorySettingsStore settings;
  CorrectionStore store(settings);
  EXPECT_FALSE(settings.contains(CorrectionStore::preferredTranscriptionsDraftKey));
  EXPECT_FALSE(settings.contains(CorrectionStore::commonlyMisheardDraftKey));
}

}  // namespace
}  // namespace wendril
