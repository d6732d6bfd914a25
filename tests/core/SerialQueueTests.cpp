#include <gtest/gtest.h>

#include <QFuture>
#include <atomic>
#include <vector>

#include "core/SerialQueue.h"

using namespace wendril;

TEST(SerialQueue, RunsTasksInOrderOnOneThread) {
  std::vector<int> order;
  std::thread::id first;
  std::atomic<bool> sameThread{true};
  {
    SerialQueue queue(QStringLiteral("Wendril.Test"));
    for (int i = 0; i < 100; ++i) {
      queue.async([&, i] {
        if (i == 0)
          first = std::this_thread::get_id();
        else if (std::this_thread::get_id() != first)
          sameThread = false;
        order.push_back(i);
      });
    }
  }  // destruction drains the queue
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(sameThread);
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsInline) {
  SerialQueue queue(QStringLiteral("Wendril.Test"));
  int value = 0;
  queue.sync([&] { queue.sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SubmitCarriesTheResult) {
  SerialQueue queue(QStringLiteral("Wendril.Test"));
  QFuture<int> future = queue.submit([] { return 41 + 1; });
  EXPECT_EQ(future.result(), 42);
}
