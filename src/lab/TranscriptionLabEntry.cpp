/*
 * Converts an archived dictation to a JSON object and back. Writing checks its numbers first and
 * then inserts field by field. Reading is all or nothing: the small typed readers return false at
 * the first value they cannot accept, and the partly filled entry is dropped. The keys are spelled
 * out separately in each direction, so a key renamed in one must be renamed in the other or stored
 * entries stop loading.
 */
#include "lab/TranscriptionLabEntry.h"

#include <cmath>

#include "core/Json.h"

namespace wendril {

namespace {

// A present key must hold a string; absent or null reads as nothing.
bool readOptionalString(const QJsonObject& object, const char* key, std::optional<QString>& out) {
  const QJsonValue value = object.value(QLatin1String(key));
  // `out` is not touched here, so the caller must pass in an empty optional for a missing key to
  // read as nothing.
  if (value.isUndefined() || value.isNull()) return true;
  if (!value.isString()) return false;
  out = value.toString();
  return true;
}

// For required keys: a missing key gives an undefined value, which is not a string, so it fails
// just as a wrong type does. An empty string passes.
bool readString(const QJsonObject& object, const char* key, QString& out) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isString()) return false;
  out = value.toString();
  return true;
}

// Nothing is converted: a stored 1 or "true" is refused, and so is a missing key.
bool readBool(const QJsonObject& object, const char* key, bool& out) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (!value.isBool()) return false;
  out = value.toBool();
  return true;
}

}  // namespace

std::optional<QJsonObject> TranscriptionLabEntry::toJson() const {
  const double createdAtSeconds = json::encodeDate(createdAt);
  // Qt writes a non-finite double as null, and `fromJson` would then refuse the entry for its
  // `audioDuration`, so such an entry is stopped before it is stored.
  if (!std::isfinite(createdAtSeconds) || !std::isfinite(audioDuration)) return std::nullopt;
  QJsonObject object;
  object.insert(QStringLiteral("id"), json::encodeUuid(id));
  object.insert(QStringLiteral("createdAt"), createdAtSeconds);
  object.insert(QStringLiteral("audioFileName"), audioFileName);
  object.insert(QStringLiteral("audioDuration"), audioDuration);
  // Presence decides, not content: a context with empty text is still written and comes back as a
  // context, not as none.
  if (windowContext) object.insert(QStringLiteral("windowContents"), windowContext->windowContents);
  if (rawTranscription) object.insert(QStringLiteral("rawTranscription"), *rawTranscription);
  if (correctedTranscription) object.insert(QStringLiteral("correctedTranscription"), *correctedTranscription);
  object.insert(QStringLiteral("speechModelID"), speechModelID);
  object.insert(QStringLiteral("cleanupModelName"), cleanupModelName);
  object.insert(QStringLiteral("cleanupUsedFallback"), cleanupUsedFallback);
  object.insert(QStringLiteral("speakerFilteringEnabled"), speakerFilteringEnabled);
  object.insert(QStringLiteral("speakerFilteringRan"), speakerFilteringRan);
  object.insert(QStringLiteral("speakerFilteringUsedFallback"), speakerFilteringUsedFallback);
  if (diarizationSummary) object.insert(QStringLiteral("diarizationSummary"), diarizationSummary->toJson());
  return object;
}

std::optional<TranscriptionLabEntry> TranscriptionLabEntry::fromJson(const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject object = json.toObject();
  TranscriptionLabEntry entry;

  const std::optional<QUuid> id = json::decodeUuid(object.value(QStringLiteral("id")));
  const std::optional<QDateTime> createdAt = json::decodeDate(object.value(QStringLiteral("createdAt")));
  const QJsonValue duration = object.value(QStringLiteral("audioDuration"));
  if (!id || !createdAt || !duration.isDouble()) return std::nullopt;
  entry.id = *id;
  entry.createdAt = *createdAt;
  entry.audioDuration = duration.toDouble();

  std::optional<QString> windowContents;
  // The chain stops at the first failure. The window text goes through a local because the entry
  // holds it wrapped in an `OCRContext`.
  if (!readString(object, "audioFileName", entry.audioFileName) ||
      !readOptionalString(object, "windowContents", windowContents) ||
      !readOptionalString(object, "rawTranscription", entry.rawTranscription) ||
      !readOptionalString(object, "correctedTranscription", entry.correctedTranscription) ||
      !readString(object, "speechModelID", entry.speechModelID) ||
      !readString(object, "cleanupModelName", entry.cleanupModelName) ||
      !readBool(object, "cleanupUsedFallback", entry.cleanupUsedFallback) ||
      !readBool(object, "speakerFilteringEnabled", entry.speakerFilteringEnabled) ||
      !readBool(object, "speakerFilteringRan", entry.speakerFilteringRan) ||
      !readBool(object, "speakerFilteringUsedFallback", entry.speakerFilteringUsedFallback)) {
    return std::nullopt;
  }
  if (windowContents) entry.windowContext = OCRContext{*windowContents};

  const QJsonValue summary = object.value(QStringLiteral("diarizationSummary"));
  if (!summary.isUndefined() && !summary.isNull()) {
    entry.diarizationSummary = DiarizationSummary::fromJson(summary);
    // A summary that is present but unreadable rejects the whole entry, so it can't pass for a
    // dictation that had none.
    if (!entry.diarizationSummary) return std::nullopt;
  }
  return entry;
}

}  // namespace wendril
