#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "support/ManualClock.h"
#include "support/NoRenameDisk.h"
#include "support/QtPrinters.h"
#include "support/SmallDisk.h"

using namespace wendril;

namespace {

constexpr QFileDevice::Permissions others = QFileDevice::Permissions(0x00ff);

QFileDevice::Permissions otherBits(const QString& path) { return QFileInfo(path).permissions() & others; }

// Log lines of a store, which may log from its writer's thread.
struct LogLines {
  QMutex mutex;
  QStringList lines;
  DebugLogger logger() {
    return [this](DebugLogCategory, const QString& line) {
      QMutexLocker lock(&mutex);
      lines.append(line);
    };
  }
  QStringList taken() {
    QMutexLocker lock(&mutex);
    return std::exchange(lines, {});
  }
};

TEST(IniSettingsStore, ChangesAreSeenAtOnceAndReachTheFileTogether) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  IniSettingsStore store(path);
  for (int i = 0; i < 10; ++i) store.setValue(QStringLiteral("key%1").arg(i), i);
  store.remove(QStringLiteral("key3"));
  EXPECT_EQ(store.value(QStringLiteral("key9")).toInt(), 9);
  EXPECT_FALSE(store.contains(QStringLiteral("key3")));
  EXPECT_FALSE(QFile::exists(path)) << "but not written while the turn lasts";

  QCoreApplication::sendPostedEvents();
  store.flush();
  const QSettings onDisk(path, QSettings::IniFormat);
  EXPECT_EQ(onDisk.allKeys().size(), 9);
  EXPECT_EQ(onDisk.value(QStringLiteral("key9")).toInt(), 9);
  EXPECT_FALSE(onDisk.contains(QStringLiteral("key3")));
}

TEST(IniSettingsStore, ChangesNotYetWrittenSurviveARestart) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.conf"));
  {
    IniSettingsStore store(path);
    store.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-tiny.en"));
    store.setValue(QStringLiteral("playSounds"), false);
  }
  const IniSettingsStore again(path);
  EXPECT_EQ(again.stringValue(QStringLiteral("speechModel")), QStringLiteral("openai_whisper-tiny.en"));
  EXPECT_FALSE(again.boolValue(QStringLiteral("playSounds"), true));
}

TEST(IniSettingsStore, ValuesNobodyChangedKeepTheirTextAndPlace) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("zeta"), QStringLiteral("last, alphabetically"));
    settings.setValue(QStringLiteral("group/inner"), QVariantMap{{QStringLiteral("k"), 1}});
    settings.setValue(QStringLiteral("alpha"), QByteArray("\x01\xff"));
  }
  const QByteArray before = *readWholeFile(path);
  {
    IniSettingsStore store(path);
    store.setValue(QStringLiteral("zeta"), QStringLiteral("changed"));
    store.setValue(QStringLiteral("new/one"), 1);
  }
  const QByteArray after = *readWholeFile(path);
  // Only the changed line differs; the new group comes last.
  EXPECT_EQ(after, QByteArray(before).replace("zeta=\"last, alphabetically\"", "zeta=changed") + "\n[new]\none=1\n");
}

TEST(IniSettingsStore, ADamagedFileIsKeptAsItWasBeforeItIsFirstWrittenAndNoLaterGroupIsLost) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  const QByteArray damaged =
      "[General]\ncleanupPrompt=\"Rewrite this\nspeechModel=tiny\nnot a setting\n\n[chordBinding]\nnote=kept\n";
  ASSERT_TRUE(writeFileAtomically(path, damaged));
  test::ManualClock clock;
  LogLines log;
  {
    IniSettingsStore store(path);
    store.clock = &clock;
    store.debugLogger = log.logger();
    EXPECT_EQ(store.stringValue(QStringLiteral("cleanupPrompt")), QStringLiteral("Rewrite this"));
    EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("tiny"));
    EXPECT_EQ(store.stringValue(QStringLiteral("chordBinding/note")), QStringLiteral("kept"));
    EXPECT_EQ(store.loadProblems().size(), 2);
    store.flush();
    EXPECT_EQ(readWholeFile(path), damaged) << "reading alone changes nothing";
    EXPECT_TRUE(store.keptCopyPath().isEmpty());

    store.setValue(QStringLiteral("playSounds"), true);
    store.flush();
    const QString kept = store.keptCopyPath();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(QFileInfo(kept).fileName(), QStringLiteral("Wendril.damaged-20260115T100000Z.ini"));
    EXPECT_EQ(readWholeFile(kept), damaged);
    EXPECT_EQ(otherBits(kept), QFileDevice::Permissions());
    const QStringList lines = log.taken();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Wendril.damaged-20260115T100000Z.ini"))) << lines[0].toStdString();

    // Once: later writes of the run keep no more copies.
    store.setValue(QStringLiteral("playSounds"), false);
    store.flush();
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
  // The rewritten file is whole again, for QSettings too, the later group included.
  const QSettings repaired(path, QSettings::IniFormat);
  EXPECT_EQ(repaired.status(), QSettings::NoError);
  EXPECT_EQ(repaired.value(QStringLiteral("cleanupPrompt")).toString(), QStringLiteral("Rewrite this"));
  EXPECT_EQ(repaired.value(QStringLiteral("chordBinding/note")).toString(), QStringLiteral("kept"));
  const IniSettingsStore again(path);
  EXPECT_TRUE(again.loadProblems().isEmpty());
}

