#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace wendril {

// One invitee of a calendar event.
struct CalendarAttendee {
  QString name;
  bool declined = false;

  QJsonObject toJson() const;
  // Nothing when a key is missing or holds another kind of value.
  static std::optional<CalendarAttendee> fromJson(const QJsonValue& value);

  bool operator==(const CalendarAttendee&) const = default;
};

}  // namespace wendril
