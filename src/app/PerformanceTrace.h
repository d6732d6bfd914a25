#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace wendril {

class Clock;

// The timings of one dictation, from the chord press to the end of the paste. Diagnostic
// only: it ends as one summary line in the debug log.
struct PerformanceTrace {
  QString sessionID;
  QDateTime startedAt;
  std::optional<QDateTime> hotkeyDetectedAt;
  std::optional<QDateTime> micLiveAt;
  std::optional<QDateTime> hotkeyLiftedAt;
  std::optional<QDateTime> micColdAt;
  std::optional<QDateTime> transcriptionStartAt;
  std::optional<QDateTime> transcriptionEndAt;
  std::optional<QDateTime> cleanupStartAt;
  std::optional<QDateTime> cleanupEndAt;
  std::optional<double> ocrCaptureDuration;
  std::optional<double> promptBuildDuration;
  std::optional<double> modelCallDuration;
  std::optional<double> postProcessDuration;
  std::optional<QDateTime> pasteStartAt;
  std::optional<QDateTime> pasteEndAt;

  // A fresh trace: a new session id, started and chord-detected now.
  static PerformanceTrace begin(const Clock& clock);

  // The one-line summary written to the debug log when the dictation ends.
  QString summary(const QString& speechModel, bool cleanupRan) const;

  // "n/a" when either end is missing, else the milliseconds between them.
  static QString formatDuration(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end);
  // Seconds as whole milliseconds, halves away from zero: 0.0426 gives "43ms".
  static QString formatMilliseconds(double seconds);
  // Seconds from `start` to `end`; negative when `end` is earlier.
  static double secondsBetween(const QDateTime& start, const QDateTime& end);
};

}  // namespace wendril
