#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

#include "platform/Result.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

// The speakers of each Transcription Lab entry, one JSON array per entry in "<entry id>.json"
// (upper-case UUID). Keeps nothing in memory and deletes nothing: every call reads the files
// afresh. A file that cannot be read or decoded is an error that names it, and it is never
// written over. Called on the main thread.
class TranscriptionLabSpeakerProfileStore final {
 public:
  // Touches no file. Without a folder: `defaultDirectoryURL()`.
  explicit TranscriptionLabSpeakerProfileStore(std::optional<QString> directory = std::nullopt);

  // "transcription-lab-speaker-profiles" in the app's data folder.
  static QString defaultDirectoryURL();
  QString fileURL(const QUuid& entryID) const;

  // The entry's speakers by label, "Speaker 2" before "Speaker 10"; no file reads as none.
  Result<QList<TranscriptionLabSpeakerProfile>> load(const QUuid& entryID) const;
  // Every "*.json" file of the folder, by entry id text, then by label; no folder reads as none.
  // One bad file fails the whole call.
  Result<QList<TranscriptionLabSpeakerProfile>> loadAll() const;
  // Replaces the entry's speaker with the same label, or adds it; it goes last in the file.
  Result<void> upsert(const TranscriptionLabSpeakerProfile& profile) const;

  // Speaker labels as file browsers order names: case aside, digit runs by their value.
  static void sortBySpeakerID(QList<TranscriptionLabSpeakerProfile>& profiles);
  static QJsonObject toJson(const TranscriptionLabSpeakerProfile& profile);
  static std::optional<TranscriptionLabSpeakerProfile> fromJson(const QJsonValue& value);

  const QString directoryURL;

 private:
  Result<QList<TranscriptionLabSpeakerProfile>> readFile(const QString& path) const;
};

}  // namespace wendril
