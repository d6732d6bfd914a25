#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "assistant/CalendarAttendee.h"

namespace wendril {

// One event of the user's calendar, coded under keys equal to the field names; dates as the app's
// stored documents keep them.
struct CalendarEvent {
  QString id;
  QString title;
  QString startTime;
  std::optional<QDateTime> startDate;
  std::optional<QDateTime> endDate;
  bool isAllDay = false;
  QList<CalendarAttendee> attendees;
  qint64 attendeeCount = 0;
  std::optional<QString> organizer;
  std::optional<QString> meetLink;

  // Optional fields are written only when present.
  QJsonObject toJson() const;
  // Nothing when a required key is missing or any key holds another kind of value; other keys are ignored.
  static std::optional<CalendarEvent> fromJson(const QJsonValue& value);

  bool operator==(const CalendarEvent&) const = default;
};

}  // namespace wendril
