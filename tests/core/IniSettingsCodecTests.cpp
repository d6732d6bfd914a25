/*
 * Holds the INI codec to what QSettings itself does, with QSettings as the reference instead of
 * written-out results where it can be. One set of sample values goes both ways: QSettings writes
 * and the codec reads, then the codec writes and QSettings reads. Damaged input has its expected
 * entries and problem counts spelled out, while hand-written files with comments and continued
 * lines are read, written again and read once more. The helpers go through files in a temporary
 * directory, since QSettings works on paths and the codec on bytes.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include "core/FileIO.h"
#include "core/IniSettingsCodec.h"
#include "support/QtPrinters.h"

using namespace wendril;

namespace {

struct Sample {
  const char* name;
  QString key;
  QVariant value;
};

// Values of every kind the settings hold, and the corners of the format: quotes, separators,
// escapes, characters past ASCII, values that look like type markers, keys in groups.
QList<Sample> samples() {
  // The half second needs a double: a float near 1.7e9 can't hold it.
  QVariantMap usage{{QStringLiteral("dictation"), QVariantList{1.7e9, 1.7e9 + 0.5}}};
  // Keys must stay distinct, because the tests compare the number of keys with the number of
  // samples. The NUL sample is split into two literals so that the escape doesn't take the digit
  // after it, and its length of 4 (a, NUL, 1, b) is given because a NUL would otherwise end the
  // text. The binary sample passes 9 for the same reason: it begins with a zero byte.
  return {
      {"plain text", "speechModel", QStringLiteral("openai_whisper-small.en")},
      {"empty text", "empty", QString()},
      {"separators", "prompt", QStringLiteral("a; b, c = d")},
      {"quotes and backslashes", "quoted", QStringLiteral("say \"hi\" \\ back\\slash")},
      {"control characters", "controls", QStringLiteral("line\nnext\ttab\r\a\b\f\v")},
      {"NUL before a digit", "nul",
       QString::fromUtf16(u"a\0"
                          u"1b",
                          4)},
      {"spaces at the ends", "spaced", QStringLiteral("  padded  ")},
      {"non-ASCII and emoji", "unicode", QStringLiteral("Grüße, 日本語 🎙️")},
      {"starts with @", "at", QStringLiteral("@Variant(looks typed)")},
      {"starts with @@", "atat", QStringLiteral("@@x")},
      {"bool", "playSounds", true},
      {"int", "count", 42},
      {"double", "temperature", 0.25},
      {"bytes of a chord", "chordBinding.pushToTalk", QByteArray(R"({"keys":[54,61]})")},
      {"binary bytes", "blob", QByteArray("\x00\x01\x7f\x80\xff\"\\,;", 9)},
      {"empty list", "emptyList", QStringList()},
      {"one-item list", "oneList", QStringList{QStringLiteral("only")}},
      {"list", "list", QStringList{QStringLiteral("a"), QStringLiteral("b, c"), QStringLiteral(" d ")}},
      {"variant list", "mixed", QVariantList{1, QStringLiteral("two")}},
      {"one-item variant list", "oneMixed", QVariantList{3.5}},
      {"map", "usageStats.events.v1", usage},
      {"rect", "rect", QRect(1, 2, 3, 4)},
      {"size", "size", QSize(5, 6)},
      {"point", "point", QPoint(-7, 8)},
      {"date", "date", QDateTime(QDate(2024, 2, 29), QTime(12, 30), Qt::UTC)},
      {"key in a group", "vocabulary/word 1", QStringLiteral("w1")},
      {"key two groups deep", "a/b/c", 1},
      {"group named General", "General/x", QStringLiteral("g")},
      {"key past ASCII", "clé/ñame", QStringLiteral("v")},
  };
}

QString writeWithQSettings(const QString& path, const QList<Sample>& values) {
  QSettings settings(path, QSettings::IniFormat);
  for (const Sample& sample : values) settings.setValue(sample.key, sample.value);
  // Puts the values on disk before the path is handed on, as the callers read or copy the file by
  // its name.
  settings.sync();
  return path;
}

// QSettings keeps the values it wrote in memory for the next QSettings on the same path: a
// copy under a new name is read from its text.
QString freshCopy(const QString& path) {
  // QFile::copy refuses to overwrite, so each copy needs a name of its own: .read1, then .read2
  // and so on.
  static int copies = 0;
  const QString copy = path + QStringLiteral(".read%1").arg(++copies);
  EXPECT_TRUE(QFile::copy(path, copy));
  return copy;
}

TEST(IniSettingsCodec, ReadsWhatQSettingsWritesAsQSettingsReadsIt) {
  QTemporaryDir dir;
  const QString path = writeWithQSettings(dir.filePath(QStringLiteral("qsettings.ini")), samples());
  const QByteArray text = *readWholeFile(path);
  const IniSettingsCodec::Document document = IniSettingsCodec::parse(text);
  EXPECT_TRUE(document.problems.isEmpty()) << document.problems.join('\n').toStdString();
  QHash<QString, QByteArray> read;
  for (const auto& entry : document.entries) read.insert(entry.key, entry.rawValue.toByteArray());

  const QSettings reference(freshCopy(path), QSettings::IniFormat);
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    ASSERT_TRUE(read.contains(sample.key)) << sample.key.toStdString();
    // The expected side is what QSettings reads back, not sample.value: INI text keeps no type for
    // plain values, so true comes back as the text "true".
    EXPECT_EQ(IniSettingsCodec::decodeValue(read.value(sample.key)), reference.value(sample.key));
  }
  // Each sample was found above, so equal counts mean the parser made up no extra key.
  EXPECT_EQ(read.size(), samples().size());
}

TEST(IniSettingsCodec, QSettingsReadsWhatItWritesAsItReadsItsOwn) {
  QTemporaryDir dir;
  const QSettings reference(freshCopy(writeWithQSettings(dir.filePath(QStringLiteral("qsettings.ini")), samples())),
                            QSettings::IniFormat);
  QList<IniSettingsCodec::Line> lines;
  for (const Sample& sample : samples()) lines.append({sample.key, IniSettingsCodec::encodeValue(sample.value)});
  const QString ours = dir.filePath(QStringLiteral("ours.ini"));
  ASSERT_TRUE(writeFileAtomically(ours, IniSettingsCodec::encode(lines)));

  const QSettings settings(ours, QSettings::IniFormat);
  // QSettings reports lines it can't parse through its status, which a comparison of values alone
  // could miss.
  EXPECT_EQ(settings.status(), QSettings::NoError);
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.name);
    EXPECT_EQ(settings.value(sample.key), reference.value(sample.key));
  }
  EXPECT_EQ(settings.allKeys().size(), samples().size());
}

TEST(IniSettingsCodec, ADamagedLineIsReadAloneAndNamedAsAProblem) {
  // The expected values are texts even where they look like a number or a bool, since plain INI
  // values carry no type. The problem count is checked too, so input that is merely unusual, such
  // as CRLF or a byte-order mark, has to pass with 0.
  const struct {
    const char* name;
    QByteArray file;
    QVariantMap expected;
    int problems;
  } cases[] = {
      {"a quote left open ends with its line",
       "[General]\nprompt=\"never closed\nplaySounds=false\n\n[vocabulary]\nword=kept\n",
       {{"prompt", "never closed"}, {"playSounds", "false"}, {"vocabulary/word", "kept"}},
       1},
      {"a line that is no setting is dropped",
       "[General]\njust some words\nspeechModel=tiny\n",
       {{"speechModel", "tiny"}},
       1},
      {"text after an unquoted semicolon is not the value",
       "[General]\nspeechModel=tiny ;trailing note\n",
       {{"speechModel", "tiny"}},
       1},
      {"a key given twice keeps the last value", "[General]\na=1\nb=2\na=3\n", {{"a", "3"}, {"b", "2"}}, 1},
      {"a group without its bracket still groups", "[group\nkey=v\n", {{"group/key", "v"}}, 1},
      {"comments, blank lines, CRLF and a byte-order mark are fine",
       "\xef\xbb\xbf; a comment\r\n\r\n[General]\r\na=1\r\n[g]\r\nb=2\r\n",
       {{"a", "1"}, {"g/b", "2"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IniSettingsCodec::Document document = IniSettingsCodec::parse(c.file);
    QVariantMap read;
    // insert overwrites, so with a key given twice the later entry decides: a=1, b=2, a=3 must end
    // as a=3 and b=2, with one problem reported.
    for (const auto& entry : document.entries) read.insert(entry.key, IniSettingsCodec::decodeValue(entry.rawValue));
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(document.problems.size(), c.problems) << document.problems.join('\n').toStdString();
  }
  // Problems name the line and never quote what it holds: the file may hold credentials.
  const auto document = IniSettingsCodec::parse("[General]\nsecret words here\n");
  EXPECT_EQ(document.problems, QStringList{QStringLiteral("line 2: neither a setting nor a group")});
  // Only the value that lost its closing quote has to be written anew.
  const auto open = IniSettingsCodec::parse("a=\"x\nb=\"y, z\"\n");
  // The second value has a comma inside closed quotes, which leaves it sound. A wrong count stops
  // the test here, as the next lines index the list.
  ASSERT_EQ(open.entries.size(), 2);
  EXPECT_FALSE(open.entries[0].rawIsSound);
  EXPECT_TRUE(open.entries[1].rawIsSound);
}

// What QSettings reads from a file: every key with its value.
QVariantMap readWithQSettings(const QString& path) {
  const QSettings settings(path, QSettings::IniFormat);
  QVariantMap values;
  for (const QString& key : settings.allKeys()) values.insert(key, settings.value(key));
  return values;
}

// No results are listed: QSettings reads each file and its answer is what the codec must give. The
// entries are then encoded and read by QSettings again, so raw text that parses well but can't be
// written back also fails. Each case has its own file names through n, which keeps values
// QSettings holds in memory for one path out of the next case.
TEST(IniSettingsCodec, HandWrittenCommentsAndContinuedLinesReadAndRewriteAsQSettingsReadsThem) {
  const struct {
    const char* name;
    QByteArray file;
  } cases[] = {
      {"# comments, indented too", "# settings\n[General]\n# the model\nspeechModel=tiny\n  # indented\na=1 # kept\n"},
      {"a # line with = is a key", "[g]\n#k=v\nk2=v2\n"},
      {"a value carried over lines", "[General]\nprompt=first line\\n\\\n  second line\nnext=x\n"},
      {"carried over CRLF", "[General]\r\nprompt=a\\\r\nb\r\nnext=x\r\n"},
      {"carried over a group's line", "[General]\nprompt=x\\\n[g]\nnext=y\n"},
      {"carried over an empty line", "[General]\nprompt=x\\\n\nnext=y\n"},
      {"a list carried over", "[General]\nlist=a,\\\nb\nnext=y\n"},
      {"carried over the end of the file", "[General]\nprompt=last\\\n"},
      {"a backslash ends the file", "[General]\nprompt=last\\"},
  };
  QTemporaryDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("hand%1.ini").arg(++n));
    ASSERT_TRUE(writeFileAtomically(path, c.file));
    const QVariantMap expected = readWithQSettings(path);
    const IniSettingsCodec::Document document = IniSettingsCodec::parse(c.file);
    EXPECT_TRUE(document.problems.isEmpty()) << document.problems.join('\n').toStdString();
    QVariantMap read;
    QList<IniSettingsCodec::Line> lines;
    for (const auto& entry : document.entries) {
      const QVariant value = IniSettingsCodec::decodeValue(entry.rawValue);
      read.insert(entry.key, value);
      // As the store writes an entry nobody changed.
      lines.append({entry.key, entry.rawIsSound ? entry.rawValue.toByteArray() : IniSettingsCodec::encodeValue(value)});
    }
    EXPECT_EQ(read, expected);
    // With a line written after every one of them, as a new setting would be.
    lines.append({QStringLiteral("zz"), "after"});
    const QString rewritten = dir.filePath(QStringLiteral("rewritten%1.ini").arg(n));
    ASSERT_TRUE(writeFileAtomically(rewritten, IniSettingsCodec::encode(lines)));
    QVariantMap expectedAfter = expected;
    expectedAfter.insert(QStringLiteral("zz"), QStringLiteral("after"));
    EXPECT_EQ(readWithQSettings(rewritten), expectedAfter);
  }
  // Problems still count lines as the file has them.
  EXPECT_EQ(IniSettingsCodec::parse("a=1\\\n2\nno setting\n").problems,
            QStringList{QStringLiteral("line 3: neither a setting nor a group")});
}

TEST(IniSettingsCodec, GroupsAreWrittenInTheOrderOfTheirFirstLine) {
  // b/two moves up beside b/one although top came between them, and a comes last although it sorts
  // first. Keys with no group go under [General], which takes its place by the same rule and
  // needn't lead the text.
  const QByteArray text = IniSettingsCodec::encode({{"b/one", "1"}, {"top", "t"}, {"b/two", "2"}, {"a/x", "x"}});
  EXPECT_EQ(text, QByteArray("[b]\none=1\ntwo=2\n\n[General]\ntop=t\n\n[a]\nx=x\n"));
}

}  // namespace