TEST(IniSettingsStore, AValueThatCouldNotBeReadIsKeptAsideOnceBeforeItIsReplaced) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  ASSERT_TRUE(writeFileAtomically(path, "[General]\nchordBinding.pushToTalk=not a chord\n"));
  IniSettingsStore store(path);
  store.keepCopyAside(QStringLiteral("chordBinding.pushToTalk does not hold a chord"));
  store.setValue(QStringLiteral("chordBinding.pushToTalk"), QByteArray("{}"));
  store.keepCopyAside(QStringLiteral("chordBinding.copyHistory does not hold a chord"));
  store.setValue(QStringLiteral("chordBinding.copyHistory"), QByteArray("{}"));
  store.flush();
  EXPECT_EQ(readWholeFile(store.keptCopyPath()), QByteArray("[General]\nchordBinding.pushToTalk=not a chord\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(IniSettingsStore, AValueTooLongToHoldIsNotReadKeptAsideAndDroppedByTheNextWrite) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  const QString longPrompt(IniSettingsStore::maxInlineDecodeBytes * 2, u'p');
  const QByteArray before =
      "[General]\nspeechModel=tiny\ncommonlyMisheardDraft=" + QByteArray(IniSettingsStore::maxValueBytes + 1, 'x') +
      "\ncleanupPrompt=" + longPrompt.toLatin1() + "\n";
  ASSERT_TRUE(writeFileAtomically(path, before));
  test::ManualClock clock;
  LogLines log;
  {
    IniSettingsStore store(path);
    store.clock = &clock;
    store.debugLogger = log.logger();
    EXPECT_FALSE(store.value(QStringLiteral("commonlyMisheardDraft")).isValid());
    EXPECT_EQ(store.stringValue(QStringLiteral("commonlyMisheardDraft"), QStringLiteral("default")),
              QStringLiteral("default"));
    EXPECT_EQ(store.stringValue(QStringLiteral("cleanupPrompt")), longPrompt);
    const QStringList problems = store.loadProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("commonlyMisheardDraft:"))) << problems[0].toStdString();
    EXPECT_FALSE(problems[0].contains(QStringLiteral("xxx"))) << "what the user typed is not quoted";
    store.flush();
    EXPECT_EQ(readWholeFile(path), before) << "reading alone changes nothing";

    store.setValue(QStringLiteral("playSounds"), true);
    store.flush();
    EXPECT_EQ(readWholeFile(store.keptCopyPath()), before);
    const QStringList lines = log.taken();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("commonlyMisheardDraft held more than a setting may hold")))
        << lines[0].toStdString();
  }
  const QSettings rewritten(path, QSettings::IniFormat);
  EXPECT_FALSE(rewritten.contains(QStringLiteral("commonlyMisheardDraft")));
  EXPECT_EQ(rewritten.value(QStringLiteral("cleanupPrompt")).toString(), longPrompt);
  EXPECT_EQ(rewritten.value(QStringLiteral("speechModel")).toString(), QStringLiteral("tiny"));
  EXPECT_TRUE(IniSettingsStore(path).loadProblems().isEmpty());
}

