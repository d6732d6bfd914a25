/*
 * Converts stage timings to and from JSON, with an unset duration and a missing key standing for
 * each other.
 */
#include "lab/TranscriptionLabStageTimings.h"

#include <cmath>

namespace wendril {

namespace {

bool readDuration(const QJsonObject& object, const char* key, std::optional<double>& out) {
  const QJsonValue value = object.value(QLatin1String(key));
  // Absent or null counts as success and leaves the duration unset.
  if (value.isUndefined() || value.isNull()) return true;
  // A string such as "2.5" is not converted; it fails, and fromJson then gives up both durations.
  if (!value.isDouble()) return false;
  out = value.toDouble();
  return true;
}

}  // namespace

std::optional<QJsonObject> TranscriptionLabStageTimings::toJson() const {
  QJsonObject object;
  for (const auto& [key, value] :
       {std::pair{"transcriptionDuration", transcriptionDuration}, std::pair{"cleanupDuration", cleanupDuration}}) {
    if (!value) continue;
    // JSON has no NaN or infinity, so one such duration refuses the whole object.
    if (!std::isfinite(*value)) return std::nullopt;
    object.insert(QLatin1String(key), *value);
  }
  return object;
}

std::optional<TranscriptionLabStageTimings> TranscriptionLabStageTimings::fromJson(const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject object = json.toObject();
  TranscriptionLabStageTimings timings;
  if (!readDuration(object, "transcriptionDuration", timings.transcriptionDuration) ||
      !readDuration(object, "cleanupDuration", timings.cleanupDuration)) {
    return std::nullopt;
  }
  return timings;
}

}  // namespace wendril
