/*
 * Converts a speaker-filtering record to JSON and back. Writing replaces non-finite numbers and
 * leaves out absent optional values. Reading is strict: it fills a fresh summary step by step and
 * gives up on the first value of the wrong kind, so a caller gets a whole record or nothing.
 * Fallback reasons travel as fixed strings, with one function giving the string and another
 * searching it in reverse.
 */
#include "speech/DiarizationSummary.h"

#include <QJsonArray>
#include <cmath>

namespace wendril {

namespace {

// JSON has no infinities or NaN; a non-finite number would make the document unreadable.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

std::optional<double> readNumber(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (!value.isDouble()) return std::nullopt;
  return value.toDouble();
}

// Like readNumber, this keeps a missing key apart from a stored false, and a number such as 1 is
// not taken as true.
std::optional<bool> readBool(const QJsonObject& object, const QString& key) {
  const QJsonValue value = object.value(key);
  if (!value.isBool()) return std::nullopt;
  return value.toBool();
}

}  // namespace

bool DiarizationSummary::Span::hasFiniteTimes() const { return std::isfinite(startTime) && std::isfinite(endTime); }

// Both lists stay empty, both durations stay 0 and no target speaker is set; only the flag and the
// reason differ from a default summary.
DiarizationSummary DiarizationSummary::emptyFallback() {
  DiarizationSummary summary;
  summary.usedFallback = true;
  summary.fallbackReason = FallbackReason::noUsableSpeakerSpans;
  return summary;
}

// These strings are part of the stored format, so changing one makes fromJson refuse records
// written with the old spelling.
QString DiarizationSummary::rawValue(FallbackReason reason) {
  switch (reason) {
    case FallbackReason::noUsableSpeakerSpans:
      return QStringLiteral("noUsableSpeakerSpans");
    case FallbackReason::noSpeakerReachedThreshold:
      return QStringLiteral("noSpeakerReachedThreshold");
    case FallbackReason::ambiguousDominantSpeaker:
      return QStringLiteral("ambiguousDominantSpeaker");
    case FallbackReason::singleDetectedSpeaker:
      return QStringLiteral("singleDetectedSpeaker");
    case FallbackReason::insufficientKeptAudio:
      return QStringLiteral("insufficientKeptAudio");
    case FallbackReason::filteredAudioExtractionFailed:
      return QStringLiteral("filteredAudioExtractionFailed");
    case FallbackReason::emptyFilteredTranscription:
      return QStringLiteral("emptyFilteredTranscription");
  }
  return {};
}

// Searches through rawValue, so the spellings live in one place. A new reason must be added to
// this list as well as to the switch, or records that carry it can be written but not read. The
// match is exact, letter case included.
std::optional<DiarizationSummary::FallbackReason> DiarizationSummary::fallbackReasonFromRaw(const QString& raw) {
  for (FallbackReason reason : {FallbackReason::noUsableSpeakerSpans, FallbackReason::noSpeakerReachedThreshold,
                                FallbackReason::ambiguousDominantSpeaker, FallbackReason::singleDetectedSpeaker,
                                FallbackReason::insufficientKeptAudio, FallbackReason::filteredAudioExtractionFailed,
                                FallbackReason::emptyFilteredTranscription}) {
    if (rawValue(reason) == raw) return reason;
  }
  return std::nullopt;
}

// A span from 2.5 to infinity is written with the times 2.5 and 0, so a summary with non-finite
// numbers does not read back equal to itself.
QJsonObject DiarizationSummary::toJson() const {
  QJsonArray spanArray;
  for (const Span& span : spans) {
    spanArray.append(QJsonObject{{QStringLiteral("speakerID"), span.speakerID},
                                 {QStringLiteral("startTime"), finiteOrZero(span.startTime)},
                                 {QStringLiteral("endTime"), finiteOrZero(span.endTime)},
                                 {QStringLiteral("isKept"), span.isKept}});
  }
  QJsonArray mergedArray;
  for (const MergedSpan& span : mergedKeptSpans) {
    mergedArray.append(QJsonObject{{QStringLiteral("startTime"), finiteOrZero(span.startTime)},
                                   {QStringLiteral("endTime"), finiteOrZero(span.endTime)}});
  }
  QJsonObject object{{QStringLiteral("spans"), spanArray},
                     {QStringLiteral("mergedKeptSpans"), mergedArray},
                     {QStringLiteral("targetSpeakerDuration"), finiteOrZero(targetSpeakerDuration)},
                     {QStringLiteral("keptAudioDuration"), finiteOrZero(keptAudioDuration)},
                     {QStringLiteral("usedFallback"), usedFallback}};
  // Absent optional values get no key at all, which fromJson reads back as absent.
  if (targetSpeakerID) object.insert(QStringLiteral("targetSpeakerID"), *targetSpeakerID);
  if (fallbackReason) object.insert(QStringLiteral("fallbackReason"), rawValue(*fallbackReason));
  return object;
}

std::optional<DiarizationSummary> DiarizationSummary::fromJson(const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject object = json.toObject();
  DiarizationSummary summary;

  const QJsonValue spanValues = object.value(QStringLiteral("spans"));
  // An empty array is accepted, but a missing one is not: toJson writes both arrays even when they
  // hold nothing.
  if (!spanValues.isArray()) return std::nullopt;
  for (const QJsonValue& value : spanValues.toArray()) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject spanObject = value.toObject();
    const QJsonValue speaker = spanObject.value(QStringLiteral("speakerID"));
    const std::optional<double> start = readNumber(spanObject, QStringLiteral("startTime"));
    const std::optional<double> end = readNumber(spanObject, QStringLiteral("endTime"));
    const std::optional<bool> kept = readBool(spanObject, QStringLiteral("isKept"));
    // One malformed span refuses the whole record instead of being skipped, so the span list
    // cannot silently come back shorter than it was written.
    if (!speaker.isString() || !start || !end || !kept) return std::nullopt;
    summary.spans.append({speaker.toString(), *start, *end, *kept});
  }