// Long values are decoded on the store's own thread from the time the file is read; a change
// made before the first read still wins over what that decoding gives.
TEST(IniSettingsStore, ChangesToLongValuesBeforeTheirFirstReadWin) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  const QString longText(IniSettingsStore::maxInlineDecodeBytes + 1, u'w');
  {
    QSettings settings(path, QSettings::IniFormat);
    for (const char* key : {"kept", "changed", "removed", "group/inner"}) settings.setValue(key, longText);
  }
  IniSettingsStore store(path);
  store.setValue(QStringLiteral("changed"), QStringLiteral("short"));
  store.remove(QStringLiteral("removed"));
  store.remove(QStringLiteral("group"));
  EXPECT_EQ(store.stringValue(QStringLiteral("kept")), longText);
  EXPECT_EQ(store.stringValue(QStringLiteral("changed")), QStringLiteral("short"));
  EXPECT_FALSE(store.value(QStringLiteral("removed")).isValid());
  EXPECT_FALSE(store.value(QStringLiteral("group/inner")).isValid());
}

TEST(IniSettingsStore, HandWrittenCommentsAndContinuedLinesAreReadAndKeptWithoutACopyAside) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  const QByteArray handWritten =
      "# my settings\n[General]\n# which model\nspeechModel=tiny\ncleanupPrompt=Fix the punctuation.\\n\\\n"
      "Keep my words.\n";
  ASSERT_TRUE(writeFileAtomically(path, handWritten));
  LogLines log;
  {
    IniSettingsStore store(path);
    store.debugLogger = log.logger();
    EXPECT_TRUE(store.loadProblems().isEmpty()) << store.loadProblems().join('\n').toStdString();
    EXPECT_EQ(store.stringValue(QStringLiteral("cleanupPrompt")),
              QStringLiteral("Fix the punctuation.\nKeep my words."));
    store.setValue(QStringLiteral("playSounds"), true);
    store.flush();
    EXPECT_TRUE(store.keptCopyPath().isEmpty());
  }
  EXPECT_TRUE(log.taken().isEmpty());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
  const QSettings rewritten(path, QSettings::IniFormat);
  EXPECT_EQ(rewritten.value(QStringLiteral("cleanupPrompt")).toString(),
            QStringLiteral("Fix the punctuation.\nKeep my words."));
  EXPECT_EQ(rewritten.value(QStringLiteral("speechModel")).toString(), QStringLiteral("tiny"));
  EXPECT_EQ(rewritten.allKeys().size(), 3);
  const QByteArray text = readWholeFile(path).value_or(QByteArray());
  EXPECT_TRUE(text.startsWith("# my settings\n[General]\n# which model\nspeechModel=tiny\n")) << text.toStdString();
}

