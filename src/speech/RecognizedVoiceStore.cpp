/*
 * Turns recognised voices into JSON and back, and loads, sorts and saves the whole list as one
 * array. Loading goes through readFile and fromJson to a sorted list. Saving first tests the new
 * voice with toJson, loads the present list, swaps the voice in, encodes the list again and writes
 * it. One bad entry fails the whole load, so an upsert stops there and leaves the file as it is.
 * No state is shared between calls beyond the file itself.
 */
#include "speech/RecognizedVoiceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "core/AppPaths.h"
#include "core/Json.h"
#include "speech/VoicePrintFiles.h"

namespace wendril {

namespace {

// JSON has no form for NaN or infinity, so a date must be valid and also encode to a finite
// number.
bool isStorableDate(const QDateTime& date) { return date.isValid() && std::isfinite(json::encodeDate(date)); }

}  // namespace

// value_or evaluates its argument first, so the default path is worked out even when a folder is
// given.
RecognizedVoiceStore::RecognizedVoiceStore(std::optional<QString> directory)
    : directoryURL(directory.value_or(defaultDirectoryURL())) {}

QString RecognizedVoiceStore::defaultDirectoryURL() { return AppPaths::path(QStringLiteral("recognized-voices")); }

QString RecognizedVoiceStore::fileURL() const { return directoryURL + QLatin1Char('/') + fileName; }

void RecognizedVoiceStore::sortNewestFirst(QList<RecognizedVoiceProfile>& voices) {
  // Voices with equal dates keep the order they had in the list. With updatedAt 5, 9, 5 and equal
  // createdAt, the second comes first and the other two stay as they were.
  std::stable_sort(voices.begin(), voices.end(), [](const RecognizedVoiceProfile& a, const RecognizedVoiceProfile& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return a.createdAt > b.createdAt;
  });
}

std::optional<QJsonObject> RecognizedVoiceStore::toJson(const RecognizedVoiceProfile& profile) {
  QJsonArray embedding;
  for (const float value : profile.embedding) {
    // One non-finite number refuses the whole voice, since fromJson accepts nothing but numbers in
    // the print.
    if (!std::isfinite(value)) return std::nullopt;
    embedding.append(static_cast<double>(value));
  }
  if (!isStorableDate(profile.createdAt) || !isStorableDate(profile.updatedAt)) return std::nullopt;
  return QJsonObject{
      {QStringLiteral("id"), json::encodeUuid(profile.id)},
      {QStringLiteral("displayName"), profile.displayName},
      {QStringLiteral("isMe"), profile.isMe},
      {QStringLiteral("embedding"), embedding},
      {QStringLiteral("updateCount"), profile.updateCount},
      {QStringLiteral("createdAt"), json::encodeDate(profile.createdAt)},
      {QStringLiteral("updatedAt"), json::encodeDate(profile.updatedAt)},
      {QStringLiteral("evidenceTranscript"), profile.evidenceTranscript},
  };
}

std::optional<RecognizedVoiceProfile> RecognizedVoiceStore::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  RecognizedVoiceProfile profile;
  const std::optional<QUuid> id = json::decodeUuid(object.value(QStringLiteral("id")));
  const QJsonValue displayName = object.value(QStringLiteral("displayName"));
  const QJsonValue isMe = object.value(QStringLiteral("isMe"));
  const QJsonValue embedding = object.value(QStringLiteral("embedding"));
  const QJsonValue updateCount = object.value(QStringLiteral("updateCount"));
  const std::optional<QDateTime> createdAt = json::decodeDate(object.value(QStringLiteral("createdAt")));
  const std::optional<QDateTime> updatedAt = json::decodeDate(object.value(QStringLiteral("updatedAt")));
  const QJsonValue evidence = object.value(QStringLiteral("evidenceTranscript"));
  // Every field is required and must have the right type; there are no defaults for a missing one.
  // Unknown extra keys are ignored.
  if (!id || !displayName.isString() || !isMe.isBool() || !embedding.isArray() || !updateCount.isDouble() ||
      !createdAt || !updatedAt || !evidence.isString()) {
    return std::nullopt;
  }
  const double count = updateCount.toDouble();
  // JSON numbers are doubles, so the count must be whole and within int range before the cast
  // below. 3.5 fails because trunc gives 3, and 3000000000 fails on the range.
  if (count != std::trunc(count) || std::abs(count) > 2147483647.0) return std::nullopt;
  for (const QJsonValue& number : embedding.toArray()) {
    if (!number.isDouble()) return std::nullopt;
    profile.embedding.push_back(static_cast<float>(number.toDouble()));
  }
  profile.id = *id;
  profile.displayName = displayName.toString();
  profile.isMe = isMe.toBool();
  profile.updateCount = static_cast<int>(count);
  profile.createdAt = *createdAt;
  profile.updatedAt = *updatedAt;
  profile.evidenceTranscript = evidence.toString();
  return profile;
}

Result<QList<RecognizedVoiceProfile>> RecognizedVoiceStore::readFile() const {
  const Result<std::optional<QJsonArray>> document = voicePrintFiles::readArray(fileURL());
  if (!document.ok()) return document.error();
  QList<RecognizedVoiceProfile> voices;
  // A missing file gives an empty list, not an error, which lets the first upsert create it.
  if (!document.value()) return voices;
  for (const QJsonValue& value : *document.value()) {
    std::optional<RecognizedVoiceProfile> voice = fromJson(value);
    if (!voice) {
      // The voices decoded so far give the one-based position: if the third entry is bad, two are
      // in the list and the message says voice 3.
      return voicePrintFiles::undecodable(
          fileURL(), QStringLiteral("voice %1 is not a valid recognized voice").arg(voices.size() + 1));
    }
    voices.append(std::move(*voice));
  }
  return voices;
}

Result<QList<RecognizedVoiceProfile>> RecognizedVoiceStore::loadAll() const {
  Result<QList<RecognizedVoiceProfile>> voices = readFile();
  if (voices.ok()) sortNewestFirst(voices.value());
  return voices;
}

Result<void> RecognizedVoiceStore::upsert(const RecognizedVoiceProfile& profile) const {
  // Refused before anything is read or written: one such value would make the whole file unreadable.
  if (!toJson(profile)) {
    return voicePrintFiles::error(
        voicePrintFiles::valueNotStorable,
        QStringLiteral("The recognized voice \"%1\" holds a number that cannot be stored.").arg(profile.displayName));
  }
  Result<QList<RecognizedVoiceProfile>> loaded = loadAll();
  // Going on with an empty list here would replace a file that could not be read.
  if (!loaded.ok()) return loaded.error();
  QList<RecognizedVoiceProfile>& voices = loaded.value();
  // Removes every entry with this id before the append, so the id occurs once. For stored voices
  // sorted A, B, C, an upsert of B writes A, C, B.
  voices.removeIf([&](const RecognizedVoiceProfile& voice) { return voice.id == profile.id; });
  voices.append(profile);
  QJsonArray array;
  for (const RecognizedVoiceProfile& voice : std::as_const(voices)) {
    const std::optional<QJsonObject> object = toJson(voice);
    // The voices read back are checked too. The write comes after this loop, so a refusal here
    // leaves the file untouched.
    if (!object) {
      return voicePrintFiles::error(
          voicePrintFiles::valueNotStorable,
          QStringLiteral("The recognized voice \"%1\" holds a number that cannot be stored.").arg(voice.displayName));
    }
    array.append(*object);
  }
  return voicePrintFiles::writePrivately(fileURL(), json::encode(QJsonDocument(array)));
}

}  // namespace wendril
