/*
 * Tests the step that shrinks an overgrown settings file before the settings store opens it. The
 * tests of apply build a file with QSettings, the store or plain writes, run apply on its path,
 * and compare the returned outcome with the file and with what a reader then finds in it. Three
 * sizes matter: a rule's own bound for one key, the read bound for the whole file, and the bound
 * up to which a file is looked through in full. Writers are closed before apply runs, since it
 * works on the path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>

#include "core/FileIO.h"
#include "core/OversizedSettingsCap.h"
#include "core/SettingsStore.h"

using namespace wendril;

namespace {

QByteArray everyByte() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes.append(char(i));
  return bytes;
}

// The text after "key=" on the line QSettings itself writes for the value.
QByteArray lineQSettingsWrites(const QVariant& value) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("written.ini"));
  {
    // QSettings writes the file when it is destroyed, so the block has to end before the file is
    // read.
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("key"), value);
  }
  const QByteArray content = readWholeFile(path).value_or(QByteArray());
  // The newline in the search keeps the match at the start of a line, and 5 is the length of the
  // pattern. The value runs to the next newline, as QSettings escapes those inside a value.
  const qsizetype start = content.indexOf("\nkey=") + 5;
  return content.mid(start, content.indexOf('\n', start) - start);
}

// Streams a QVariant and gives back a fixed replacement; counts its calls.
struct Replacing {
  explicit Replacing(QVariant replacement = {}) : replacement(std::move(replacement)) {}
  QVariant replacement;
  int calls = 0;
  QVariant seen;
  // The rule keeps a pointer to this object, so the object must live until apply returns. A
  // temporary works when the call sits in the same full expression, as in Replacing{}.rule(...)
  // passed straight to apply.
  OversizedSettingsCap::Rule rule(const QString& key, qint64 bound) {
    return {key, bound, [this](QDataStream& stream) -> std::optional<QVariant> {
              ++calls;
              // The value is read before the decision, so seen holds it even when the rule
              // declines, and calls stays 0 if nothing was decoded.
              stream >> seen;
              if (!replacement.isValid()) return std::nullopt;
              return replacement;
            }};
  }
};

}  // namespace

TEST(OversizedSettingsCap, ValuesAreWrittenAndReadAsQSettingsDoes) {
  // Maps, because QSettings stores them as a streamed @Variant, the form under test. The text
  // sample splits its literal after \x01 so that the compiler doesn't read 1f as more hex digits;
  // in the written line those digits must not run into the escape before them either.
  const QList<QVariant> values = {
      QVariantMap{{QStringLiteral("bytes"), everyByte()}},
      // Digits right after numeric escapes, quotes, backslashes, separators, spaces at the ends.
      QVariantMap{{QStringLiteral("text"), QStringLiteral(" \"a\\b\";c,d=e 0\x01"
                                                          "1f ")}},
      QVariantMap{{QStringLiteral("list"), QVariantList{1.5, 1746000000.25, 3}}},
      QVariantMap{},
  };
  for (const QVariant& value : values) {
    SCOPED_TRACE(lineQSettingsWrites(value).toStdString());
    EXPECT_EQ(OversizedSettingsCap::escapedValue(value), lineQSettingsWrites(value));
    const std::optional<QByteArray> bytes = OversizedSettingsCap::variantBytes(lineQSettingsWrites(value));
    ASSERT_TRUE(bytes);
    QDataStream stream(*bytes);
    // QSettings streams @Variant values in this version of the format; another version could
    // expect a different layout of the same bytes.
    stream.setVersion(QDataStream::Qt_4_0);
    QVariant read;
    stream >> read;
    EXPECT_EQ(read, value);
  }
  // Anything but a streamed value is left to QSettings.
  for (const QByteArray& other : {QByteArray("plain text"), QByteArray("a, b"), QByteArray("@ByteArray(x)")})
    EXPECT_FALSE(OversizedSettingsCap::variantBytes(other)) << other.toStdString();
}

TEST(OversizedSettingsCap, AnOversizedValueIsReplacedAndEveryOtherLineKept) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  QVariantList big;
  // Eight bytes a number make at least 16000 bytes, far past the rule's bound of 1000, while the
  // replacement holds a single number.
  for (int i = 0; i < 2000; ++i) big.append(double(i));
  {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
    settings.setValue(QStringLiteral("big"), QVariantMap{{QStringLiteral("dictation"), big}});
    settings.setValue(QStringLiteral("words"), QStringList{QStringLiteral("a, b"), QStringLiteral("ü")});
    settings.setValue(QStringLiteral("hotkey/big"), QVariantMap{{QStringLiteral("other"), big}});
  }
  const QByteArray before = readWholeFile(path).value();

  Replacing replacing(QVariantMap{{QStringLiteral("dictation"), QVariantList{1999.0}}});
  const OversizedSettingsCap::Outcome outcome = OversizedSettingsCap::apply(path, {replacing.rule("big", 1000)});

  EXPECT_EQ(outcome.cappedKeys, QStringList{QStringLiteral("big")});
  EXPECT_TRUE(outcome.error.isEmpty());
  EXPECT_EQ(outcome.bytesBefore, before.size());
  EXPECT_LT(outcome.bytesAfter, before.size());
  EXPECT_EQ(outcome.bytesAfter, QFile(path).size());
  EXPECT_EQ(replacing.seen, (QVariantMap{{QStringLiteral("dictation"), big}}));
  const QSettings after(path, QSettings::IniFormat);
  EXPECT_EQ(after.value(QStringLiteral("big")), replacing.replacement);
  EXPECT_EQ(after.value(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-base"));
  EXPECT_EQ(after.value(QStringLiteral("words")), (QStringList{QStringLiteral("a, b"), QStringLiteral("ü")}));
  // The same key name in another group is another key.
  EXPECT_EQ(after.value(QStringLiteral("hotkey/big")), (QVariantMap{{QStringLiteral("other"), big}}));
  EXPECT_EQ(after.allKeys().size(), 4);
}

TEST(OversizedSettingsCap, TheFileIsLeftAsItIs) {
  struct Case {
    const char* name;
    qint64 bound;
    QVariant replacement;  // invalid: the rule declines
    int calls;
  };
  // The asserts below hold the file between 1000 and 10000 bytes. Bounds of 1 << 20 and 10000
  // therefore lie above it and the rule isn't called; with 1000 it is called once, and its refusal
  // leaves the file unchanged.
  const Case cases[] = {
      {"a file smaller than the bound is not even read", 1 << 20, QVariantMap{}, 0},
      {"a line within the bound is not decoded", 10000, QVariantMap{}, 0},
      {"a value the rule declines", 1000, QVariant(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
    QVariantList list;
    for (int i = 0; i < 200; ++i) list.append(double(i));
    {
      QSettings settings(path, QSettings::IniFormat);
      settings.setValue(QStringLiteral("big"), QVariantMap{{QStringLiteral("dictation"), list}});
    }
    const QByteArray before = readWholeFile(path).value();
    ASSERT_GT(before.size(), 1000);
    ASSERT_LT(before.size(), 10000);

    Replacing replacing(c.replacement);
    const OversizedSettingsCap::Outcome outcome = OversizedSettingsCap::apply(path, {replacing.rule("big", c.bound)});
    EXPECT_TRUE(outcome.cappedKeys.isEmpty());
    EXPECT_EQ(replacing.calls, c.calls);
    EXPECT_EQ(readWholeFile(path), before);
  }

  // A path with no file is nothing to cap and no error, even with a bound of 0.
  const OversizedSettingsCap::Outcome missing =
      OversizedSettingsCap::apply(QStringLiteral("/nonexistent/Wendril.ini"), {Replacing{}.rule("big", 0)});
  EXPECT_TRUE(missing.cappedKeys.isEmpty());
  EXPECT_TRUE(missing.error.isEmpty());

  // What is no settings file is never waited on or read: the store sets it aside.
  QTemporaryDir dir;
  const QString fifo = dir.filePath(QStringLiteral("fifo.ini"));
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an apply
  // that did so would hang the test. The link to /dev/zero stands for input without an end.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir.filePath(QStringLiteral("zero.ini"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  for (const QString& path : {fifo, zero}) {
    SCOPED_TRACE(path.toStdString());
    Replacing replacing(QVariantMap{});
    const OversizedSettingsCap::Outcome outcome = OversizedSettingsCap::apply(path, {replacing.rule("big", 0)});
    EXPECT_TRUE(outcome.cappedKeys.isEmpty());
    EXPECT_TRUE(outcome.error.isEmpty());
    EXPECT_EQ(replacing.calls, 0);
  }
  // Neither path was turned into a regular file by a rewrite.
  EXPECT_FALSE(QFileInfo(fifo).isFile());
  EXPECT_TRUE(QFileInfo(zero).isSymLink());
}

// A file past what the store reads would be set aside whole, and the user sent back to the setup
// window: past that bound, only the lines too long to keep go, the rest is read, and the file as it
// was is kept aside.
TEST(OversizedSettingsCap, PastTheReadBoundOnlyTheOversizedLinesGo) {
  // The read bound for the whole file, passed to apply after the rules; the 4096 given to the rule
  // bounds one key's value.
  constexpr qint64 bound = 1 << 20;
  const QString usageKey = QStringLiteral("usageStats.events.v1");
  QVariantList manyStamps;
  for (int i = 0; i < 60000; ++i) manyStamps.append(double(i));
  // The extra 2 MiB do two jobs: the value is past what the store holds, and the file is past the
  // 1 MiB read bound whatever maxValueBytes is.
  const QByteArray tooLong(IniSettingsStore::maxValueBytes + (2 << 20), 'a');
  struct Case {
    const char* name;
    // Extra lines appended by hand after what QSettings wrote.
    QByteArray extra;
    bool bigUsageValue;
    QStringList capped;
    QStringList dropped;
  };
  // A value that a rule can decode is replaced and listed as capped. A line too long to hold is
  // dropped whole, even when its key has a rule, as the second case shows. Lines appended without
  // a group header fall under [General], since the keys written first have no group; the last case
  // opens its own group and has no newline at its end.
  const Case cases[] = {
      {"a value a rule caps", {}, true, {usageKey}, {}},
      {"a rule's value too long to hold", "usageStats.events.v1=@Variant(" + tooLong + ")\n", false, {}, {usageKey}},
      {"another key's value too long to read", "cleanupPrompt=" + tooLong + "\n", false, {}, {"cleanupPrompt"}},
      {"a line with no end, too long", "[hotkeys]\nnote=" + tooLong, false, {}, {"hotkeys/note"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
    {
      QSettings settings(path, QSettings::IniFormat);
      settings.setValue(QStringLiteral("onboardingCompleted"), true);
      settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
      settings.setValue(QStringLiteral("pushToTalkChord"), QStringLiteral(R"({"keyCodes":[61],"modifiers":0})"));
      if (c.bigUsageValue) settings.setValue(usageKey, QVariantMap{{QStringLiteral("dictation"), manyStamps}});
    }
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::Append));
      file.write(c.extra);
    }
    const QByteArray before = readWholeFile(path).value();
    // Makes sure the case really is past the read bound; for the first one this rests on how long
    // 60000 numbers become once escaped.
    ASSERT_GT(before.size(), bound);

    Replacing replacing(QVariantMap{{QStringLiteral("dictation"), QVariantList{59999.0}}});
    const OversizedSettingsCap::Outcome outcome =
        OversizedSettingsCap::apply(path, {replacing.rule(usageKey, 4096)}, bound);
    EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
    EXPECT_EQ(outcome.cappedKeys, c.capped);
    EXPECT_EQ(outcome.droppedKeys, c.dropped);
    EXPECT_EQ(outcome.bytesBefore, before.size());
    EXPECT_EQ(outcome.bytesAfter, QFileInfo(path).size());
    EXPECT_LE(outcome.bytesAfter, bound);
    // The file as it was, whole, beside it.
    ASSERT_FALSE(outcome.keptCopy.isEmpty());
    EXPECT_EQ(QFileInfo(outcome.keptCopy).dir(), QFileInfo(path).dir());
    EXPECT_EQ(readWholeFile(outcome.keptCopy), before);

    // What the app starts with: the user's own settings.
    IniSettingsStore store(path);
    EXPECT_TRUE(store.value(QStringLiteral("onboardingCompleted")).toBool());
    EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-base"));
    EXPECT_EQ(store.stringValue(QStringLiteral("pushToTalkChord")),
              QStringLiteral(R"({"keyCodes":[61],"modifiers":0})"));
    // A capped key keeps its short replacement while a dropped one is gone, so the key is valid
    // just in the case that wrote the big value.
    EXPECT_EQ(store.value(usageKey).isValid(), c.bigUsageValue);
  }

  // Still past the bound without its oversized lines: left whole for the store to set aside.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 40 lines of 64 KiB come to 2.5 MiB, past the 1 MiB bound with no single line long enough to
    // drop. No test for own keys is passed, so the keys being unknown is no ground to remove them.
    for (int i = 0; i < 40; ++i) file.write("note" + QByteArray::number(i) + "=" + QByteArray(64 << 10, 'n') + "\n");
  }
  const QByteArray before = readWholeFile(path).value();
  const OversizedSettingsCap::Outcome outcome =
      OversizedSettingsCap::apply(path, {Replacing{}.rule(usageKey, 4096)}, bound);
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_TRUE(outcome.keptCopy.isEmpty());
  EXPECT_EQ(readWholeFile(path), before);
  // One file in the directory: neither a copy nor a temporary file was left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// Past the read bound a file grown with lines of other programs' keys, or of the app's own again and
// again, keeps the app's own settings; of a runaway file only the first part is read. One test each:
// every one reads tens of megabytes.
class OversizedSettingsCapFile : public ::testing::Test {
 protected:
  // The same three keys that writeTop writes; one missing here would count as another program's
  // and be removed.
  const QSet<QString> own{QStringLiteral("onboardingCompleted"), QStringLiteral("speechModel"),
                          QStringLiteral("chordBinding.pushToTalk")};
  const std::function<bool(const QString&)> isOwnKey = [this](const QString& key) { return own.contains(key); };
  const std::function<bool(const QString&)> ownOrNote = [this](const QString& key) {
    return own.contains(key) || key == QStringLiteral("note");
  };
  const QByteArray chord = R"({"keyCodes":[61],"modifiers":0})";
  // The app's own settings, as its store writes them.
  void writeTop(const QString& path) const {
    // The store is destroyed on return and the tests measure or extend the file right after, so
    // the settings must be on disk by then.
    IniSettingsStore store(path);
    store.setValue(QStringLiteral("onboardingCompleted"), true);
    store.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
    store.setValue(QStringLiteral("chordBinding.pushToTalk"), chord);
  }
  QTemporaryDir dir;
};

TEST_F(OversizedSettingsCapFile, PastTheReadBoundTheAppsOwnKeysStayBelowSeventyMegabytesOfOtherKeys) {
  SCOPED_TRACE("70 MB of unknown keys below the app's own");
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  writeTop(path);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // A thousand keys of another program, again and again.
    QByteArray lines;
    for (int i = 0; i < 1000; ++i)
      lines += "otherTool.key" + QByteArray::number(i) + "=" + QByteArray(1000, 'x') + "\n";
    for (int round = 0; round < 70; ++round) file.write(lines);
  }
  const qint64 size = QFileInfo(path).size();
  // A read bound of 0 puts any file with content past it, and no rules are given, so the test for
  // own keys decides what stays.
  const OversizedSettingsCap::Outcome outcome = OversizedSettingsCap::apply(path, {}, 0, isOwnKey);
  EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
  EXPECT_EQ(outcome.bytesScanned, size);
  EXPECT_TRUE(outcome.droppedKeys.isEmpty()) << "no line was too long";
  EXPECT_EQ(outcome.foreignKeys.size(), 20) << "the first few are named";
  EXPECT_EQ(outcome.foreignKeys.front(), QStringLiteral("otherTool.key0"));
  // Of 1000 keys 20 are named, and the other 980 appear once in each of 70 rounds: 68600 lines.
  EXPECT_EQ(outcome.foreignMore, 70 * 980) << "the lines of keys past the first named";
  ASSERT_FALSE(outcome.keptCopy.isEmpty());
  EXPECT_EQ(QFileInfo(outcome.keptCopy).size(), size) << "the file as it was, whole";
  EXPECT_LT(QFileInfo(path).size(), 4096);

  IniSettingsStore store(path);
  EXPECT_TRUE(store.boolValue(QStringLiteral("onboardingCompleted"), false));
  EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-base"));
  EXPECT_EQ(store.value(QStringLiteral("chordBinding.pushToTalk")).toByteArray(), chord);
  EXPECT_FALSE(store.contains(QStringLiteral("otherTool.key0")));
}

TEST_F(OversizedSettingsCapFile, PastTheReadBoundTheAppsOwnKeysWrittenAgainAndAgainStayOnce) {
  SCOPED_TRACE("70 MB of lines of the app's own keys, written again and again");
  const QString path = dir.filePath(QStringLiteral("repeated.ini"));
  writeTop(path);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    QByteArray lines;
    // note counts from 0 to 999 in each block and blocks are written whole, so the last note in
    // the file is 999. The other two keys repeat the values writeTop gave them.
    for (int i = 0; i < 1000; ++i) {
      lines += "onboardingCompleted=true\nspeechModel=openai_whisper-base\nnote=" + QByteArray::number(i) + "\n";
    }
    while (file.size() < 70'000'000) file.write(lines);
  }
  const qint64 size = QFileInfo(path).size();
  const OversizedSettingsCap::Outcome outcome = OversizedSettingsCap::apply(path, {}, 0, ownOrNote);
  EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
  EXPECT_EQ(outcome.bytesScanned, size);
  EXPECT_FALSE(outcome.partlyRead);
  EXPECT_TRUE(outcome.foreignKeys.isEmpty());
  ASSERT_FALSE(outcome.keptCopy.isEmpty());
  EXPECT_EQ(QFileInfo(outcome.keptCopy).size(), size);
  EXPECT_LT(QFileInfo(path).size(), 4096) << "each key once";
  // The log says what went: no line was too long, but millions were written again further on.
  EXPECT_TRUE(outcome.droppedKeys.isEmpty());
  // Three lines take about 66 bytes, so 70 MB hold over 3 million lines, well above the figure
  // asked for.
  EXPECT_GT(outcome.repeatedLines, 2'000'000);
  const QString said = OversizedSettingsCap::describeRewrite(outcome);
  EXPECT_FALSE(said.contains(QStringLiteral("too long"))) << said.toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("%1 lines of keys written again").arg(outcome.repeatedLines)))
      << said.toStdString();
  EXPECT_TRUE(said.contains(QDir::toNativeSeparators(outcome.keptCopy))) << said.toStdString();

  IniSettingsStore store(path);
  EXPECT_TRUE(store.boolValue(QStringLiteral("onboardingCompleted"), false));
  EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-base"));
  EXPECT_EQ(store.value(QStringLiteral("chordBinding.pushToTalk")).toByteArray(), chord);
  EXPECT_EQ(store.stringValue(QStringLiteral("note")), QStringLiteral("999")) << "the last line wins";
}

TEST_F(OversizedSettingsCapFile, ARunawayFileIsReadOnlyInItsFirstPart) {
  SCOPED_TRACE("a 64 GiB sparse runaway line after the real settings");
  const QString path = dir.filePath(QStringLiteral("runaway.ini"));
  writeTop(path);
  const qint64 top = QFileInfo(path).size();
  // Guards the premise that the real settings lie well inside the first part that is read.
  ASSERT_LT(top, 256);
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Sparse: its size without its bytes.
    if (!file.resize(qint64(64) << 30)) GTEST_SKIP() << "this file system keeps no sparse files";
  }
  const OversizedSettingsCap::Outcome outcome = OversizedSettingsCap::apply(path, {}, 0, isOwnKey);
  EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
  EXPECT_TRUE(outcome.partlyRead);
  EXPECT_EQ(outcome.bytesScanned, qint64(64) << 20) << "the first 64 MiB only";
  // The resized part reads as zero bytes with no = and no newline, so it is one huge line without
  // a key and gets this fixed description instead.
  EXPECT_EQ(outcome.droppedKeys, QStringList{QStringLiteral("a line with no key")});
  ASSERT_FALSE(outcome.keptCopy.isEmpty());
  // The cast comes before the shift because 64 << 30 doesn't fit in an int.
  EXPECT_EQ(QFileInfo(outcome.keptCopy).size(), qint64(64) << 30) << "the file as it was, aside";
  EXPECT_LT(QFileInfo(path).size(), 4096);

  IniSettingsStore store(path);
  EXPECT_TRUE(store.boolValue(QStringLiteral("onboardingCompleted"), false));
  EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-base"));
  EXPECT_EQ(store.value(QStringLiteral("chordBinding.pushToTalk")).toByteArray(), chord);
  QFile::remove(outcome.keptCopy);
}

TEST_F(OversizedSettingsCapFile, AFileIsLookedThroughWholeUpToTheBoundGivenAndPastItOnlyInItsFirstPart) {
  SCOPED_TRACE("looked through whole up to the bound given, past it only its first part");
  const QString path = dir.filePath(QStringLiteral("bounded.ini"));
  // Starts from an empty path each time, since the first apply has rewritten the file by the
  // second call. The loop stops just past 3 MiB, between the two look-through bounds used below.
  const auto write = [&] {
    QFile::remove(path);
    writeTop(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    while (file.size() < (3 << 20)) file.write("otherTool.key=" + QByteArray(1000, 'y') + "\n");
  };
  write();
  // The file's 3 MiB exceed the 2 MiB look-through bound, so just 1 MiB is scanned. The app's own
  // keys survive because they stand at the top.
  const OversizedSettingsCap::Outcome past = OversizedSettingsCap::apply(path, {}, 1 << 20, isOwnKey, 2 << 20);
  EXPECT_TRUE(past.error.isEmpty()) << past.error.toStdString();
  EXPECT_TRUE(past.partlyRead);
  EXPECT_EQ(past.bytesScanned, 1 << 20);
  EXPECT_TRUE(IniSettingsStore(path).boolValue(QStringLiteral("onboardingCompleted"), false));
  write();
  // With 4 MiB allowed the same content is read whole, and its one foreign key is named once
  // though it fills some 3000 lines.
  const OversizedSettingsCap::Outcome within = OversizedSettingsCap::apply(path, {}, 1 << 20, isOwnKey, 4 << 20);
  EXPECT_TRUE(within.error.isEmpty()) << within.error.toStdString();
  EXPECT_FALSE(within.partlyRead);
  EXPECT_EQ(within.foreignKeys, QStringList{"otherTool.key"});
  EXPECT_LE(within.bytesScanned, 4 << 20);
}

// Compares names alone and sets no value, as this is the path of the real user's settings.
TEST(OversizedSettingsCap, TheDefaultPathIsTheFileOfTheSettingsStore) {
  const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Wendril"),
                           QStringLiteral("Wendril"));
  EXPECT_EQ(OversizedSettingsCap::defaultSettingsPath(), settings.fileName());
}