// Comments and blank lines written by hand stay where they stood through every rewrite: beside the
// setting they stood before, before the group's line, at the end; a removed setting leaves its
// comments where they stood, a blank line apart from the setting that followed it.
TEST(IniSettingsStore, HandWrittenCommentsStayWhereTheyStoodThroughChangesAndRemovals) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
  ASSERT_TRUE(writeFileAtomically(path,
                                  "# Mine, by hand.\n"
                                  "[General]\n"
                                  "# The small model is fast enough.\n"
                                  "speechModel=tiny\n"
                                  "  ; Quiet, please.\n"
                                  "\n"
                                  "# (really)\n"
                                  "playSounds=false\n"
                                  "\n"
                                  "# Hand-made words.\n"
                                  "[vocabulary]\n"
                                  "# first\n"
                                  "one=1\r\n"
                                  "two=2\n"
                                  "# The end.\n"));
  const struct {
    const char* name;
    std::function<void(IniSettingsStore&)> change;
    QByteArray expected;
  } cases[] = {
      {"a change and a new setting",
       [](IniSettingsStore& store) {
         store.setValue(QStringLiteral("playSounds"), true);
         store.setValue(QStringLiteral("cleanupBackend"), QStringLiteral("localModels"));
       },
       "# Mine, by hand.\n[General]\n# The small model is fast enough.\nspeechModel=tiny\n  ; Quiet, please.\n\n"
       "# (really)\nplaySounds=true\ncleanupBackend=localModels\n\n# Hand-made words.\n[vocabulary]\n# first\n"
       "one=1\ntwo=2\n# The end.\n"},
      // Its comment stays, a blank line apart from the next setting's.
      {"the first setting removed", [](IniSettingsStore& store) { store.remove(QStringLiteral("speechModel")); },
       "# Mine, by hand.\n[General]\n# The small model is fast enough.\n\n  ; Quiet, please.\n\n# (really)\n"
       "playSounds=false\n\n# Hand-made words.\n[vocabulary]\n# first\none=1\ntwo=2\n# The end.\n"},
      {"a whole group removed",
       [](IniSettingsStore& store) {
         store.remove(QStringLiteral("speechModel"));
         store.remove(QStringLiteral("playSounds"));
       },
       "# Mine, by hand.\n# The small model is fast enough.\n\n  ; Quiet, please.\n\n# (really)\n\n"
       "# Hand-made words.\n[vocabulary]\n# first\none=1\ntwo=2\n# The end.\n"},
      {"the last group removed", [](IniSettingsStore& store) { store.remove(QStringLiteral("vocabulary")); },
       "# Mine, by hand.\n[General]\n# The small model is fast enough.\nspeechModel=tiny\n  ; Quiet, please.\n\n"
       "# (really)\nplaySounds=false\n\n# Hand-made words.\n# first\n# The end.\n"},
  };
  const QByteArray original = readWholeFile(path).value();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFileAtomically(path, original));
    {
      IniSettingsStore store(path);
      c.change(store);
      store.flush();
      EXPECT_TRUE(store.keptCopyPath().isEmpty()) << "nothing was lost, so nothing is kept aside";
    }
    EXPECT_EQ(readWholeFile(path).value_or("(missing)").toStdString(), c.expected.toStdString());
    // And a later rewrite keeps them as they now stand.
    {
      IniSettingsStore store(path);
      store.setValue(QStringLiteral("ignoreOtherSpeakers"), false);
    }
    const QByteArray again = readWholeFile(path).value_or(QByteArray());
    for (const QByteArray& line : c.expected.split('\n')) {
      if (line.trimmed().startsWith('#') || line.trimmed().startsWith(';')) {
        EXPECT_TRUE(again.contains(line + '\n')) << line.toStdString();
      }
    }
  }
}

