#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWaitCondition>
#include <functional>
#include <memory>
#include <optional>

#include "core/DebugLog.h"
#include "lab/TranscriptionLabArchiving.h"
#include "lab/TranscriptionLabEntry.h"
#include "lab/TranscriptionLabStageTimings.h"

namespace wendril {

class BackgroundFileWriter;
class Clock;

// The archived dictations on disk: "audio/<UUID>.wav", "transcription-lab-index.json" (entries,
// newest first, at most `maxEntries`) and "transcription-lab-timings.json" (stage durations by
// entry id). The documents are read on first use and kept in memory, so what was saved reads
// back at once; the files are written on a thread of their own, the audio first, then the
// index that lists it, then the timings, the newest state winning. Main thread.
//
// Nothing it read or was given is lost:
// - A document that cannot be read at all is not deleted: a damaged index is moved with the timings
//   and the audio folder into a "damaged-<time>" folder beside them and the Lab starts empty;
//   damaged timings alone go there, and the recordings stay, without their stage durations. A
//   document that could not be moved is not written over until it is.
// - An entry or a stage duration that cannot be read hides only itself; the document as it was
//   is kept in a "damaged-<time>" folder before the first write without it.
// - A recording that cannot be written (its audio, or the index that lists it) stays in memory
//   and is written again with the next save and at `flush()`. Such recordings wait in memory up
//   to `maxHeldAudioBytes` of audio; past that the oldest is dropped, and the user is told once.
// - What stands at a document's path is read only when it is a regular file (a link to one too)
//   of at most a bound; anything else is moved aside, unread, like a damaged document. A damaged
//   document behind a link is moved aside as the link, never written through.
// - A document is written only over what was read or last written there: a link or special file
//   put in its place while the app runs goes into a "damaged-<time>" folder as it is, a document
//   changed by another program is copied there, before the Lab's own is written.
//
// The files are read on the writer's thread, started by the first save or `startLoading()`;
// recordings taken meanwhile are merged with what the files hold.
class TranscriptionLabStore final : public TranscriptionLabArchiving {
 public:
  static constexpr int defaultMaxEntries = 50;
  // About half an hour of 16 kHz mono audio.
  static constexpr qint64 defaultMaxHeldAudioBytes = 200LL * 1024 * 1024;
  static inline const QString indexFileName = QStringLiteral("transcription-lab-index.json");
  static inline const QString timingsFileName = QStringLiteral("transcription-lab-timings.json");
  static inline const QString audioFolderName = QStringLiteral("audio");
  // Entries shorter than this are dropped when the index is read.
  static constexpr double minimumAudioDuration = 0.05;

  // Reads nothing and creates nothing. Without a folder: `defaultDirectoryURL()`.
  explicit TranscriptionLabStore(std::optional<QString> directory = std::nullopt, int maxEntries = defaultMaxEntries);
  // Gives recordings still held a last try and waits for every write.
  ~TranscriptionLabStore() override;
  TranscriptionLabStore(const TranscriptionLabStore&) = delete;
  TranscriptionLabStore& operator=(const TranscriptionLabStore&) = delete;

  // "transcription-lab" in the app's data folder.
  static QString defaultDirectoryURL();
  // Whether `name` is a bare "<UUID>.wav", the only audio names the store reads or deletes.
  static bool isPlainAudioFileName(const QString& name);

  // Takes the recording: it is listed at once (replacing one with the same id, dropping what
  // falls beyond `maxEntries`) and written in the background. Gives the reason when it is
  // refused before anything changes (an audio name that is not a plain recording name, a
  // number that cannot be stored); a write that fails is reported to the debug log later, as
  // "Failed to archive transcription lab recording: …", and tried again.
  std::optional<QString> save(const TranscriptionLabEntry& entry, const QByteArray& audioData,
                              std::optional<double> transcriptionDuration,
                              std::optional<double> cleanupDuration) override;
  std::optional<QString> audioFilePath(const TranscriptionLabEntry& entry) const override;

  // Newest first; entries under `minimumAudioDuration` are dropped for good. Missing documents
  // read as empty.
  QList<TranscriptionLabEntry> loadIndex() override;
  // Keys that are not UUIDs are skipped.
  QHash<QUuid, TranscriptionLabStageTimings> loadTimings() override;

  // Writes what is pending, with one more try for recordings still held, and waits until the
  // writes have ended.
  void flush();
  // The last flush of a run: recordings still held get a write even when the latest save already
  // failed to write them.
  void flushBeforeExit();
  // Recordings taken but not yet on disk with an index that lists them.
  int heldRecordingCount() const;
  // Reads the files on the writer's thread, once; the app starts it with the store, so that the
  // first recording never waits for a read.
  void startLoading();

  // Stable, later `createdAt` first.
  static void sortNewestFirst(QList<TranscriptionLabEntry>& entries);

  const QString directoryURL;
  const int maxEntries;
  DebugLogger debugLogger;
  // For the name of the folder damaged documents are kept in.
  const Clock* clock;
  // Moves a file or folder; a rename by default. Tests make it fail.
  std::function<bool(const QString& from, const QString& to)> moveFile;
  // How much audio of recordings that could not be written is held for another try.
  qint64 maxHeldAudioBytes = defaultMaxHeldAudioBytes;
  // Runs on the main thread, once a run, when a recording that could not be written is dropped.
  std::function<void()> onRecordingsDropped;

 private:
  struct Held;
  struct Document;
  struct Shared;
  struct Outcome;

  QString indexPath() const;
  QString timingsPath() const;
  QString audioFolderPath() const;

  // Blocks until the writer has read the files: the page that lists them, opened long after
  // start, never waits for more than a bounded read.
  void waitUntilLoaded();
  // On the writer's thread: reads the files once and merges what was saved meanwhile.
  void loadOnWriter();
  void readDocuments(QList<TranscriptionLabEntry>& entries, QHash<QUuid, TranscriptionLabStageTimings>& timings,
                     QStringList& lines);
  // Moves the named documents (the index, the timings, the audio folder) aside together, into one
  // new "damaged-<time>" folder.
  void setAside(const QStringList& names, const QString& reason, QStringList& lines);
  // A "damaged-<time>" folder name that is free.
  QString freeAsideFolder() const;
  void submitSync();
  // On the writer's thread: a sync, its outcome handed to the main thread.
  QString runSync();
  // On the writer's thread: brings the files to the state in memory.
  QString sync(Outcome& outcome);
  // On the main thread: logs what the writes came to and gives up recordings tried too often.
  void takeOutcomes();
  // Deletes the entry's audio when its name is a plain one; logs and keeps it otherwise.
  void removeAudio(const QString& audioFileName, QStringList* log) const;
  void log(const QString& message) const;

  bool loadStarted = false;
  bool writeAskedSinceFlush = false;
  bool droppedNoticeGiven = false;
  mutable QMutex mutex;
  QWaitCondition loadedCondition;
  std::unique_ptr<Shared> shared;
  // Receives the writer's outcomes on the main thread.
  std::unique_ptr<QObject> outcomeContext;
  // Last: its thread ends, with every write done, before the rest goes.
  std::unique_ptr<BackgroundFileWriter> writer;
};

}  // namespace wendril
