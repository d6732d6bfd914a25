#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/FileIO.h"
#include "platform/linux/TriedModelFiles.h"

namespace wendril {
namespace {

// Records a start cannot use count as empty, and the first load that works replaces them; none
// of them may hold up the start (a FIFO would block a read forever).
TEST(TriedModelFiles, ARecordThatCannotBeReadCountsAsEmpty) {
  QTemporaryDir folder;
  const QString model = folder.filePath("model.onnx");
  ASSERT_TRUE(writeFileAtomically(model, "weights"));
  const QList<TriedModelFiles::Fingerprint> files = TriedModelFiles::fingerprints({model, folder.filePath("none")});
  ASSERT_EQ(files.size(), 1) << "a path that names no file is left out";

  const struct {
    const char* name;
    std::function<bool(const QString&)> make;
    bool replaced;
  } cases[] = {
      {"missing", [](const QString&) { return true; }, true},
      {"not JSON", [](const QString& path) { return writeFileAtomically(path, "{ not json"); }, true},
      {"entries of the wrong types",
       [&](const QString& path) {
         return writeFileAtomically(
             path, QStringLiteral(R"({"files":[{"path":"%1","size":"7","modified":null}]})").arg(model).toUtf8());
       },
       true},
      {"a FIFO", [](const QString& path) { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, true},
      {"a folder", [](const QString& path) { return QDir().mkpath(path + "/inside"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString record = folder.filePath(QStringLiteral("%1.json").arg(c.name));
    ASSERT_TRUE(c.make(record));
    TriedModelFiles tried(record);
    EXPECT_FALSE(tried.allKnown(files));
    EXPECT_EQ(tried.remember(files).isEmpty(), c.replaced);
    EXPECT_TRUE(tried.allKnown(files)) << "what loaded is known for the rest of the run";
    EXPECT_EQ(TriedModelFiles(record).allKnown(files), c.replaced);
  }
}

}  // namespace
}  // namespace wendril