// What stands at the settings path when the store writes again is read as at start: a hand edit
// is merged (its lines win where the app changed nothing since), one that does not read whole is
// kept aside first, and a link or FIFO put there is moved aside unless it leads to a file that is
// plainly the app's settings.
TEST(IniSettingsStore, WhatWasPutInTheFilesPlaceWhileItRanIsReadAgainBeforeTheNextWrite) {
  const QByteArray original =
      "# Mine.\n[General]\nonboardingCompleted=true\nspeechModel=tiny\n\nplaySounds=false\ncleanupPrompt=Tidy.\n"
      "old=1\n";
  const QByteArray notes = "# My notes\n- oats\n";
  const QByteArray shared = "[General]\npreferredLanguage=en\nvoice=Kate\n";
  static const char junkBytes[] = "\x7f" "ELF\x02\x01\x01\0\0\0\n\xff\xfe=\x01\n PK\x03\x04 junk\n";
  const QByteArray junk(junkBytes, sizeof junkBytes - 1);
  const auto editByHand = [](const QString& path, const QByteArray& text) {
    // In place, as an editor that keeps the file's inode does.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  };
  const auto linkTo = [](const QString& path, const QString& target, const QByteArray& text) {
    ASSERT_TRUE(writeFileAtomically(target, text));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(target, path));
  };
  enum class Outcome { merged, keptAndMerged, movedAside, writtenThrough };
  const struct {
    const char* name;
    std::function<void(const QString& path, const QString& elsewhere)> meanwhile;
    Outcome outcome;
    QByteArray elsewhereText;
  } cases[] = {
      {"a hand edit",
       [&](const QString& path, const QString&) {
         editByHand(path,
                    "# Mine.\n[General]\nonboardingCompleted=true\nspeechModel=base\n\nplaySounds=maybe\n"
                    "cleanupPrompt=Tidy.\n# my hand edit\nmyNote=keep me\n");
       },
       Outcome::merged,
       {}},
      {"a hand edit that does not read whole",
       [&](const QString& path, const QString&) {
         editByHand(path,
                    "# Mine.\n[General]\nonboardingCompleted=true\nspeechModel=base\nthis is no setting\n"
                    "# my hand edit\nmyNote=keep me\n");
       },
       Outcome::keptAndMerged,
       {}},
      {"a link to notes", [&](const QString& path, const QString& elsewhere) { linkTo(path, elsewhere, notes); },
       Outcome::movedAside, notes},
      {"a link to another program's INI with one shared key",
       [&](const QString& path, const QString& elsewhere) { linkTo(path, elsewhere, shared); }, Outcome::movedAside,
       shared},
      {"a FIFO",
       [](const QString& path, const QString&) {
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
       },
       Outcome::movedAside,
       {}},
      {"another program's bytes",
       [&](const QString& path, const QString&) { editByHand(path, junk); }, Outcome::movedAside, {}},
      {"a second name of the user's notes",
       [&](const QString& path, const QString& elsewhere) {
         ASSERT_TRUE(writeFileAtomically(elsewhere, notes));
         ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::Permissions(0x6644)));
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_EQ(::link(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
       },
       Outcome::movedAside, notes},
      {"a link to the settings kept in dotfiles",
       [&](const QString& path, const QString& elsewhere) {
         linkTo(path, elsewhere,
                "[General]\nonboardingCompleted=true\nspeechModel=base\n# from dotfiles\nmyNote=keep me\n");
       },
       Outcome::writtenThrough,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
    const QString elsewhere = dir.filePath(QStringLiteral("dotfiles/elsewhere.ini"));
    ASSERT_TRUE(writeFileAtomically(path, original));
    LogLines log;
    IniSettingsStore store(path);
    store.debugLogger = log.logger();
    store.setValue(QStringLiteral("usage"), 1);
    store.flush();
    ASSERT_TRUE(store.lastWriteError().isEmpty());
    log.taken();

    c.meanwhile(path, elsewhere);
    const bool linked = QFileInfo(path).isSymLink();
    const QFileDevice::Permissions elsewhereMode = QFileInfo(elsewhere).permissions();
    // The app's own changes since: they win over the file's.
    store.setValue(QStringLiteral("usage"), 2);
    store.setValue(QStringLiteral("playSounds"), true);
    store.remove(QStringLiteral("cleanupPrompt"));
    store.flush();
    EXPECT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
    const QStringList lines = log.taken();
    const QByteArray text = readWholeFile(path).value_or(QByteArray());
    const QSettings onDisk(path, QSettings::IniFormat);
    EXPECT_EQ(onDisk.value(QStringLiteral("usage")).toInt(), 2) << text.toStdString();
    EXPECT_EQ(onDisk.value(QStringLiteral("playSounds")).toString(), QStringLiteral("true"));
    EXPECT_FALSE(onDisk.contains(QStringLiteral("cleanupPrompt"))) << "what the app removed stays removed";
    if (!c.elsewhereText.isEmpty()) {
      EXPECT_EQ(readWholeFile(elsewhere), c.elsewhereText) << "never written";
      EXPECT_EQ(QFileInfo(elsewhere).permissions(), elsewhereMode) << "never closed";
    }
    switch (c.outcome) {
      case Outcome::merged:
      case Outcome::keptAndMerged:
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(text.contains("# my hand edit\nmyNote=keep me\n")) << text.toStdString();
        EXPECT_EQ(store.stringValue(QStringLiteral("myNote")), QStringLiteral("keep me"));
        EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("base")) << "the user's line wins";
        EXPECT_FALSE(store.contains(QStringLiteral("old"))) << "removed by hand";
        EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("was changed while Wendril ran")))
            << lines.join('\n').toStdString();
        if (c.outcome == Outcome::merged) {
          EXPECT_TRUE(
              text.startsWith("# Mine.\n[General]\nonboardingCompleted=true\nspeechModel=base\n\nplaySounds=true\n"))
              << "the blank line stays where it stood: " << text.toStdString();
          EXPECT_TRUE(store.keptCopyPath().isEmpty());
        } else {
          ASSERT_FALSE(store.keptCopyPath().isEmpty()) << lines.join('\n').toStdString();
          EXPECT_TRUE(readWholeFile(store.keptCopyPath()).value_or(QByteArray()).contains("this is no setting"))
              << "the file as edited is kept";
        }
        break;
      case Outcome::movedAside:
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << "a file of the store's own";
        EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("tiny"));
        EXPECT_EQ(onDisk.value(QStringLiteral("speechModel")).toString(), QStringLiteral("tiny"));
        ASSERT_FALSE(store.keptCopyPath().isEmpty());
        EXPECT_TRUE(QFileInfo(store.keptCopyPath()).isSymLink() || c.elsewhereText.isEmpty() || !linked)
            << "the link itself moved";
        // Every setting the app held is kept, in the store and the file.
        EXPECT_EQ(onDisk.value(QStringLiteral("onboardingCompleted")).toString(), QStringLiteral("true"));
        EXPECT_EQ(onDisk.value(QStringLiteral("old")).toInt(), 1) << text.toStdString();
        EXPECT_EQ(store.stringValue(QStringLiteral("old")), QStringLiteral("1"));
        if (c.elsewhereText.isEmpty() && !linked && QFileInfo(store.keptCopyPath()).isFile()) {
          EXPECT_EQ(readWholeFile(store.keptCopyPath()), junk) << "the junk kept aside as it was";
        }
        EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("was moved aside as it is")))
            << lines.join('\n').toStdString();
        break;
      case Outcome::writtenThrough:
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link stays";
        EXPECT_EQ(readWholeFile(elsewhere), text);
        EXPECT_TRUE(text.contains("# from dotfiles\nmyNote=keep me\n")) << text.toStdString();
        EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("base"));
        break;
    }
  }
}

