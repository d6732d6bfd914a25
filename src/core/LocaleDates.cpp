/*
 * Turns a moment into text through ICU's C API, falling back on Qt's short format when ICU fails
 * or yields nothing, so callers needn't handle an error. The style methods open a formatter for
 * the locale and zone, then run it; the skeleton method first asks ICU for the locale's best
 * pattern and opens the formatter with that. Nothing is cached: formatters and the pattern
 * generator are opened and released within each call.
 */
#include "core/LocaleDates.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>

#include <QTimeZone>
#include <memory>

namespace wendril {

namespace {

// Points into `text` without copying, so the string must outlive the ICU call and stay unchanged
// during it.
const UChar* utf16(const QString& text) { return reinterpret_cast<const UChar*>(text.utf16()); }

// A language tag ICU can't convert gives US English, so a formatter can still be opened.
QByteArray icuLocale(const QLocale& locale) {
  if (locale.language() == QLocale::C) return QByteArrayLiteral("en_US_POSIX");
  char id[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(locale.bcp47Name().toLatin1().constData(), id, sizeof id, nullptr, &status);
  return U_FAILURE(status) ? QByteArrayLiteral("en_US") : QByteArray(id);
}

// The zone `when` is given in, as ICU names zones.
QString zoneID(const QDateTime& when) {
  switch (when.timeSpec()) {
    case Qt::UTC:
      return QStringLiteral("UTC");
    case Qt::OffsetFromUTC: {
      // The sign comes from the total minutes, because the hours alone can lose it: -1800 seconds
      // is -30 minutes, whose hour part is 0, and gives "GMT-00:30".
      const int minutes = when.offsetFromUtc() / 60;
      return QStringLiteral("GMT%1%2:%3")
          .arg(minutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
          .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
          .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'));
    }
    case Qt::TimeZone:
      return QString::fromUtf8(when.timeZone().id());
    case Qt::LocalTime:
      break;
  }
  return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

struct FormatCloser {
  void operator()(UDateFormat* format) const { udat_close(format); }
};
using Format = std::unique_ptr<UDateFormat, FormatCloser>;

// Formats twice: the first call, with no buffer, only measures the text, and the second fills a
// string of that length. Empty on failure, which callers take as the sign to fall back.
QString format(const Format& formatter, const QDateTime& when) {
  UErrorCode status = U_ZERO_ERROR;
  const UDate date = static_cast<UDate>(when.toMSecsSinceEpoch());
  const int32_t length = udat_format(formatter.get(), date, nullptr, 0, nullptr, &status);
  // An overflow is the expected answer to measuring with no buffer, so it doesn't count as a
  // failure.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  QString text(length, Qt::Uninitialized);
  // ICU calls do nothing when handed a failed status, so the overflow must be cleared before the
  // second call.
  status = U_ZERO_ERROR;
  udat_format(formatter.get(), date, reinterpret_cast<UChar*>(text.data()), length, nullptr, &status);
  return U_FAILURE(status) ? QString() : text;
}

// Takes the time style before the date style, as `udat_open` does; UDAT_NONE leaves that half out.
// Null when ICU can't open the formatter.
Format openStyle(UDateFormatStyle time, UDateFormatStyle date, const QDateTime& when, const QLocale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const QString zone = zoneID(when);
  Format formatter(
      udat_open(time, date, icuLocale(locale).constData(), utf16(zone), int32_t(zone.size()), nullptr, 0, &status));
  return U_FAILURE(status) ? nullptr : std::move(formatter);
}

}  // namespace

QString LocaleDates::mediumDate(const QDateTime& when, const QLocale& locale) {
  const Format formatter = openStyle(UDAT_NONE, UDAT_MEDIUM, when, locale);
  const QString text = formatter ? format(formatter, when) : QString();
  return text.isEmpty() ? locale.toString(when.date(), QLocale::ShortFormat) : text;
}

QString LocaleDates::shortTime(const QDateTime& when, const QLocale& locale) {
  const Format formatter = openStyle(UDAT_SHORT, UDAT_NONE, when, locale);
  const QString text = formatter ? format(formatter, when) : QString();
  return text.isEmpty() ? locale.toString(when.time(), QLocale::ShortFormat) : text;
}

QString LocaleDates::mediumDateAndShortTime(const QDateTime& when, const QLocale& locale) {
  const Format formatter = openStyle(UDAT_SHORT, UDAT_MEDIUM, when, locale);
  const QString text = formatter ? format(formatter, when) : QString();
  return text.isEmpty() ? locale.toString(when, QLocale::ShortFormat) : text;
}

QString LocaleDates::fromSkeleton(const QDateTime& when, const QString& skeleton, const QLocale& locale) {
  const QByteArray localeID = icuLocale(locale);
  UErrorCode status = U_ZERO_ERROR;
  UDateTimePatternGenerator* generator = udatpg_open(localeID.constData(), &status);
  QString pattern;
  if (U_SUCCESS(status)) {
    const int32_t length =
        udatpg_getBestPattern(generator, utf16(skeleton), int32_t(skeleton.size()), nullptr, 0, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
      // Cleared for the same reason as in `format`: the measuring call normally leaves an overflow
      // here.
      status = U_ZERO_ERROR;
      pattern = QString(length, Qt::Uninitialized);
      udatpg_getBestPattern(generator, utf16(skeleton), int32_t(skeleton.size()),
                            reinterpret_cast<UChar*>(pattern.data()), length, &status);
      if (U_FAILURE(status)) pattern.clear();
    }
  }
  // Closed before the fallback return below, so no path leaks it.
  if (generator) udatpg_close(generator);
  if (pattern.isEmpty()) return locale.toString(when, QLocale::ShortFormat);
  status = U_ZERO_ERROR;
  const QString zone = zoneID(when);
  Format formatter(udat_open(UDAT_PATTERN, UDAT_PATTERN, localeID.constData(), utf16(zone), int32_t(zone.size()),
                             utf16(pattern), int32_t(pattern.size()), &status));
  const QString text = U_SUCCESS(status) ? format(formatter, when) : QString();
  return text.isEmpty() ? locale.toString(when, QLocale::ShortFormat) : text;
}

}  // namespace wendril
