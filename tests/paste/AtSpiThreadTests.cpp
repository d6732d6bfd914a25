// The accessibility thread's own promises, with a fake tree on it: work runs there in order,
// answers come back on the main thread, and a job that hangs costs its callers their time
// limits and nothing more.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/MainThread.h"
#include "platform/linux/AtSpiThread.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"
#include "support/FakeAccessibility.h"
#include "support/FakeScheduler.h"

namespace wendril {
namespace {

using test::FakeAccessibility;

class AtSpiThreadTest : public ::testing::Test {
 protected:
  AtSpiThread::Factory fakeTree() {
    return [this] {
      auto fake = std::make_unique<FakeAccessibility>();
      fake->applications[42] = test::makeElement(QStringLiteral("editor"), QStringLiteral("AXApplication"));
      onThread = fake.get();
      return AtSpiThread::Confined{std::move(fake), [this] { ++turns; }};
    };
  }

  test::FakeScheduler limits;
  FakeAccessibility* onThread = nullptr;
  std::atomic<int> turns{0};
  std::shared_ptr<bool> requester = std::make_shared<bool>(true);
};

TEST_F(AtSpiThreadTest, JobsRunInOrderOnTheThreadAndAnswerOnTheMainThread) {
  AtSpiThread thread(fakeTree(), limits);
  std::vector<int> answers;
  std::vector<std::thread::id> jobThreads;
  for (int i = 0; i < 5; ++i) {
    thread.run<int>(
        requester, 10,
        [i, &jobThreads](Accessibility& ax) {
          jobThreads.push_back(std::this_thread::get_id());
          return ax.applicationElement(42) ? i : -1;
        },
        [&answers](std::optional<int> answer) {
          EXPECT_TRUE(isMainThread());
          answers.push_back(answer.value_or(-2));
        });
  }
  ASSERT_TRUE(test::spinUntil([&] { return answers.size() == 5; }));
  EXPECT_EQ(answers, (std::vector<int>{0, 1, 2, 3, 4}));
  for (const std::thread::id id : jobThreads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_GT(turns, 0) << "the thread's own work runs between jobs";
}

TEST_F(AtSpiThreadTest, AHungJobCostsItsCallersTheirTimeLimitsAndTheMainThreadNothing) {
  AtSpiThread thread(fakeTree(), limits);
  std::promise<void> entered;
  std::promise<void> unblock;
  std::shared_future<void> blocked = unblock.get_future().share();
  std::vector<std::optional<int>> answers;
  bool secondRan = false;
  thread.run<int>(
      requester, 0.5,
      [&entered, blocked](Accessibility&) {
        entered.set_value();
        blocked.wait();  // an application that does not answer
        return 1;
      },
      [&](std::optional<int> answer) { answers.push_back(answer); });
  thread.run<int>(
      requester, 0.5,
      [&secondRan](Accessibility&) {
        secondRan = true;
        return 2;
      },
      [&](std::optional<int> answer) { answers.push_back(answer); });

  // The limits fall due once the first job hangs: a thread that took nothing by then skips the
  // first job and may start the second before its limit, as a caller still waiting is owed.
  entered.get_future().wait();
  limits.advance(0.5);
  EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt, std::nullopt}));

  unblock.set_value();
  thread.waitUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(answers.size(), 2u) << "late answers are dropped";
  EXPECT_FALSE(secondRan) << "a job whose caller stopped waiting is skipped";
}

TEST_F(AtSpiThreadTest, NothingRunsOrAnswersForARequesterThatIsGone) {
  AtSpiThread thread(fakeTree(), limits);
  std::promise<void> unblock;
  std::shared_future<void> blocked = unblock.get_future().share();
  thread.post([blocked](Accessibility&) { blocked.wait(); });
  bool ran = false;
  bool answered = false;
  thread.run<int>(
      requester, 10,
      [&ran](Accessibility&) {
        ran = true;
        return 1;
      },
      [&answered](std::optional<int>) { answered = true; });
  requester.reset();
  unblock.set_value();
  thread.waitUntilIdle();
  limits.runAll();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(answered);
}

TEST_F(AtSpiThreadTest, ObservationsAreMadeAndEndedOnTheThread) {
  AtSpiThread thread(fakeTree(), limits);
  std::vector<QString> seen;
  auto observation = thread.observe<QString>(
      requester, 42,
      [](Accessibility& ax, const AXElement& element, AccessibilityNotification) {
        return ax.role(element).value_or(QStringLiteral("none"));
      },
      [&seen](QString role) { seen.push_back(role); });
  const auto field = test::makeElement(QStringLiteral("field"), QStringLiteral("AXTextField"));
  auto notify = [&] {
    thread.post([field](Accessibility& ax) {
      static_cast<FakeAccessibility&>(ax).notify(42, field, AccessibilityNotification::focusedUIElementChanged);
    });
  };
  notify();
  ASSERT_TRUE(test::spinUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen[0], QStringLiteral("AXTextField"));

  observation.reset();
  notify();
  thread.waitUntilIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.size(), 1u);
  const std::vector<qint32> observed = test::askAccessibility<std::vector<qint32>>(thread, [](Accessibility& ax) {
                                         return static_cast<FakeAccessibility&>(ax).observedProcesses();
                                       }).value_or(std::vector<qint32>{-1});
  EXPECT_TRUE(observed.empty()) << "the observer itself went on the thread";
}

// A job or an observer's evaluation stuck in an application outlives the worker's stop limit;
// once it ends, what it hands back must reach nothing the worker's owner freed (the sanitizers
// of the test build see any such access).
TEST_F(AtSpiThreadTest, WorkLeftBehindAtStopReachesNothingItsOwnerFreed) {
  const auto field = test::makeElement(QStringLiteral("field"), QStringLiteral("AXTextField"));
  for (const bool observer : {false, true}) {
    SCOPED_TRACE(observer ? "an observer's evaluation" : "a job");
    std::promise<void> entered;
    std::promise<void> unblock;
    std::shared_future<void> blocked = unblock.get_future().share();
    // Set when the thread lets go of what it built: by then everything it ran has ended.
    std::promise<void> threadEnded;
    auto factory = [&, make = fakeTree()] {
      AtSpiThread::Confined confined = make();
      auto ended = std::shared_ptr<void>(nullptr, [&threadEnded](void*) { threadEnded.set_value(); });
      confined.afterEachTurn = [ended, turn = confined.afterEachTurn] { turn(); };
      return confined;
    };
    auto thread = std::make_unique<AtSpiThread>(factory, limits);
    thread->stopTimeoutMs = 200;
    bool answered = false;
    auto hang = [&entered, blocked] {
      entered.set_value();
      blocked.wait();  // an application that does not answer
    };
    std::shared_ptr<void> observation;
    if (observer) {
      observation = thread->observe<int>(
          requester, 42,
          [hang](Accessibility&, const AXElement&, AccessibilityNotification) {
            hang();
            return 1;
          },
          [&answered](int) { answered = true; });
      thread->post([field](Accessibility& ax) {
        static_cast<FakeAccessibility&>(ax).notify(42, field, AccessibilityNotification::focusedUIElementChanged);
      });
    } else {
      thread->run<int>(
          requester, 10,
          [hang](Accessibility&) {
            hang();
            return 1;
          },
          [&answered](std::optional<int>) { answered = true; });
    }
    entered.get_future().wait();
    observation.reset();
    thread.reset();  // gives up after its stop limit and frees the worker

    unblock.set_value();
    threadEnded.get_future().wait();
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered) << "the late answer is dropped";
  }
}

}  // namespace
}  // namespace wendril
