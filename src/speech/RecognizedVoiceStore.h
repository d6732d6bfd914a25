#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "platform/Result.h"
#include "speech/RecognizedVoiceProfile.h"

namespace wendril {

// The recognised voices, as one JSON array in "recognized-voices.json". Keeps nothing in
// memory: every call reads the file afresh, and an upsert rewrites it whole. A file that
// cannot be read or decoded is an error that names it, and it is never written over.
// Called on the main thread.
class RecognizedVoiceStore final {
 public:
  static inline const QString fileName = QStringLiteral("recognized-voices.json");

  // Touches no file. Without a folder: `defaultDirectoryURL()`.
  explicit RecognizedVoiceStore(std::optional<QString> directory = std::nullopt);

  // "recognized-voices" in the app's data folder.
  static QString defaultDirectoryURL();
  QString fileURL() const;

  // Most recently changed first; no file reads as no voices.
  Result<QList<RecognizedVoiceProfile>> loadAll() const;
  // Replaces the voice with the same id, or adds it; the changed voice goes last in the file.
  // A voice whose print or dates hold a number that JSON cannot carry is refused.
  Result<void> upsert(const RecognizedVoiceProfile& profile) const;

  // `updatedAt` newest first, then `createdAt` newest first; stable.
  static void sortNewestFirst(QList<RecognizedVoiceProfile>& voices);
  static std::optional<QJsonObject> toJson(const RecognizedVoiceProfile& profile);
  static std::optional<RecognizedVoiceProfile> fromJson(const QJsonValue& value);

  const QString directoryURL;

 private:
  Result<QList<RecognizedVoiceProfile>> readFile() const;
};

}  // namespace wendril