  const QJsonValue mergedValues = object.value(QStringLiteral("mergedKeptSpans"));
  if (!mergedValues.isArray()) return std::nullopt;
  for (const QJsonValue& value : mergedValues.toArray()) {
    if (!value.isObject()) return std::nullopt;
    const std::optional<double> start = readNumber(value.toObject(), QStringLiteral("startTime"));
    const std::optional<double> end = readNumber(value.toObject(), QStringLiteral("endTime"));
    if (!start || !end) return std::nullopt;
    summary.mergedKeptSpans.append({*start, *end});
  }

  // Three cases are kept apart: a string is the target, a missing key or null means there is none,
  // and any other type refuses the record.
  const QJsonValue target = object.value(QStringLiteral("targetSpeakerID"));
  if (target.isString()) {
    summary.targetSpeakerID = target.toString();
  } else if (!target.isUndefined() && !target.isNull()) {
    return std::nullopt;
  }

  const std::optional<double> targetDuration = readNumber(object, QStringLiteral("targetSpeakerDuration"));
  const std::optional<double> keptDuration = readNumber(object, QStringLiteral("keptAudioDuration"));
  const std::optional<bool> usedFallback = readBool(object, QStringLiteral("usedFallback"));
  // The values are checked for type only. Whether the durations agree with the spans, or the flag
  // with the reason, is not compared.
  if (!targetDuration || !keptDuration || !usedFallback) return std::nullopt;
  summary.targetSpeakerDuration = *targetDuration;
  summary.keptAudioDuration = *keptDuration;
  summary.usedFallback = *usedFallback;

  const QJsonValue reason = object.value(QStringLiteral("fallbackReason"));
  if (reason.isString()) {
    summary.fallbackReason = fallbackReasonFromRaw(reason.toString());
    // A string that names no known reason refuses the record, where dropping it would make it look
    // as if no reason had been given.
    if (!summary.fallbackReason) return std::nullopt;
  } else if (!reason.isUndefined() && !reason.isNull()) {
    return std::nullopt;
  }
  return summary;
}

}  // namespace wendril
