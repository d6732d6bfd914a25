/*
 * Checks how usage events are recorded, pruned, loaded and capped, as lists of timestamps per kind
 * under a single settings key. Most tests put a value in the in-memory settings, make a store over
 * it, record against a hand-set clock and compare both the store's events and the stored map.
 * Others go through a real INI file, to show that values survive reloading and that an oversized
 * one can be cut down before the settings are opened. The version counter moves once per effective
 * recording, not per timestamp and not on loading.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariantMap>

#include "app/UsageStatsStore.h"
#include "core/OversizedSettingsCap.h"
#include "core/SettingsStore.h"
#include "support/ManualClock.h"

using namespace wendril;
using Kind = UsageStatsStore::EventKind;

namespace {

class UsageStatsStoreTest : public ::testing::Test {
 protected:
  // Seconds since the epoch as a double, the form in which stamps are stored. The clock stands
  // still, so repeated calls give the same value and tests can compare doubles exactly.
  double now() const { return clock.now().toMSecsSinceEpoch() / 1000.0; }
  QDateTime secondsAgo(double seconds) const { return clock.now().addMSecs(-qint64(seconds * 1000)); }
  QVariantMap stored() const { return settings.value(UsageStatsStore::storageKey).toMap(); }

  InMemorySettingsStore settings;
  test::ManualClock clock;
};

// Stored lists hold QVariants, so expected values are built as QVariant doubles to compare equal.
QVariantList numbers(std::initializer_list<double> values) {
  QVariantList list;
  for (const double value : values) list.append(value);
  return list;
}

}  // namespace

TEST_F(UsageStatsStoreTest, FirstDictationStoresOneKeyWithOneTimestamp) {
  UsageStatsStore store(settings, &clock);
  QSignalSpy versions(&store, &UsageStatsStore::versionChanged);

  store.record(Kind::dictation, 1, clock.now());

  EXPECT_EQ(stored(), (QVariantMap{{QStringLiteral("dictation"), numbers({now()})}}));
  EXPECT_EQ(store.version(), 1);
  EXPECT_EQ(versions.count(), 1);
}

TEST_F(UsageStatsStoreTest, CountsBelowOneChangeNothingAndSeveralAppendIdenticalStamps) {
  UsageStatsStore store(settings, &clock);
  store.record(Kind::dictation, 0, clock.now());
  store.record(Kind::dictation, -2, clock.now());
  EXPECT_FALSE(settings.contains(UsageStatsStore::storageKey));
  EXPECT_EQ(store.version(), 0);

  // A count of three appends three equal stamps but is one recording, so the version rises by one.
  store.record(Kind::dictation, 3, clock.now());
  EXPECT_EQ(store.events().value(QStringLiteral("dictation")), (QList<double>{now(), now(), now()}));
  EXPECT_EQ(store.version(), 1);
}

TEST_F(UsageStatsStoreTest, KeepsNinetyDaysExactlyAndTheNewestFiveThousand) {
  const double ninetyDays = 90 * 86400.0;
  // The two stamps lie either side of the limit: 90 days and one second is dropped, exactly 90
  // days is kept.
  settings.setValue(UsageStatsStore::storageKey,
                    QVariantMap{{QStringLiteral("dictation"), numbers({now() - ninetyDays - 1, now() - ninetyDays})}});
  UsageStatsStore store(settings, &clock);
  store.record(Kind::dictation, 1, clock.now());
  EXPECT_EQ(store.events().value(QStringLiteral("dictation")), (QList<double>{now() - ninetyDays, now()}));

  // 5,000 recent stamps, oldest first: one more drops the oldest.
  QVariantList full;
  // The stamps run from now - 5000 to now - 1. Recording now makes 5,001, so now - 5000 goes and
  // now - 4999 becomes the first.
  for (int i = 0; i < 5000; ++i) full.append(now() - 5000 + i);
  settings.setValue(UsageStatsStore::storageKey, QVariantMap{{QStringLiteral("dictation"), full}});
  UsageStatsStore fullStore(settings, &clock);
  fullStore.record(Kind::dictation, 1, clock.now());
  const QList<double> kept = fullStore.events().value(QStringLiteral("dictation"));
  ASSERT_EQ(kept.size(), 5000);
  EXPECT_EQ(kept.first(), now() - 4999);
  EXPECT_EQ(kept.last(), now());
}

TEST_F(UsageStatsStoreTest, OnlyTheRecordedKindIsPrunedAndAnOldDateSurvivesNothingButStillWrites) {
  const double old = now() - 100 * 86400.0;
  settings.setValue(UsageStatsStore::storageKey, QVariantMap{{QStringLiteral("peoplePage"), numbers({old})}});
  UsageStatsStore store(settings, &clock);

  // The stamp is already past 90 days when recorded, so pruning removes it at once. The kind is
  // still written, with an empty list, and the version still rises; the 100-day-old peoplePage
  // stamp stays because only the recorded kind is pruned.
  store.record(Kind::dictation, 1, secondsAgo(91 * 86400.0));

  EXPECT_EQ(stored(), (QVariantMap{{QStringLiteral("peoplePage"), numbers({old})},
                                   {QStringLiteral("dictation"), QVariantList{}}}));
  EXPECT_EQ(store.version(), 1);
}

TEST_F(UsageStatsStoreTest, AnUnreadableStoredValueLoadsEmptyAndIsReplacedByTheNextRecording) {
  // One bad part spoils the whole value: the second has a good dictation list beside a text, and
  // the third has a single text among its numbers. Neither is loaded in part.
  const QList<QVariant> unreadable = {
      QVariant(QStringLiteral("not a dictionary")),
      QVariantMap{{QStringLiteral("dictation"), numbers({1.0})}, {QStringLiteral("qaQuestion"), QStringLiteral("x")}},
      QVariantMap{{QStringLiteral("dictation"), QVariantList{1.0, QStringLiteral("two")}}},
  };
  for (const QVariant& value : unreadable) {
    settings.setValue(UsageStatsStore::storageKey, value);
    UsageStatsStore store(settings, &clock);
    EXPECT_TRUE(store.events().isEmpty());
    EXPECT_EQ(settings.value(UsageStatsStore::storageKey), value) << "left as it is until the next recording";

    store.record(Kind::dictation, 1, clock.now());
    EXPECT_EQ(stored(), (QVariantMap{{QStringLiteral("dictation"), numbers({now()})}}));
    // By now the stored value is readable, so this recording must not set anything aside; three
    // unreadable values give exactly three reasons.
    store.record(Kind::dictation, 1, clock.now());
  }
  // The settings keep what could not be read before it is first replaced, once per value.
  EXPECT_EQ(settings.keptAsideReasons(),
            QStringList(unreadable.size(), QStringLiteral("usageStats.events.v1 could not be read")));
}

TEST_F(UsageStatsStoreTest, SurvivesTheIniSettingsFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  {
    // The inner scope ends the first store and its settings before the file is opened again, so
    // the second pair has to rely on what was saved.
    IniSettingsStore ini(path);
    UsageStatsStore store(ini, &clock);
    store.record(Kind::dictation, 2, clock.now());
    store.record(Kind::peoplePage, 1, clock.now());
  }
  IniSettingsStore ini(path);
  UsageStatsStore reloaded(ini, &clock);
  EXPECT_EQ(reloaded.events().value(QStringLiteral("dictation")), (QList<double>{now(), now()}));
  EXPECT_EQ(reloaded.events().value(QStringLiteral("peoplePage")), (QList<double>{now()}));
}

TEST_F(UsageStatsStoreTest, AnOversizedStoredValueIsReadOnlyUpToTheCapAndWrittenBackCapped) {
  QVariantList huge;
  // Stamps run from now - 6000 to now - 1, so the newest 5,000 begin at now - 5000.
  for (int i = 0; i < 6000; ++i) huge.append(now() - 6000 + i);
  const QVariantList people = numbers({now() - 1});
  settings.setValue(UsageStatsStore::storageKey,
                    QVariantMap{{QStringLiteral("dictation"), huge}, {QStringLiteral("peoplePage"), people}});
  UsageStatsStore store(settings, &clock);

  const QList<double> kept = store.events().value(QStringLiteral("dictation"));
  ASSERT_EQ(kept.size(), 5000);
  EXPECT_EQ(kept.first(), now() - 5000);
  EXPECT_EQ(kept.last(), now() - 1);
  EXPECT_EQ(store.events().value(QStringLiteral("peoplePage")), QList<double>{now() - 1});
  // The shortened list is in the settings though nothing was recorded. The other kind, being under
  // the cap, is unchanged, and the version stays at 0 since loading is not a recording.
  EXPECT_EQ(stored().value(QStringLiteral("dictation")).toList().size(), 5000);
  EXPECT_EQ(stored().value(QStringLiteral("peoplePage")).toList(), people);
  EXPECT_EQ(store.version(), 0);
}

TEST_F(UsageStatsStoreTest, AnOversizedValueInTheSettingsFileIsCappedBeforeTheFileIsParsed) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  QVariantList huge;
  // Older stamps of every numeric type, as other versions may have stored them.
  huge << 1 << 2U << qlonglong(3) << qulonglong(4);
  // Starts at 4 because four integers are already in the list, which makes 6,000 entries in all.
  for (int i = 4; i < 6000; ++i) huge.append(now() - 6000 + i);
  const QVariantList people = numbers({now() - 1});
  {
    // Closed at the end of this scope, so the values are in the file before the cap works on it by
    // path.
    IniSettingsStore ini(path);
    ini.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
    ini.setValue(UsageStatsStore::storageKey,
                 QVariantMap{{QStringLiteral("dictation"), huge}, {QStringLiteral("peoplePage"), people}});
    // The keys beside the large one must come through untouched; this one sits in a group of its
    // own and holds quotes and commas.
    ini.setValue(QStringLiteral("hotkey/chord"), QStringLiteral("{\"keyCodes\":[55,49]}"));
  }
  const qint64 bound = 100000;
  const OversizedSettingsCap::Outcome outcome =
      OversizedSettingsCap::apply(path, {{UsageStatsStore::storageKey, bound, &UsageStatsStore::capStoredValue}});
  EXPECT_EQ(outcome.cappedKeys, QStringList{UsageStatsStore::storageKey});
  EXPECT_LT(outcome.bytesAfter, outcome.bytesBefore);

  IniSettingsStore ini(path);
  EXPECT_EQ(ini.value(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-base"));
  EXPECT_EQ(ini.value(QStringLiteral("hotkey/chord")), QStringLiteral("{\"keyCodes\":[55,49]}"));
  // This local hides the fixture's stored(), which would read the in-memory settings instead of
  // the file.
  const QVariantMap stored = ini.value(UsageStatsStore::storageKey).toMap();
  // Of 6,000 entries the first 1,000 go, the four integers among them; the rest must keep their
  // values and order.
  EXPECT_EQ(stored.value(QStringLiteral("dictation")).toList(), huge.mid(1000));
  EXPECT_EQ(stored.value(QStringLiteral("peoplePage")).toList(), people);
  UsageStatsStore store(ini, &clock);
  EXPECT_EQ(store.events().value(QStringLiteral("dictation")).size(), 5000);
  EXPECT_EQ(store.events().value(QStringLiteral("peoplePage")), QList<double>{now() - 1});
}

TEST_F(UsageStatsStoreTest, OnlyAnOversizedDictionaryOfNumberListsIsCappedAhead) {
  // 5,001 entries are one over the cap, so mid(1) below holds exactly 5,000 and needs no capping.
  QVariantList overCap;
  for (int i = 0; i < 5001; ++i) overCap.append(double(i));
  QVariantList textFirst = overCap;
  // Capping would drop this very entry and leave a list that looks readable. It must decline
  // instead, because the store rejects the whole value as it stands.
  textFirst[0] = QStringLiteral("x");
  const QList<QVariant> declined = {
      QVariantMap{{QStringLiteral("dictation"), overCap.mid(1)}},  // within the cap
      QVariantMap{{QStringLiteral("dictation"), textFirst}},       // the store reads none of it
      QVariant(overCap),
      QVariantMap{{QStringLiteral("dictation"), QStringLiteral("x")}},
  };
  for (const QVariant& value : declined) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << value;
    QDataStream in(bytes);
    // Has to match the version used for writing, or the bytes would be decoded by different rules.
    in.setVersion(QDataStream::Qt_4_0);
    EXPECT_FALSE(UsageStatsStore::capStoredValue(in)) << value.typeName();
  }
}
