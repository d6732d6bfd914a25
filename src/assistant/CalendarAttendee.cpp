/*
 * Converts one attendee to a two-key JSON object and back; reading is strict, so a value of the
 * wrong kind yields no attendee instead of one filled with defaults.
 */
#include "assistant/CalendarAttendee.h"

namespace wendril {

QJsonObject CalendarAttendee::toJson() const {
  return {{QStringLiteral("name"), name}, {QStringLiteral("declined"), declined}};
}

std::optional<CalendarAttendee> CalendarAttendee::fromJson(const QJsonValue& value) {
  const QJsonObject object = value.toObject();
  const QJsonValue name = object.value(QStringLiteral("name"));
  const QJsonValue declined = object.value(QStringLiteral("declined"));
  if (!value.isObject() || !name.isString() || !declined.isBool()) return std::nullopt;
  return CalendarAttendee{name.toString(), declined.toBool()};
}

}  // namespace wendril
