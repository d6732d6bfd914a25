/*
 * Stores the speaker profiles of each entry as a JSON array in a file named after the entry's id.
 * Reads go through readFile(), which decodes strictly and turns the first bad profile into an
 * error for the whole file; load() and loadAll() then sort what it returns. upsert() is a load, a
 * change in memory and a rewrite of the whole file, so a file that fails to load is never reached
 * by the write.
 */
#include "speech/TranscriptionLabSpeakerProfileStore.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <utility>

#include "core/AppPaths.h"
#include "core/Json.h"
#include "speech/LocalizedStandardOrder.h"
#include "speech/VoicePrintFiles.h"

namespace wendril {

TranscriptionLabSpeakerProfileStore::TranscriptionLabSpeakerProfileStore(std::optional<QString> directory)
    : directoryURL(directory.value_or(defaultDirectoryURL())) {}

QString TranscriptionLabSpeakerProfileStore::defaultDirectoryURL() {
  return AppPaths::path(QStringLiteral("transcription-lab-speaker-profiles"));
}

QString TranscriptionLabSpeakerProfileStore::fileURL(const QUuid& entryID) const {
  return directoryURL + QLatin1Char('/') + json::encodeUuid(entryID) + QStringLiteral(".json");
}

void TranscriptionLabSpeakerProfileStore::sortBySpeakerID(QList<TranscriptionLabSpeakerProfile>& profiles) {
  // Labels that compare as equal keep their order from the file.
  std::stable_sort(profiles.begin(), profiles.end(), [](const auto& a, const auto& b) {
    return LocalizedStandardOrder::lessThan(a.speakerID, b.speakerID);
  });
}

QJsonObject TranscriptionLabSpeakerProfileStore::toJson(const TranscriptionLabSpeakerProfile& profile) {
  QJsonObject object{
      {QStringLiteral("entryID"), json::encodeUuid(profile.entryID)},
      {QStringLiteral("speakerID"), profile.speakerID},
      {QStringLiteral("displayName"), profile.displayName},
      {QStringLiteral("isMe"), profile.isMe},
      {QStringLiteral("evidenceTranscript"), profile.evidenceTranscript},
  };
  // No link, no key.
  if (profile.recognizedVoiceID) {
    object.insert(QStringLiteral("recognizedVoiceID"), json::encodeUuid(*profile.recognizedVoiceID));
  }
  return object;
}

// Strict on purpose of the callers: a missing required key or a value of the wrong type gives
// nothing for the whole profile, never a half-filled one.
std::optional<TranscriptionLabSpeakerProfile> TranscriptionLabSpeakerProfileStore::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const std::optional<QUuid> entryID = json::decodeUuid(object.value(QStringLiteral("entryID")));
  const QJsonValue speakerID = object.value(QStringLiteral("speakerID"));
  const QJsonValue displayName = object.value(QStringLiteral("displayName"));
  const QJsonValue isMe = object.value(QStringLiteral("isMe"));
  const QJsonValue link = object.value(QStringLiteral("recognizedVoiceID"));
  const QJsonValue evidence = object.value(QStringLiteral("evidenceTranscript"));
  if (!entryID || !speakerID.isString() || !displayName.isString() || !isMe.isBool() || !evidence.isString()) {
    return std::nullopt;
  }
  TranscriptionLabSpeakerProfile profile;
  // A missing key or null is no link; anything else must be a voice id.
  if (!link.isUndefined() && !link.isNull()) {
    const std::optional<QUuid> voiceID = json::decodeUuid(link);
    if (!voiceID) return std::nullopt;
    profile.recognizedVoiceID = *voiceID;
  }
  profile.entryID = *entryID;
  profile.speakerID = speakerID.toString();
  profile.displayName = displayName.toString();
  profile.isMe = isMe.toBool();
  profile.evidenceTranscript = evidence.toString();
  return profile;
}

Result<QList<TranscriptionLabSpeakerProfile>> TranscriptionLabSpeakerProfileStore::readFile(const QString& path) const {
  const Result<std::optional<QJsonArray>> document = voicePrintFiles::readArray(path);
  if (!document.ok()) return document.error();
  QList<TranscriptionLabSpeakerProfile> profiles;
  // The file does not exist, which counts as an entry without speakers and not as an error.
  if (!document.value()) return profiles;
  for (const QJsonValue& value : *document.value()) {
    std::optional<TranscriptionLabSpeakerProfile> profile = fromJson(value);
    if (!profile) {
      // The position counts from 1: after two good profiles the message names speaker 3.
      return voicePrintFiles::undecodable(
          path, QStringLiteral("speaker %1 is not a valid speaker profile").arg(profiles.size() + 1));
    }
    profiles.append(std::move(*profile));
  }
  return profiles;
}

