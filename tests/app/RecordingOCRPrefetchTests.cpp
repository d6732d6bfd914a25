/*
 * Checks that a RecordingOCRPrefetch holds at most one capture and hands its result out once. The
 * fixture passes it a fake capture coroutine that notes the words asked for and then waits on a
 * promise, which finishCapture resolves by index in start order. A manual clock supplies the
 * elapsed time, so nothing here depends on real time.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QPromise>
#include <memory>
#include <vector>

#include "app/RecordingOCRPrefetch.h"
#include "support/Await.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

using test::awaitTask;

// Captures that finish when the test says, each with its own window text.
class PrefetchTest : public ::testing::Test {
 protected:
  PrefetchTest()
      : prefetch(
            [this](std::optional<QStringList> words) -> QCoro::Task<std::optional<OCRContext>> {
              askedWords.push_back(words);
              // The coroutine and the pending list share ownership, so a test can still finish a
              // capture that was replaced or cancelled.
              auto promise = std::make_shared<QPromise<std::optional<OCRContext>>>();
              promise->start();
              pending.push_back(promise);
              co_return co_await promise->future();
            },
            &clock) {}

  void finishCapture(std::size_t index, std::optional<QString> text) {
    // Each finish moves the clock by 0.25, so a single started capture reports exactly that as
    // elapsed.
    clock.advance(0.25);
    pending[index]->addResult(text ? std::optional(OCRContext{*text}) : std::nullopt);
    pending[index]->finish();
  }

  test::ManualClock clock;
  std::vector<std::optional<QStringList>> askedWords;
  std::vector<std::shared_ptr<QPromise<std::optional<OCRContext>>>> pending;
  // Declared last, so it is built after the clock and lists it uses and destroyed before them.
  RecordingOCRPrefetch prefetch;
};

TEST_F(PrefetchTest, ResultWithoutACaptureIsNothing) { EXPECT_FALSE(awaitTask(prefetch.result()).has_value()); }

TEST_F(PrefetchTest, ResultIsTakenOnceWithTheCaptureTime) {
  prefetch.start(QStringList{"Wendril"});
  ASSERT_EQ(askedWords.size(), 1u);
  EXPECT_EQ(askedWords[0], QStringList{"Wendril"});
  auto waiting = prefetch.result();
  finishCapture(0, QStringLiteral("window text"));
  const auto first = awaitTask(waiting);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->context, OCRContext{"window text"});
  EXPECT_DOUBLE_EQ(first->elapsed, 0.25);
  EXPECT_FALSE(prefetch.hasTask());
  EXPECT_FALSE(awaitTask(prefetch.result()).has_value());
}

TEST_F(PrefetchTest, NoContextStillCarriesTheElapsedTime) {
  prefetch.start(std::nullopt);
  finishCapture(0, std::nullopt);
  const auto result = awaitTask(prefetch.result());
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->context.has_value());
  EXPECT_DOUBLE_EQ(result->elapsed, 0.25);
}

TEST_F(PrefetchTest, ANewStartReplacesTheRunningCapture) {
  prefetch.start(std::nullopt);
  prefetch.start(std::nullopt);
  ASSERT_EQ(pending.size(), 2u);
  // The replaced capture finishes first, so its "old" would win if the prefetch still listened to
  // it.
  finishCapture(0, QStringLiteral("old"));
  finishCapture(1, QStringLiteral("new"));
  const auto result = awaitTask(prefetch.result());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->context, OCRContext{"new"});
}

TEST_F(PrefetchTest, CancelDropsTheCapture) {
  prefetch.start(std::nullopt);
  prefetch.cancel();
  EXPECT_FALSE(prefetch.hasTask());
  finishCapture(0, QStringLiteral("unheard"));
  EXPECT_FALSE(awaitTask(prefetch.result()).has_value());
}

}  // namespace
}  // namespace wendril
