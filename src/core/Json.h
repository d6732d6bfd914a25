#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QUuid>
#include <optional>

namespace wendril::json {

// Stored documents keep dates as seconds since 2001-01-01 00:00:00 UTC (with fraction) and
// identifiers as upper-case hyphenated UUIDs.
double encodeDate(const QDateTime& date);
QDateTime decodeDate(double secondsSinceReference);
// Strict: only a JSON number is a date.
std::optional<QDateTime> decodeDate(const QJsonValue& value);

QString encodeUuid(const QUuid& id);
// Accepts either case; a string that is not a UUID gives nothing.
std::optional<QUuid> decodeUuid(const QJsonValue& value);

// Compact output, keys as given.
QByteArray encode(const QJsonDocument& document);

}  // namespace wendril::json