Result<QList<TranscriptionLabSpeakerProfile>> TranscriptionLabSpeakerProfileStore::load(const QUuid& entryID) const {
  Result<QList<TranscriptionLabSpeakerProfile>> profiles = readFile(fileURL(entryID));
  // Sorts the returned list in place; the file keeps its own order until the next upsert().
  if (profiles.ok()) sortBySpeakerID(profiles.value());
  return profiles;
}

Result<QList<TranscriptionLabSpeakerProfile>> TranscriptionLabSpeakerProfileStore::loadAll() const {
  const QFileInfo folder(directoryURL);
  // Tested before the folder checks below, which a missing folder would also fail, turning
  // "nothing stored yet" into an error.
  if (!folder.exists()) return QList<TranscriptionLabSpeakerProfile>{};
  const QDir dir(directoryURL);
  if (!folder.isDir() || !folder.isReadable()) {
    return voicePrintFiles::error(
        voicePrintFiles::listingFailed,
        QStringLiteral("The folder %1 could not be listed.").arg(QDir::toNativeSeparators(directoryURL)));
  }
  // Hidden entries have to be listed because the leftovers looked for below start with a dot.
  const QFileInfoList files =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  // A file a crash left only beside itself, as a write's temporary or old copy, is read too: its
  // read takes it back.
  static const QRegularExpression leftover(QStringLiteral("^\\.(.+\\.json)\\.[A-Za-z0-9]{6}(\\.old)?$"));
  QStringList names;
  for (const QFileInfo& file : files) {
    // The suffix is what follows the last dot, so ".X.json.Ab12Cd" has the suffix "Ab12Cd" and
    // falls through to the pattern, which captures "X.json".
    if (file.suffix() == QLatin1String("json")) {
      names.append(file.fileName());
    } else if (const QRegularExpressionMatch match = leftover.match(file.fileName()); match.hasMatch()) {
      names.append(match.captured(1));
    }
  }
  // A file and its leftover yield the same name, and reading it twice would list its speakers
  // twice. Sorting also settles which bad file is reported first.
  names.sort();
  names.removeDuplicates();
  QList<TranscriptionLabSpeakerProfile> all;
  for (const QString& name : std::as_const(names)) {
    const Result<QList<TranscriptionLabSpeakerProfile>> profiles = readFile(dir.filePath(name));
    // Profiles already gathered from earlier files are discarded, so a caller never takes a
    // partial list for the full one.
    if (!profiles.ok()) return profiles.error();
    all.append(profiles.value());
  }
  // Files were read in name order, but a profile's entry id comes from its content and need not
  // match the file name, so the full list is sorted by the ids themselves.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    const QString left = json::encodeUuid(a.entryID);
    const QString right = json::encodeUuid(b.entryID);
    if (left != right) return left < right;
    return LocalizedStandardOrder::lessThan(a.speakerID, b.speakerID);
  });
  return all;
}

Result<void> TranscriptionLabSpeakerProfileStore::upsert(const TranscriptionLabSpeakerProfile& profile) const {
  Result<QList<TranscriptionLabSpeakerProfile>> loaded = load(profile.entryID);
  // Leaving here keeps an unreadable or undecodable file as it is; carrying on would replace it
  // with this one profile.
  if (!loaded.ok()) return loaded.error();
  QList<TranscriptionLabSpeakerProfile>& profiles = loaded.value();
  // Removing every match also clears duplicates of the label. With speakers 1, 2 and 3 stored, an
  // upsert of speaker 1 writes 2, 3, 1.
  profiles.removeIf([&](const TranscriptionLabSpeakerProfile& p) { return p.speakerID == profile.speakerID; });
  profiles.append(profile);
  QJsonArray array;
  for (const TranscriptionLabSpeakerProfile& p : std::as_const(profiles)) array.append(toJson(p));
  return voicePrintFiles::writePrivately(fileURL(profile.entryID), json::encode(QJsonDocument(array)));
}

}  // namespace wendril
