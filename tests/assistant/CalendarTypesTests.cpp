/*
 * Checks how calendar events and index kinds are read from JSON, how events are written back, and
 * which notifications a people index observer counts. The event tests start from one small valid
 * event, add to it or break one thing in it, and look at the decoded value or its encoding.
 * Decoding is all or nothing: a missing required key or a value of the wrong kind gives an empty
 * optional, while an unknown key is dropped.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "assistant/CalendarEvent.h"
#include "assistant/IndexKind.h"
#include "assistant/PeopleIndexEntryObserver.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

// Text that does not parse gives an empty object and no error, so a slip in a test's JSON shows up
// later as a failed decode.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// Has the required keys and one unknown key, "extra", which decoding has to ignore.
const char* const minimalEvent = R"({"id":"e1","title":"Standup","startTime":"09:30","isAllDay":false,
  "attendees":[{"name":"Ana","declined":false},{"name":"Bo","declined":true}],"attendeeCount":2,"extra":"ignored"})";

TEST(CalendarTypesTest, EventWithoutOptionalKeysDecodesAndEncodesWithoutThem) {
  const std::optional<CalendarEvent> event = CalendarEvent::fromJson(object(minimalEvent));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->title, "Standup");
  EXPECT_EQ(event->attendees, (QList<CalendarAttendee>{{"Ana", false}, {"Bo", true}}));
  EXPECT_FALSE(event->startDate || event->endDate || event->organizer || event->meetLink);
  const QJsonObject encoded = event->toJson();
  // QJsonObject returns its keys sorted, so the expected list is sorted too.
  EXPECT_EQ(encoded.keys(), (QStringList{"attendeeCount", "attendees", "id", "isAllDay", "startTime", "title"}));
  EXPECT_EQ(CalendarEvent::fromJson(encoded), event);
}

TEST(CalendarTypesTest, EventWithEveryFieldRoundTrips) {
  QJsonObject full = object(minimalEvent);
  // The half second shows that a fraction survives the round trip.
  full.insert("startDate", 800000000.5);
  full.insert("endDate", 800003600.0);
  full.insert("organizer", "Ana");
  full.insert("meetLink", "https://meet.example/abc");
  const std::optional<CalendarEvent> event = CalendarEvent::fromJson(full);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->organizer, "Ana");
  ASSERT_TRUE(event->startDate.has_value());
  // Decoding dropped this key, so it has to leave the input before the two are compared.
  full.remove("extra");
  EXPECT_EQ(event->toJson(), full);
}

TEST(CalendarTypesTest, EventFailsToDecodeWithoutARequiredKeyOrWithAValueOfAnotherKind) {
  // Each entry spoils a fresh copy of the valid event in one way, so a failed decode points to
  // that one change.
  const QList<std::pair<const char*, std::function<void(QJsonObject&)>>> breakages{
      {"no attendeeCount", [](QJsonObject& o) { o.remove("attendeeCount"); }},
      {"no id", [](QJsonObject& o) { o.remove("id"); }},
      {"fractional attendeeCount", [](QJsonObject& o) { o.insert("attendeeCount", 1.5); }},
      {"isAllDay as text", [](QJsonObject& o) { o.insert("isAllDay", "false"); }},
      {"attendee without declined",
       [](QJsonObject& o) { o.insert("attendees", object(R"({"a":[{"name":"x"}]})")["a"]); }},
      {"startDate as text", [](QJsonObject& o) { o.insert("startDate", "2026-12-14"); }},
      {"organizer as number", [](QJsonObject& o) { o.insert("organizer", 7); }},
  };
  for (const auto& [name, breakIt] : breakages) {
    QJsonObject broken = object(minimalEvent);
    breakIt(broken);
    EXPECT_FALSE(CalendarEvent::fromJson(broken).has_value()) << name;
  }
}

TEST(CalendarTypesTest, AttendeesDifferWhenDeclinedDiffers) {
  EXPECT_NE((CalendarAttendee{"Ana", false}), (CalendarAttendee{"Ana", true}));
  EXPECT_EQ((CalendarAttendee{"Ana", true}), (CalendarAttendee{"Ana", true}));
}

TEST(CalendarTypesTest, IndexKindDecodesOnlyItsExactRawValue) {
  EXPECT_EQ(indexKindFromJson(QJsonValue("people")), IndexKind::people);
  for (const QJsonValue& other : {QJsonValue("People"), QJsonValue("PEOPLE"), QJsonValue(), QJsonValue(1)}) {
    EXPECT_FALSE(indexKindFromJson(other).has_value());
  }
}

TEST(CalendarTypesTest, ObserverCountsOnlyNotificationsCarryingAnIndexKind) {
  IndexEntryNotifications& notifications = IndexEntryNotifications::shared();
  int recorded = 0;
  {
    // Counts while it lives. The inner scope destroys it, so the post after the scope leaves the
    // count at 1.
    PeopleIndexEntryObserver observer([&] { ++recorded; });
    // Of the four posts one carries an IndexKind. An empty post, the text "people" and the number
    // 0 are not counted.
    notifications.post(QVariant::fromValue(IndexKind::people));
    notifications.post();
    notifications.post(QStringLiteral("people"));
    notifications.post(0);
    EXPECT_EQ(recorded, 1);
  }
  notifications.post(QVariant::fromValue(IndexKind::people));
  EXPECT_EQ(recorded, 1);
}

}  // namespace
}  // namespace wendril
