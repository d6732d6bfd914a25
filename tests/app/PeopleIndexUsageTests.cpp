/*
 * Posts to the shared index notifications and checks which posts the coordinator's usage
 * statistics count as a peoplePage event.
 */
#include <gtest/gtest.h>

#include "CoordinatorRig.h"
#include "app/UsageStatsStore.h"
#include "assistant/IndexEntryNotifications.h"
#include "assistant/IndexKind.h"

namespace wendril {
namespace {

TEST(PeopleIndexUsageTest, EachPeopleIndexEntryWrittenIsOneUsageEvent) {
  test::CoordinatorRig rig;
  AppState& state = rig.make();
  IndexEntryNotifications& notifications = IndexEntryNotifications::shared();

  // Neither an empty post nor the plain string "people" counts; the payload has to hold
  // IndexKind::people.
  notifications.post();
  notifications.post(QStringLiteral("people"));
  EXPECT_FALSE(state.usageStats->events().contains("peoplePage"));

  notifications.post(QVariant::fromValue(IndexKind::people));
  notifications.post(QVariant::fromValue(IndexKind::people));
  EXPECT_EQ(state.usageStats->events().value("peoplePage").size(), 2);

  // Nothing is recorded once the coordinator is gone.
  rig.state.reset();
  // `state` dangles after the reset, so nothing may be read through it here.
  notifications.post(QVariant::fromValue(IndexKind::people));
}

}  // namespace
}  // namespace wendril
