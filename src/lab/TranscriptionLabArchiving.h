#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "lab/TranscriptionLabEntry.h"
#include "lab/TranscriptionLabStageTimings.h"

namespace wendril {

// Keeps dictations, with their audio, for the Transcription Lab.
class TranscriptionLabArchiving {
 public:
  virtual ~TranscriptionLabArchiving() = default;
  // Stores the entry and writes `wavData` under its audio file name; the error's description
  // when that failed.
  virtual std::optional<QString> save(const TranscriptionLabEntry& entry, const QByteArray& wavData,
                                      std::optional<double> transcriptionDuration,
                                      std::optional<double> cleanupDuration) = 0;
  // Where the entry's audio is kept; nothing when unknown, or when its name is not one this
  // archive would have written.
  virtual std::optional<QString> audioFilePath(const TranscriptionLabEntry& entry) const {
    (void)entry;
    return std::nullopt;
  }
  // The kept entries, newest first, and their stage durations; an archive that keeps no index
  // has none.
  virtual QList<TranscriptionLabEntry> loadIndex() { return {}; }
  virtual QHash<QUuid, TranscriptionLabStageTimings> loadTimings() { return {}; }
};

}  // namespace wendril
