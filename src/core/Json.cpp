/*
 * Converts dates and UUIDs between Qt types and their stored JSON forms; decoders given a
 * QJsonValue check it before converting and return nullopt on a mismatch.
 */
#include "core/Json.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace wendril::json {

namespace {
// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 kReferenceMsecs = 978307200000LL;
}  // namespace

double encodeDate(const QDateTime& date) {
  // Subtracting as integers first keeps whole milliseconds: 978307201500 becomes 1500, then 1.5.
  return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceMsecs) / 1000.0;
}

QDateTime decodeDate(double secondsSinceReference) {
  // Rounds, since truncating a product just under a whole millisecond would lose one.
  const auto msecs = static_cast<qint64>(std::llround(secondsSinceReference * 1000.0));
  return QDateTime::fromMSecsSinceEpoch(kReferenceMsecs + msecs, Qt::UTC);
}

std::optional<QDateTime> decodeDate(const QJsonValue& value) {
  if (!value.isDouble() || !std::isfinite(value.toDouble())) return std::nullopt;
  return decodeDate(value.toDouble());
}

// QUuid prints lower-case digits, so the stored form needs the conversion.
QString encodeUuid(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> decodeUuid(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
  const QString text = value.toString();
  // QUuid::fromString signals malformed text only with a null UUID, so the shape is tested first.
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  return QUuid::fromString(text);
}

QByteArray encode(const QJsonDocument& document) { return document.toJson(QJsonDocument::Compact); }

}  // namespace wendril::json
