#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <optional>

#include "core/DebugLog.h"
#include "lab/TranscriptionLabArchiving.h"
#include "lab/TranscriptionLabEntry.h"
#include "lab/TranscriptionLabStageTimings.h"

namespace wendril {

class Clock;

// The archived dictations on disk: "audio/<UUID>.wav", "transcription-lab-index.json" (entries,
// newest first, at most `maxEntries`) and "transcription-lab-timings.json" (stage durations by
// entry id). Keeps nothing in memory; every call reads the documents afresh. Main thread.
//
// A document that cannot be read is never deleted: the index, the timings and the audio
// folder are moved together into a "damaged-<time>" folder beside them, and the Lab starts
// empty.
class TranscriptionLabStore final : public TranscriptionLabArchiving {
 public:
  static constexpr int defaultMaxEntries = 50;
  static inline const QString indexFileName = QStringLiteral("transcription-lab-index.json");
  static inline const QString timingsFileName = QStringLiteral("transcription-lab-timings.json");
  static inline const QString audioFolderName = QStringLiteral("audio");
  // Entries shorter than this are dropped when the index is read.
  static constexpr double minimumAudioDuration = 0.05;

  // Reads nothing and creates nothing. Without a folder: `defaultDirectoryURL()`.
  explicit TranscriptionLabStore(std::optional<QString> directory = std::nullopt, int maxEntries = defaultMaxEntries);

  // "transcription-lab" in the app's data folder.
  static QString defaultDirectoryURL();
  // Whether `name` is a bare "<UUID>.wav", the only audio names the store reads or deletes.
  static bool isPlainAudioFileName(const QString& name);

  // Writes the audio, then the index that lists the entry (replacing one with the same id and
  // dropping what falls beyond `maxEntries`, with its audio), then the timings. When the index
  // cannot be written the new audio is removed again.
  std::optional<QString> save(const TranscriptionLabEntry& entry, const QByteArray& audioData,
                              std::optional<double> transcriptionDuration,
                              std::optional<double> cleanupDuration) override;
  std::optional<QString> audioFilePath(const TranscriptionLabEntry& entry) const override;

  // Newest first; entries under `minimumAudioDuration` are dropped for good. Missing or
  // unreadable documents read as empty.
  QList<TranscriptionLabEntry> loadIndex() override;
  // Keys that are not UUIDs are skipped.
  QHash<QUuid, TranscriptionLabStageTimings> loadTimings() override;

  // Stable, later `createdAt` first.
  static void sortNewestFirst(QList<TranscriptionLabEntry>& entries);

  const QString directoryURL;
  const int maxEntries;
  DebugLogger debugLogger;
  // For the name of the folder a damaged store is moved to.
  const Clock* clock;

 private:
  QString indexPath() const;
  QString timingsPath() const;
  QString audioFolderPath() const;

  QList<TranscriptionLabEntry> readIndex(bool* wasReset);
  QHash<QUuid, TranscriptionLabStageTimings> readTimings(bool* wasReset);
  std::optional<QString> writeIndex(const QList<TranscriptionLabEntry>& entries);
  std::optional<QString> writeTimings(const QHash<QUuid, TranscriptionLabStageTimings>& timings);
  void removeTimings(const QSet<QUuid>& ids);
  QList<TranscriptionLabEntry> dropShortEntries(const QList<TranscriptionLabEntry>& entries);
  // Deletes the entry's audio when its name is a plain one; logs and keeps it otherwise.
  void removeAudio(const QString& audioFileName);
  // Moves the index, the timings and the audio folder aside, so the Lab starts empty.
  void resetStore(const QString& reason);
  void log(const QString& message) const;
};

}  // namespace wendril