// Put in the file's place while the app runs: another program's INI, readable but of no key the
// app knows, is no hand edit (merged, every setting would count as removed); the user's own file cut
// down to one setting is. Each row also on a FUSE disk that renames nothing, where one mounts.
TEST(IniSettingsStore, AnotherProgramsIniPutInTheFilesPlaceKeepsEverySettingAndAUsersOneSettingIsMerged) {
  const QByteArray original = "[General]\nonboardingCompleted=true\nspeechModel=tiny\nplaySounds=false\n";
  const QSet<QString> known{QStringLiteral("onboardingCompleted"), QStringLiteral("speechModel"),
                            QStringLiteral("playSounds"), QStringLiteral("preferredLanguage")};
  const struct {
    const char* name;
    QByteArray putInPlace;
    bool merged;
  } cases[] = {
      {"another program's settings", "[General]\ncolour=blue\nfontSize=12\n[Window]\nwidth=800\n", false},
      {"another program's one setting", "[General]\nvolume=7\n", false},
      {"the user's file cut down to one setting", "[General]\nspeechModel=base\n", true},
  };
  for (const bool fuse : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(fuse ? "on a disk that renames nothing" : "on a plain disk");
      std::optional<test::NoRenameDisk> disk;
      if (fuse) {
        disk.emplace();
        if (!disk->isMounted()) break;
      }
      QTemporaryDir plain;
      const QDir dir(fuse ? disk->path() : plain.path());
      const QString path = dir.filePath(QStringLiteral("Wendril.ini"));
      ASSERT_TRUE(writeFileAtomically(path, original));
      LogLines log;
      IniSettingsStore store(path, false, [&known](const QString& key) { return known.contains(key); });
      store.debugLogger = log.logger();
      store.setValue(QStringLiteral("preferredLanguage"), QStringLiteral("en"));
      store.flush();
      ASSERT_TRUE(store.lastWriteError().isEmpty());

      // Written elsewhere and renamed over the file, as programs save theirs; in place where nothing
      // can be renamed.
      if (fuse) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(c.putInPlace), c.putInPlace.size());
      } else {
        const QString elsewhere = dir.filePath(QStringLiteral("other.ini"));
        ASSERT_TRUE(writeFileAtomically(elsewhere, c.putInPlace));
        ASSERT_EQ(::rename(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
      }
      store.setValue(QStringLiteral("playSounds"), true);
      store.flush();
      EXPECT_TRUE(store.lastWriteError().isEmpty()) << store.lastWriteError().toStdString();
      const QString lines = log.taken().join('\n');
      const QSettings onDisk(path, QSettings::IniFormat);
      EXPECT_EQ(onDisk.value(QStringLiteral("playSounds")).toString(), QStringLiteral("true")) << lines.toStdString();
      if (c.merged) {
        EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), QStringLiteral("base"));
        EXPECT_FALSE(store.contains(QStringLiteral("onboardingCompleted"))) << "removed by hand";
        EXPECT_FALSE(onDisk.contains(QStringLiteral("preferredLanguage"))) << "removed by hand";
        EXPECT_TRUE(store.keptCopyPath().isEmpty());
        EXPECT_TRUE(lines.contains(QStringLiteral("was changed while Wendril ran"))) << lines.toStdString();
        continue;
      }
      // Every setting the app held stays, in the store and the file; the other program's file is
      // kept aside as it was.
      EXPECT_EQ(store.stringValue(QStringLiteral("onboardingCompleted")), QStringLiteral("true"));
      EXPECT_EQ(onDisk.value(QStringLiteral("onboardingCompleted")).toString(), QStringLiteral("true"));
      EXPECT_EQ(onDisk.value(QStringLiteral("speechModel")).toString(), QStringLiteral("tiny"));
      EXPECT_EQ(onDisk.value(QStringLiteral("preferredLanguage")).toString(), QStringLiteral("en"));
      EXPECT_FALSE(onDisk.contains(QStringLiteral("colour")) || onDisk.contains(QStringLiteral("volume")));
      ASSERT_FALSE(store.keptCopyPath().isEmpty()) << lines.toStdString();
      EXPECT_EQ(readWholeFile(store.keptCopyPath()), c.putInPlace);
      EXPECT_TRUE(lines.contains(QStringLiteral("was moved aside as it is"))) << lines.toStdString();
    }
  }
}

