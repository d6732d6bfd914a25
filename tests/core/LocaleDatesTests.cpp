/*
 * Checks the date and time texts of one fixed moment in four locales, then in other time zones.
 * The expected texts are spelled out, so they also depend on the locale data in use.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/LocaleDates.h"

using namespace wendril;

namespace {

// 5 March 2026, 14:07:09 in UTC.
const QDateTime when(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);

// ICU separates "PM" by a narrow no-break space; plain spaces read the same to a person.
QString plainSpaces(QString text) { return text.replace(QChar(0x202F), QLatin1Char(' ')); }

// The texts are UTF-8, as the German and Japanese ones go past ASCII; the locale name is plain
// ASCII.
struct LocaleCase {
  const char* locale;
  const char* mediumDate;
  const char* shortTime;
  const char* mediumDateAndShortTime;
  // The setup window's panel clock: weekday, month, day, hour and minute.
  const char* panelClock;
};

class LocaleDatesTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleDatesTest, FollowTheLocalesOwnOrderAndWords) {
  const LocaleCase& c = GetParam();
  const QLocale locale(QString::fromLatin1(c.locale));
  EXPECT_EQ(plainSpaces(LocaleDates::mediumDate(when, locale)), QString::fromUtf8(c.mediumDate));
  EXPECT_EQ(plainSpaces(LocaleDates::shortTime(when, locale)), QString::fromUtf8(c.shortTime));
  EXPECT_EQ(plainSpaces(LocaleDates::mediumDateAndShortTime(when, locale)),
            QString::fromUtf8(c.mediumDateAndShortTime));
  // The skeleton names the fields and not their order; j stands for the hour in the locale's own
  // 12- or 24-hour form, hence 2:07 PM in en_US and 14:07 in de_DE.
  EXPECT_EQ(plainSpaces(LocaleDates::fromSkeleton(when, QStringLiteral("EEEMMMdjmm"), locale)),
            QString::fromUtf8(c.panelClock));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleDatesTest,
    ::testing::Values(LocaleCase{"en_US", "Mar 5, 2026", "2:07 PM", "Mar 5, 2026, 2:07 PM", "Thu, Mar 5, 2:07 PM"},
                      LocaleCase{"en_GB", "5 Mar 2026", "14:07", "5 Mar 2026, 14:07", "Thu, 5 Mar, 14:07"},
                      LocaleCase{"de_DE", "05.03.2026", "14:07", "05.03.2026, 14:07", "Do., 5. März, 14:07"},
                      LocaleCase{"ja_JP", "2026/03/05", "14:07", "2026/03/05 14:07", "3月5日(木) 14:07"}));

TEST(LocaleDates, ShowTheTimeInTheZoneTheDateIsGivenIn) {
  const QLocale locale(QStringLiteral("de_DE"));
  EXPECT_EQ(LocaleDates::shortTime(when.toOffsetFromUtc(3600), locale), QStringLiteral("15:07"));
  EXPECT_EQ(LocaleDates::shortTime(when.toTimeZone(QTimeZone("Asia/Tokyo")), locale), QStringLiteral("23:07"));
  // Kiritimati is 14 hours ahead of UTC, so 14:07 on the 5th is 04:07 on the 6th and the date
  // itself has to change.
  EXPECT_EQ(LocaleDates::mediumDate(when.toTimeZone(QTimeZone("Pacific/Kiritimati")), locale),
            QStringLiteral("06.03.2026"));
}

}  // namespace
