/*
 * Checks how dates and UUIDs are turned into JSON values and back. Dates are seconds from the
 * start of 2001 in UTC, and decoding gives an empty optional for input of the wrong kind.
 */
#include <gtest/gtest.h>

#include <QJsonValue>
#include <QTimeZone>

#include "core/Json.h"

using namespace wendril;

TEST(JsonDates, RoundTripThroughReferenceEpoch) {
  const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
  EXPECT_DOUBLE_EQ(json::encodeDate(reference), 0.0);
  const QDateTime later = reference.addMSecs(1500);
  EXPECT_DOUBLE_EQ(json::encodeDate(later), 1.5);
  EXPECT_EQ(json::decodeDate(1.5), later);
  // Dates before the reference are negative: -86400 seconds is one day earlier.
  EXPECT_EQ(json::decodeDate(-86400.0), reference.addDays(-1));
}

TEST(JsonDates, OnlyFiniteNumbersDecode) {
  EXPECT_FALSE(json::decodeDate(QJsonValue(QStringLiteral("12"))).has_value());
  EXPECT_FALSE(json::decodeDate(QJsonValue()).has_value());
  EXPECT_TRUE(json::decodeDate(QJsonValue(12.25)).has_value());
}

// Reading takes either case of letters but refuses braces, which QUuid::fromString itself accepts.
TEST(JsonUuids, UpperCaseHyphenatedAndStrictOnRead) {
  const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2a3b-0d4e-4f5a-8b9c-0123456789ab}"));
  EXPECT_EQ(json::encodeUuid(id), QStringLiteral("6F1C2A3B-0D4E-4F5A-8B9C-0123456789AB"));
  EXPECT_EQ(json::decodeUuid(QJsonValue(json::encodeUuid(id))), id);
  EXPECT_EQ(json::decodeUuid(QJsonValue(QStringLiteral("6f1c2a3b-0d4e-4f5a-8b9c-0123456789ab"))), id);
  EXPECT_FALSE(json::decodeUuid(QJsonValue(QStringLiteral("{6f1c2a3b-0d4e-4f5a-8b9c-0123456789ab}"))));
  EXPECT_FALSE(json::decodeUuid(QJsonValue(QStringLiteral("not-a-uuid"))));
  EXPECT_FALSE(json::decodeUuid(QJsonValue(42)));
}
