/*
 * Collects the time points and durations of one dictation and renders them as a single line of
 * key=value items. begin() sets the id and the first two time points; the other fields start
 * empty, and summary() prints an empty one as n/a, so a dictation that ended early still gives a
 * full line.
 */
#include "app/PerformanceTrace.h"

#include <QStringList>
#include <QUuid>
#include <cmath>

#include "core/Clock.h"

namespace wendril {

PerformanceTrace PerformanceTrace::begin(const Clock& clock) {
  PerformanceTrace trace;
  trace.sessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  trace.startedAt = clock.now();
  trace.hotkeyDetectedAt = clock.now();
  return trace;
}

// Counts whole milliseconds, then scales: 1500 ms apart gives 1.5.
double PerformanceTrace::secondsBetween(const QDateTime& start, const QDateTime& end) {
  return static_cast<double>(start.msecsTo(end)) / 1000.0;
}

QString PerformanceTrace::formatDuration(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end) {
  if (!start || !end) return QStringLiteral("n/a");
  return formatMilliseconds(secondsBetween(*start, *end));
}

QString PerformanceTrace::formatMilliseconds(double seconds) {
  // std::llround rounds halves away from zero.
  return QString::number(static_cast<qlonglong>(std::llround(seconds * 1000.0))) + QStringLiteral("ms");
}

QString PerformanceTrace::summary(const QString& speechModel, bool cleanupRan) const {
  const auto ms = [](const std::optional<double>& seconds) {
    return seconds ? formatMilliseconds(*seconds) : QStringLiteral("n/a");
  };
  // When cleanup did not run, its items read "skipped" even if a timing was recorded; "n/a" is
  // left for a cleanup that ran without one.
  const auto cleanupItem = [&](const QString& name, const QString& value) {
    return name + QLatin1Char('=') + (cleanupRan ? value : QStringLiteral("skipped"));
  };
  QStringList items;
  items << QStringLiteral("session=") + sessionID;
  items << QStringLiteral("speechModel=") + speechModel;
  items << QStringLiteral("cleanupBackend=localModels");
  items << QStringLiteral("hotkey_to_mic_live=") + formatDuration(hotkeyDetectedAt, micLiveAt);
  items << QStringLiteral("hotkey_lift_to_mic_cold=") + formatDuration(hotkeyLiftedAt, micColdAt);
  items << QStringLiteral("transcription=") + formatDuration(transcriptionStartAt, transcriptionEndAt);
  items << cleanupItem(QStringLiteral("cleanup"), formatDuration(cleanupStartAt, cleanupEndAt));
  items << cleanupItem(QStringLiteral("ocr"), ms(ocrCaptureDuration));
  items << cleanupItem(QStringLiteral("prompt_build"), ms(promptBuildDuration));
  items << cleanupItem(QStringLiteral("model_call"), ms(modelCallDuration));
  items << cleanupItem(QStringLiteral("post_process"), ms(postProcessDuration));
  items << QStringLiteral("paste=") + formatDuration(pasteStartAt, pasteEndAt);
  // startedAt is always present, so only the paste's end can be missing. A paste ending 1.234 s
  // after the start gives total=1234ms.
  items << QStringLiteral("total=") +
               (pasteEndAt ? formatMilliseconds(secondsBetween(startedAt, *pasteEndAt)) : QStringLiteral("n/a"));
  return items.join(QLatin1Char(' '));
}

}  // namespace wendril
