#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <future>

#include "core/BackgroundFileWriter.h"
#include "core/FileIO.h"

using namespace wendril;

namespace {

// Holds the writer's thread inside a task until released, so writes can be queued behind it.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  BackgroundFileWriter::Work work() {
    return [this] {
      entered.set_value();
      release.get_future().wait();
      return QString();
    };
  }
};

}  // namespace

TEST(BackgroundFileWriter, TheNewestQueuedStateOfAFileWinsAndEveryAskerHearsTheOutcome) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("store.json"));
  QObject context;
  std::atomic<int> encoded{0};
  std::vector<QString> outcomes;
  {
    BackgroundFileWriter writer(QStringLiteral("test.writer"));
    Gate gate;
    writer.submit(QStringLiteral("gate"), gate.work());
    gate.entered.get_future().wait();
    for (const char* content : {"1", "2", "3"}) {
      writer.write(
          path,
          [&encoded, content]() -> std::optional<QByteArray> {
            ++encoded;
            return QByteArray(content);
          },
          &context, [&outcomes](const QString& error) { outcomes.push_back(error); });
    }
    EXPECT_FALSE(writer.isIdle());
    gate.release.set_value();
    writer.waitUntilIdle();
    EXPECT_TRUE(writer.isIdle());
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(encoded.load(), 1);
  EXPECT_EQ(readWholeFile(path), QByteArray("3"));
  EXPECT_EQ(outcomes, (std::vector<QString>{{}, {}, {}}));
}

TEST(BackgroundFileWriter, FailuresAreReportedAndKeepTheOldFileAndOutcomesNeedTheirContext) {
  QTemporaryDir dir;
  const QString blocker = dir.filePath(QStringLiteral("blocker"));
  ASSERT_TRUE(writeFileAtomically(blocker, "x"));
  BackgroundFileWriter writer(QStringLiteral("test.writer"));
  QString failure;
  QObject context;
  writer.write(
      blocker + QStringLiteral("/child.json"), [] { return std::optional<QByteArray>("y"); }, &context,
      [&failure](const QString& error) { failure = error; });
  bool calledAfterContextWent = false;
  {
    QObject gone;
    writer.write(
        dir.filePath(QStringLiteral("other.json")), [] { return std::optional<QByteArray>("z"); }, &gone,
        [&calledAfterContextWent](const QString&) { calledAfterContextWent = true; });
    writer.waitUntilIdle();
  }
  // Nothing to write is no failure.
  bool nothingFailed = true;
  writer.write(
      dir.filePath(QStringLiteral("never.json")), [] { return std::optional<QByteArray>(); }, &context,
      [&nothingFailed](const QString& error) { nothingFailed = error.isEmpty(); });
  writer.waitUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_FALSE(failure.isEmpty());
  EXPECT_FALSE(calledAfterContextWent);
  EXPECT_TRUE(nothingFailed);
  EXPECT_EQ(readWholeFile(blocker), QByteArray("x"));
  EXPECT_EQ(readWholeFile(dir.filePath(QStringLiteral("other.json"))), QByteArray("z"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("never.json"))));
}

TEST(BackgroundFileWriter, DestructionFinishesEveryQueuedWrite) {
  QTemporaryDir dir;
  Gate gate;
  {
    BackgroundFileWriter writer(QStringLiteral("test.writer"));
    writer.submit(QStringLiteral("gate"), gate.work());
    gate.entered.get_future().wait();
    for (int i = 0; i < 5; ++i) {
      writer.write(dir.filePath(QStringLiteral("%1.json").arg(i)),
                   [i] { return std::optional<QByteArray>(QByteArray::number(i)); });
    }
    gate.release.set_value();
  }
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(readWholeFile(dir.filePath(QStringLiteral("%1.json").arg(i))), QByteArray::number(i));
}
