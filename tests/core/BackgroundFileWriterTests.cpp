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

// A refused write is tried again after 5 s, 10 s, 30 s, then each minute (on the writers' clock,
// moved on by the test): refused for 20 s, it lands at the third try after, 45 s in, with no newer
// write asked for. A newer write of its key replaces it: the older state is never tried again.
TEST(BackgroundFileWriter, ARefusedWriteIsTriedAgainAfterGrowingDelaysButNeverOverANewerOne) {
  BackgroundFileWriter::setRetryDelaysForTesting(BackgroundFileWriter::defaultRetryDelays);
  struct Reset {
    ~Reset() { BackgroundFileWriter::setRetryIntervalForTesting(std::chrono::hours(1)); }
  } reset;
  std::atomic<bool> refused{true};
  std::atomic<int> tries{0};
  BackgroundFileWriter writer(QStringLiteral("test.writer"));
  writer.submit(QStringLiteral("store"), [&] {
    ++tries;
    return refused ? QStringLiteral("refused") : QString();
  });
  writer.waitUntilIdle();
  ASSERT_EQ(tries.load(), 1);
  // Each step moves the clock on by its seconds; the tries made by then. A step ends at least 2 s
  // clear of a try's time, for the real time the test itself takes.
  const struct {
    int seconds;
    int tries;
    bool lift;
  } steps[] = {{3, 1, false}, {2, 2, false},  {8, 2, false}, {2, 3, false},
               {5, 3, true},  {23, 3, false}, {2, 4, false}, {600, 4, false}};
  int at = 0;
  for (const auto& step : steps) {
    at += step.seconds;
    SCOPED_TRACE(at);
    if (step.lift) refused = false;
    BackgroundFileWriter::advanceClockForTesting(std::chrono::seconds(step.seconds));
    EXPECT_EQ(tries.load(), step.tries);
  }

  std::atomic<int> olderTries{0};
  refused = true;
  writer.submit(QStringLiteral("store"), [&] {
    ++olderTries;
    return refused ? QStringLiteral("refused") : QString();
  });
  writer.waitUntilIdle();
  refused = false;
  std::atomic<int> newerTries{0};
  writer.submit(QStringLiteral("store"), [&] {
    ++newerTries;
    return QString();
  });
  writer.waitUntilIdle();
  BackgroundFileWriter::advanceClockForTesting(std::chrono::minutes(10));
  EXPECT_EQ(olderTries.load(), 1) << "replaced by the newer write";
  EXPECT_EQ(newerTries.load(), 1);
}
