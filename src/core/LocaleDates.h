#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace wendril {

// Dates and times in a locale's own formats. Qt knows only a long and a short date format, so
// the medium style ("Mar 5, 2026", "05.03.2026", "2026/03/05") and dates built from a set of
// fields come from the locale data of ICU. The time zone is the one `when` is given in.
class LocaleDates {
 public:
  LocaleDates() = delete;

  // The medium date style.
  static QString mediumDate(const QDateTime& when, const QLocale& locale = QLocale());
  // The short time style: "2:07 PM", "14:07".
  static QString shortTime(const QDateTime& when, const QLocale& locale = QLocale());
  // Both, joined as the locale joins them: "Mar 5, 2026, 2:07 PM".
  static QString mediumDateAndShortTime(const QDateTime& when, const QLocale& locale = QLocale());
  // The fields a skeleton names (ICU letters, in any order: "EEEMMMdjmm" is the abbreviated
  // weekday and month, the day, and the hour and minute in the locale's 12- or 24-hour clock),
  // ordered and punctuated as the locale writes them.
  static QString fromSkeleton(const QDateTime& when, const QString& skeleton, const QLocale& locale = QLocale());
};

}  // namespace wendril
