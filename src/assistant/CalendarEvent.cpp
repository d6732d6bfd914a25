/*
 * Writes a calendar event as a JSON object and reads it back, all or nothing: one bad attendee or
 * one optional key of the wrong kind discards the whole event. The required keys are checked
 * together before they are converted, because Qt's conversions turn a wrong kind into a default
 * without complaint. The optional keys go through readOptional(), which tells an absent key from a
 * malformed one.
 */
#include "assistant/CalendarEvent.h"

#include <QJsonArray>
#include <cmath>

#include "core/Json.h"

namespace wendril {

namespace {

// An absent or null key is no value; a key of another kind fails the whole event.
template <typename T, typename Read>
bool readOptional(const QJsonObject& object, const char* key, std::optional<T>& field, Read read) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return true;
  std::optional<T> decoded = read(value);
  if (!decoded) return false;
  field = std::move(decoded);
  return true;
}

std::optional<QString> readString(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

QJsonObject CalendarEvent::toJson() const {
  QJsonArray attendeeList;
  for (const CalendarAttendee& attendee : attendees) attendeeList.append(attendee.toJson());
  QJsonObject object{{QStringLiteral("id"), id},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("startTime"), startTime},
                     {QStringLiteral("isAllDay"), isAllDay},
                     {QStringLiteral("attendees"), attendeeList},
                     {QStringLiteral("attendeeCount"), attendeeCount}};
  // An empty optional leaves its key out, which readOptional() takes as no value, so an event
  // without dates comes back without dates.
  if (startDate) object.insert(QStringLiteral("startDate"), json::encodeDate(*startDate));
  if (endDate) object.insert(QStringLiteral("endDate"), json::encodeDate(*endDate));
  if (organizer) object.insert(QStringLiteral("organizer"), *organizer);
  if (meetLink) object.insert(QStringLiteral("meetLink"), *meetLink);
  return object;
}

std::optional<CalendarEvent> CalendarEvent::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue id = object.value(QStringLiteral("id"));
  const QJsonValue title = object.value(QStringLiteral("title"));
  const QJsonValue startTime = object.value(QStringLiteral("startTime"));
  const QJsonValue isAllDay = object.value(QStringLiteral("isAllDay"));
  const QJsonValue attendees = object.value(QStringLiteral("attendees"));
  const QJsonValue count = object.value(QStringLiteral("attendeeCount"));
  // JSON numbers arrive as doubles, so the count must equal its own truncation: 3.0 passes and 3.5
  // is refused. Without this test toInteger() would turn 3.5 into 0.
  if (!id.isString() || !title.isString() || !startTime.isString() || !isAllDay.isBool() || !attendees.isArray() ||
      !count.isDouble() || std::trunc(count.toDouble()) != count.toDouble()) {
    return std::nullopt;
  }
  CalendarEvent event;
  event.id = id.toString();
  event.title = title.toString();
  event.startTime = startTime.toString();
  event.isAllDay = isAllDay.toBool();
  // The count is kept as it was read; it is not compared with the length of the attendee list.
  event.attendeeCount = count.toInteger();
  for (const QJsonValue& entry : attendees.toArray()) {
    std::optional<CalendarAttendee> attendee = CalendarAttendee::fromJson(entry);
    if (!attendee) return std::nullopt;
    event.attendees.append(std::move(*attendee));
  }
  const auto readDate = [](const QJsonValue& date) { return json::decodeDate(date); };
  // The chain stops at the first malformed key, and the partly filled event is dropped with it.
  if (!readOptional(object, "startDate", event.startDate, readDate) ||
      !readOptional(object, "endDate", event.endDate, readDate) ||
      !readOptional(object, "organizer", event.organizer, readString) ||
      !readOptional(object, "meetLink", event.meetLink, readString)) {
    return std::nullopt;
  }
  return event;
}

}  // namespace wendril