TEST(IniSettingsStore, AFullDiskKeepsTheFileAndTheChangesUntilThereIsRoom) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  const QString path = disk.filePath(QStringLiteral("Wendril/Wendril.ini"));
  LogLines log;
  IniSettingsStore store(path, true);
  store.debugLogger = log.logger();
  store.setValue(QStringLiteral("speechModel"), QStringLiteral("tiny"));
  store.flush();
  const QByteArray before = *readWholeFile(path);
  ASSERT_TRUE(disk.fill());

  for (const QString& model : {QStringLiteral("small"), QStringLiteral("large")}) {
    store.setValue(QStringLiteral("speechModel"), model);
    store.setValue(QStringLiteral("cleanupPrompt"), QString(20000, u'p'));
    store.flush();
    EXPECT_EQ(readWholeFile(path), before);
    EXPECT_FALSE(store.lastWriteError().isEmpty());
    EXPECT_EQ(store.stringValue(QStringLiteral("speechModel")), model);
  }
  EXPECT_EQ(log.taken().size(), 1) << "the same failure is logged once";

  disk.unfill();
  store.flush();
  EXPECT_TRUE(store.lastWriteError().isEmpty());
  EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("speechModel")), QStringLiteral("large"));
}

TEST(IniSettingsStore, TheFileAndItsOwnFolderAreTheOwnersAlone) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("Wendril"));
  const QString path = folder + QStringLiteral("/Wendril.ini");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("[General]\nfennowChatApiKey=left over\n");
  old.close();
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions(0x6644)));

  IniSettingsStore store(path, true);
  // Closed at once, before any change.
  EXPECT_EQ(otherBits(folder), QFileDevice::Permissions());
  EXPECT_EQ(otherBits(path), QFileDevice::Permissions());
  store.setValue(QStringLiteral("speechModel"), QStringLiteral("tiny"));
  store.flush();
  EXPECT_EQ(otherBits(path), QFileDevice::Permissions());

  // A file elsewhere: its folder is not the store's to close.
  QTemporaryDir shared;
  ASSERT_TRUE(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7755)));
  IniSettingsStore elsewhere(shared.filePath(QStringLiteral("tool.ini")));
  elsewhere.setValue(QStringLiteral("a"), 1);
  elsewhere.flush();
  EXPECT_NE(otherBits(shared.path()), QFileDevice::Permissions());
  EXPECT_EQ(otherBits(shared.filePath(QStringLiteral("tool.ini"))), QFileDevice::Permissions());
}

TEST(IniSettingsStore, TheDefaultFileIsWhereQSettingsKeepsTheAppsSettings) {
  const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Wendril"),
                           QStringLiteral("Wendril"));
  EXPECT_EQ(IniSettingsStore::defaultPath(), settings.fileName());
}

}  // namespace
