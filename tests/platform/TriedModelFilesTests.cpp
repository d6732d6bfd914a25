#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/FileIO.h"
#include "platform/linux/TriedModelFiles.h"

namespace wendril {
namespace {

// Records a start cannot use count as empty, and the first load that works writes a record of its
// own in their place; none of them may hold up the start (a FIFO would block a read forever), and
// what stood there is moved aside as it is, a link as the link, so a file it points at is never
// written through.
TEST(TriedModelFiles, ARecordThatCannotBeReadCountsAsEmptyAndIsSetAsideAsItIs) {
  QTemporaryDir folder;
  const QString model = folder.filePath("model.onnx");
  ASSERT_TRUE(writeFileAtomically(model, "weights"));
  const QList<TriedModelFiles::Fingerprint> files = TriedModelFiles::fingerprints({model, folder.filePath("none")});
  ASSERT_EQ(files.size(), 1) << "a path that names no file is left out";
  const QString notesFile = folder.filePath("notes.txt");
  const QByteArray notesText = "Things to buy\n- milk\n- a new microphone\n";
  const QString soundRecord = folder.filePath("dotfiles-record.json");

  enum class Aside { none, file, link };
  const struct {
    const char* name;
    std::function<bool(const QString&)> make;
    Aside aside;
  } cases[] = {
      {"missing", [](const QString&) { return true; }, Aside::none},
      {"not JSON", [](const QString& path) { return writeFileAtomically(path, "{ not json"); }, Aside::file},
      {"entries of the wrong types",
       [&](const QString& path) {
         return writeFileAtomically(
             path, QStringLiteral(R"({"files":[{"path":"%1","size":"7","modified":null}]})").arg(model).toUtf8());
       },
       Aside::none},
      {"a FIFO", [](const QString& path) { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
       Aside::file},
      {"a folder", [](const QString& path) { return QDir().mkpath(path + "/inside"); }, Aside::file},
      {"a link to /dev/zero", [](const QString& path) { return QFile::link("/dev/zero", path); }, Aside::link},
      {"a link to a notes file",
       [&](const QString& path) { return writeFileAtomically(notesFile, notesText) && QFile::link(notesFile, path); },
       Aside::link},
      {"a link to a record",
       [&](const QString& path) {
         return writeFileAtomically(soundRecord, R"({"files":[]})") && QFile::link(soundRecord, path);
       },
       Aside::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString stem = QString::fromLatin1(c.name).replace(u'/', u'_');
    const QString record = folder.filePath(stem + QStringLiteral(".json"));
    ASSERT_TRUE(c.make(record));
    TriedModelFiles tried(record);
    EXPECT_FALSE(tried.allKnown(files));
    EXPECT_EQ(tried.remember(files), QString());
    EXPECT_TRUE(tried.allKnown(files)) << "what loaded is known for the rest of the run";
    EXPECT_TRUE(TriedModelFiles(record).allKnown(files));

    const QStringList kept =
        QDir(folder.path()).entryList({stem + QStringLiteral(".damaged-*")}, QDir::AllEntries | QDir::System);
    const QStringList notes = tried.takeNotes();
    if (c.aside == Aside::none) {
      EXPECT_TRUE(kept.isEmpty());
      EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
    } else {
      ASSERT_EQ(kept.size(), 1);
      EXPECT_EQ(QFileInfo(folder.filePath(kept[0])).isSymLink(), c.aside == Aside::link) << "moved as it is";
      ASSERT_EQ(notes.size(), 1);
      EXPECT_TRUE(notes[0].contains(kept[0])) << notes[0].toStdString();
      EXPECT_FALSE(QFileInfo(record).isSymLink()) << "a record of its own takes its place";
    }
    EXPECT_TRUE(tried.takeNotes().isEmpty()) << "each note is given once";
  }
  EXPECT_EQ(readWholeFile(notesFile), notesText) << "the linked notes are never written through";
  EXPECT_TRUE(readWholeFile(soundRecord)->contains("model.onnx")) << "a linked record is kept up to date";
}

// After the record was written, it is replaced by a link to the user's notes, or rewritten by
// another program: the next write moves the link aside as it is (the notes untouched), or reads the
// other program's record again first, so that what it holds is kept.
TEST(TriedModelFiles, WhatIsPutInTheRecordsPlaceWhileItRunsIsReadAgainOrMovedAside) {
  QTemporaryDir folder;
  const QString first = folder.filePath("first.onnx");
  const QString second = folder.filePath("second.onnx");
  const QString third = folder.filePath("third.onnx");
  for (const QString& model : {first, second, third}) ASSERT_TRUE(writeFileAtomically(model, "weights"));
  const QByteArray notes = "Things to buy\n- milk\n";
  const QString notesFile = folder.filePath("notes.txt");
  ASSERT_TRUE(writeFileAtomically(notesFile, notes));
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link to notes" : "rewritten by another program");
    const QString record = folder.filePath(link ? "linked.json" : "rewritten.json");
    TriedModelFiles tried(record);
    ASSERT_EQ(tried.remember(TriedModelFiles::fingerprints({first})), QString());
    ASSERT_TRUE(QFile::remove(record));
    if (link) {
      ASSERT_TRUE(QFile::link(notesFile, record));
    } else {
      const TriedModelFiles::Fingerprint other = TriedModelFiles::fingerprints({third}).front();
      ASSERT_TRUE(writeFileAtomically(record, QStringLiteral(R"({"files":[{"path":"%1","size":%2,"modified":%3}]})")
                                                  .arg(other.path)
                                                  .arg(other.size)
                                                  .arg(other.modifiedMs)
                                                  .toUtf8()));
    }
    EXPECT_EQ(tried.remember(TriedModelFiles::fingerprints({second})), QString());
    EXPECT_EQ(readWholeFile(notesFile), notes);
    EXPECT_FALSE(QFileInfo(record).isSymLink());
    TriedModelFiles again(record);
    EXPECT_TRUE(again.allKnown(TriedModelFiles::fingerprints({first, second})));
    EXPECT_EQ(again.allKnown(TriedModelFiles::fingerprints({third})), !link) << "the other program's record is kept";
    const QStringList notesTaken = tried.takeNotes();
    EXPECT_EQ(notesTaken.size(), link ? 1 : 0) << notesTaken.join('\n').toStdString();
  }
}

}  // namespace
}  // namespace wendril
