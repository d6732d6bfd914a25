#include "lab/TranscriptionLabStore.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "core/AppPaths.h"
#include "core/BackgroundFileWriter.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/LeftoverTakeBack.h"
#include "core/MainThread.h"
#include "core/StoreReadLimits.h"

namespace wendril {

namespace {

// A file read of a document that exists: missing is not damage, unreadable is.
enum class ReadOutcome { missing, unreadable, read };

struct DocumentRead {
  ReadOutcome outcome = ReadOutcome::missing;
  QJsonDocument document;
  QString reason;
  bool isLink = false;
  FileIdentity identity;
};

DocumentRead readDocument(const QString& path, qint64 maxBytes) {
  DocumentRead result;
  StoreFileRead file = readStoreFile(path, maxBytes);
  result.isLink = file.isLink;
  result.identity = file.identity;
  if (file.status == StoreFileRead::Status::missing) return result;
  if (file.status == StoreFileRead::Status::unreadable) {
    result.outcome = ReadOutcome::unreadable;
    result.reason = file.reason;
    return result;
  }
  QJsonParseError error;
  result.document = QJsonDocument::fromJson(file.bytes, &error);
  result.outcome = error.error == QJsonParseError::NoError ? ReadOutcome::read : ReadOutcome::unreadable;
  return result;
}

// Whether anything stands at the path, a link to nothing included.
bool present(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// What stands at the audio folder, a link followed to what it leads to.
struct FolderStanding {
  bool present = false;
  bool isLink = false;
  bool isFolder = false;
  mode_t mode = 0;
};

FolderStanding folderStanding(const QString& path) {
  FolderStanding standing;
  const QByteArray name = QFile::encodeName(path);
  struct stat info {};
  if (::lstat(name.constData(), &info) != 0) return standing;
  standing.present = true;
  standing.isLink = S_ISLNK(info.st_mode);
  if (standing.isLink && ::stat(name.constData(), &info) != 0) return standing;
  standing.mode = info.st_mode;
  standing.isFolder = S_ISDIR(info.st_mode);
  return standing;
}

// Why what stands at the audio folder takes no recording: a link (what it leads to is the user's,
// found there at load or put there since), or anything but a folder. Nothing when it is missing
// (made anew) or a folder.
std::optional<QString> audioFolderRefusal(const QString& path) {
  const FolderStanding now = folderStanding(path);
  if (!now.present) return std::nullopt;
  const QString target = QDir::toNativeSeparators(QFile::symLinkTarget(path));
  if (!now.isFolder) {
    if (now.isLink) return QStringLiteral("it is a link to %1, which is no folder").arg(target);
    return QStringLiteral("it is %1").arg(kindOf(now.mode));
  }
  if (now.isLink) return QStringLiteral("it is a link to %1, not a folder of the Lab's own").arg(target);
  return std::nullopt;
}

// One JSON value, compact.
QByteArray encodeValue(const QJsonValue& value) {
  const QByteArray wrapped = json::encode(QJsonDocument(QJsonArray{value}));
  return wrapped.mid(1, wrapped.size() - 2);
}

// The object with its keys in the given order (Qt's own writer sorts them); keys not listed
// follow in Qt's order.
QByteArray encodeOrdered(const QJsonObject& object, const QStringList& order) {
  QStringList keys;
  for (const QString& key : order) {
    if (object.contains(key)) keys.append(key);
  }
  for (const QString& key : object.keys()) {
    if (!keys.contains(key)) keys.append(key);
  }
  QByteArray out("{");
  for (const QString& key : std::as_const(keys)) {
    if (out.size() > 1) out += ',';
    out += encodeValue(key) + ':' + encodeValue(object.value(key));
  }
  return out + '}';
}

const QStringList& entryKeyOrder() {
  static const QStringList order{"id",
                                 "createdAt",
                                 "audioFileName",
                                 "audioDuration",
                                 "windowContents",
                                 "rawTranscription",
                                 "correctedTranscription",
                                 "speechModelID",
                                 "cleanupModelName",
                                 "cleanupUsedFallback",
                                 "speakerFilteringEnabled",
                                 "speakerFilteringRan",
                                 "speakerFilteringUsedFallback",
                                 "diarizationSummary"};
  return order;
}

const QStringList& timingsKeyOrder() {
  static const QStringList order{"transcriptionDuration", "cleanupDuration"};
  return order;
}

QByteArray encodeIndex(const QList<TranscriptionLabEntry>& entries) {
  QByteArray document("[");
  for (const TranscriptionLabEntry& entry : entries) {
    if (document.size() > 1) document += ',';
    // Every entry was checked when it was taken; one read from the file encodes as well.
    document += encodeOrdered(entry.toJson().value_or(QJsonObject()), entryKeyOrder());
  }
  return document + ']';
}

QByteArray encodeTimings(const QHash<QUuid, TranscriptionLabStageTimings>& timings) {
  QMap<QString, QByteArray> encoded;
  for (auto it = timings.cbegin(); it != timings.cend(); ++it) {
    encoded.insert(json::encodeUuid(it.key()),
                   encodeOrdered(it.value().toJson().value_or(QJsonObject()), timingsKeyOrder()));
  }
  QByteArray document("{");
  for (auto it = encoded.cbegin(); it != encoded.cend(); ++it) {
    if (document.size() > 1) document += ',';
    document += encodeValue(it.key()) + ':' + it.value();
  }
  return document + '}';
}

}  // namespace

struct TranscriptionLabStore::Held {
  TranscriptionLabEntry entry;
  QByteArray audio;
  // Tells a recording saved again under the same id from the one a write took.
  quint64 version = 0;
  bool audioWritten = false;
  int failedAttempts = 0;
};

// A document on disk that must be kept aside before it is next written.
struct TranscriptionLabStore::Document {
  enum class Aside { none, copy, move };
  Aside aside = Aside::none;
  QString reason;
  // Where it goes: the folder the rest of a damaged store went to, or a new one.
  QString folder;
};

// What the writer's thread and the main thread share, behind `mutex`.
struct TranscriptionLabStore::Shared {
  // In the order the index file keeps them.
  QList<TranscriptionLabEntry> entries;
  QHash<QUuid, TranscriptionLabStageTimings> timings;
  QList<Held> held;
  // Audio of entries that fell out, deleted once an index without them is on disk.
  QSet<QString> audioToDelete;
  Document index;
  Document timingsDocument;
  quint64 nextVersion = 1;
  QList<Outcome> outcomes;
  // The files have been read and merged.
  bool loaded = false;
  // What the documents were when they were last read or written: a write first checks that this
  // is what still stands there.
  FileIdentity indexIdentity;
  FileIdentity timingsIdentity;
};

struct TranscriptionLabStore::Outcome {
  QString error;
  QStringList log;
  // Recordings that reached the disk after an earlier write of theirs had failed.
  int recovered = 0;
};

TranscriptionLabStore::TranscriptionLabStore(std::optional<QString> directory, int maxEntries)
    : directoryURL(directory ? *directory : defaultDirectoryURL()),
      maxEntries(maxEntries),
      clock(&Clock::system()),
      // Where the disk renames nothing, a link or FIFO is made again there and a file copied.
      moveFile([](const QString& from, const QString& to) {
        return moveAsideTo(from, to, nullptr, nullptr, storeReadLimits::labIndex);
      }),
      shared(std::make_unique<Shared>()),
      outcomeContext(std::make_unique<QObject>()),
      writer(std::make_unique<BackgroundFileWriter>(QStringLiteral("Lab Writer"))) {}

TranscriptionLabStore::~TranscriptionLabStore() {
  flushBeforeExit();
  writer.reset();
  outcomeContext.reset();
}

QString TranscriptionLabStore::defaultDirectoryURL() { return AppPaths::path(QStringLiteral("transcription-lab")); }

bool TranscriptionLabStore::isPlainAudioFileName(const QString& name) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\.wav$"));
  return pattern.match(name).hasMatch();
}

QString TranscriptionLabStore::indexPath() const { return directoryURL + QLatin1Char('/') + indexFileName; }
QString TranscriptionLabStore::timingsPath() const { return directoryURL + QLatin1Char('/') + timingsFileName; }
QString TranscriptionLabStore::audioFolderPath() const { return directoryURL + QLatin1Char('/') + audioFolderName; }

std::optional<QString> TranscriptionLabStore::audioFilePath(const TranscriptionLabEntry& entry) const {
  if (!isPlainAudioFileName(entry.audioFileName)) {
    log(QStringLiteral("Skipped a Transcription Lab audio file name that is not a plain recording name: \"%1\".")
            .arg(entry.audioFileName));
    return std::nullopt;
  }
  return audioFolderPath() + QLatin1Char('/') + entry.audioFileName;
}

void TranscriptionLabStore::sortNewestFirst(QList<TranscriptionLabEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const TranscriptionLabEntry& a, const TranscriptionLabEntry& b) {
    return a.createdAt > b.createdAt;
  });
}

std::optional<QString> TranscriptionLabStore::save(const TranscriptionLabEntry& entry, const QByteArray& audioData,
                                                   std::optional<double> transcriptionDuration,
                                                   std::optional<double> cleanupDuration) {
  if (!audioFilePath(entry)) {
    return QStringLiteral("The audio file name \"%1\" is not a plain recording name.").arg(entry.audioFileName);
  }
  // Refused before anything changes: one such value would make the whole index unreadable.
  if (!entry.toJson()) return QStringLiteral("The recording's data holds a number that cannot be stored.");
  const TranscriptionLabStageTimings timing{transcriptionDuration, cleanupDuration};
  if (!timing.toJson()) return QStringLiteral("A stage duration is a number that cannot be stored.");
  // Read on the writer's thread; what is taken meanwhile is merged with what the files hold.
  startLoading();
  {
    QMutexLocker lock(&mutex);
    QList<TranscriptionLabEntry>& entries = shared->entries;
    entries.removeIf([&](const TranscriptionLabEntry& e) { return e.id == entry.id; });
    entries.append(entry);
    sortNewestFirst(entries);
    shared->timings.insert(entry.id, timing);
    shared->held.removeIf([&](const Held& held) { return held.entry.id == entry.id; });
    shared->audioToDelete.remove(entry.audioFileName);

    const qsizetype keep = std::max(0, maxEntries);
    const QList<TranscriptionLabEntry> dropped = entries.mid(keep);
    entries.resize(std::min(entries.size(), keep));
    bool keptNew = true;
    for (const TranscriptionLabEntry& gone : dropped) {
      shared->timings.remove(gone.id);
      shared->held.removeIf([&](const Held& held) { return held.entry.id == gone.id; });
      shared->audioToDelete.insert(gone.audioFileName);
      if (gone.id == entry.id) keptNew = false;
    }
    if (keptNew) shared->held.append(Held{entry, audioData, shared->nextVersion++});
  }
  submitSync();
  return std::nullopt;
}

QList<TranscriptionLabEntry> TranscriptionLabStore::loadIndex() {
  waitUntilLoaded();
  QList<TranscriptionLabEntry> entries;
  {
    QMutexLocker lock(&mutex);
    entries = shared->entries;
  }
  sortNewestFirst(entries);
  return entries;
}

QHash<QUuid, TranscriptionLabStageTimings> TranscriptionLabStore::loadTimings() {
  waitUntilLoaded();
  QMutexLocker lock(&mutex);
  return shared->timings;
}

int TranscriptionLabStore::heldRecordingCount() const {
  QMutexLocker lock(&mutex);
  return static_cast<int>(shared->held.size());
}

void TranscriptionLabStore::flush() {
  // A write asked for since the last flush is this flush's try for the recordings still held;
  // without one they get another. One try a flush, however far the writer has got.
  const bool asked = std::exchange(writeAskedSinceFlush, false);
  writer->waitUntilIdle();
  bool retry = false;
  if (!asked) {
    QMutexLocker lock(&mutex);
    retry = !shared->held.isEmpty();
  }
  if (retry) {
    submitSync();
    writeAskedSinceFlush = false;
    writer->waitUntilIdle();
  }
  takeOutcomes();
}

void TranscriptionLabStore::flushBeforeExit() {
  flush();
  // The save that last failed may be long past (the disk freed since): nothing tries again after
  // this, so held recordings get one more write whatever the flush counted.
  bool held = false;
  {
    QMutexLocker lock(&mutex);
    held = !shared->held.isEmpty();
  }
  if (!held) return;
  submitSync();
  writeAskedSinceFlush = false;
  writer->waitUntilIdle();
  takeOutcomes();
  const int left = heldRecordingCount();
  if (left > 0) {
    const QString line =
        QStringLiteral("%1 Transcription Lab recording(s) could not be written before quitting and are lost.")
            .arg(left);
    log(line);
    // The debug log may be on the same disk that would not take them.
    std::fprintf(stderr, "Wendril: %s\n", qUtf8Printable(line));
  }
}

void TranscriptionLabStore::startLoading() {
  if (loadStarted) return;
  loadStarted = true;
  writer->submit(QStringLiteral("load"), [this] {
    loadOnWriter();
    return QString();
  });
}

void TranscriptionLabStore::waitUntilLoaded() {
  startLoading();
  {
    QMutexLocker lock(&mutex);
    if (shared->loaded) return;
    while (!shared->loaded) loadedCondition.wait(&mutex);
  }
  // What the read found is logged before its result is used.
  takeOutcomes();
}

void TranscriptionLabStore::loadOnWriter() {
  {
    QMutexLocker lock(&mutex);
    if (shared->loaded) return;
  }
  QList<TranscriptionLabEntry> entries;
  QHash<QUuid, TranscriptionLabStageTimings> timings;
  Outcome outcome;
  readDocuments(entries, timings, outcome.log);

  // Too short to be worth a rerun: dropped for good, with their audio and timings.
  QSet<QString> droppedNames;
  entries.removeIf([&](const TranscriptionLabEntry& entry) {
    if (entry.audioDuration >= minimumAudioDuration) return false;
    droppedNames.insert(entry.audioFileName);
    timings.remove(entry.id);
    return true;
  });
  {
    QMutexLocker lock(&mutex);
    // Recordings saved while the files were read are newer than what they hold.
    QSet<QUuid> saved;
    for (const TranscriptionLabEntry& entry : std::as_const(shared->entries)) saved.insert(entry.id);
    for (TranscriptionLabEntry& entry : entries) {
      if (!saved.contains(entry.id)) shared->entries.append(std::move(entry));
    }
    for (auto it = timings.cbegin(); it != timings.cend(); ++it) {
      if (!shared->timings.contains(it.key())) shared->timings.insert(it.key(), it.value());
    }
    // The file's order stands until a save sorts the list, as the one that came first does now.
    if (!saved.isEmpty()) {
      sortNewestFirst(shared->entries);
      const qsizetype keep = std::max(0, maxEntries);
      for (const TranscriptionLabEntry& gone : shared->entries.mid(keep)) {
        shared->timings.remove(gone.id);
        shared->held.removeIf([&](const Held& held) { return held.entry.id == gone.id; });
        droppedNames.insert(gone.audioFileName);
      }
      shared->entries.resize(std::min(shared->entries.size(), keep));
    }
    shared->audioToDelete.unite(droppedNames);
    shared->loaded = true;
    if (!outcome.log.isEmpty()) shared->outcomes.append(outcome);
  }
  loadedCondition.wakeAll();
  if (!outcome.log.isEmpty()) postToMainThread(outcomeContext.get(), [this] { takeOutcomes(); });
  if (!droppedNames.isEmpty()) runSync();
}

void TranscriptionLabStore::readDocuments(QList<TranscriptionLabEntry>& entries,
                                          QHash<QUuid, TranscriptionLabStageTimings>& timings, QStringList& lines) {
  // Without its index the audio and the timings name nothing: they go aside together.
  const QStringList everything{indexFileName, timingsFileName, audioFolderName};
  // A write cut short by a crash leaves the document's bytes beside it.
  const auto takeBack = [this, &lines](const QString& path, qint64 maxBytes, bool isList, const QString& what) {
    lines.append(takeBackAtLoad(
        path, what, maxBytes,
        [isList](const QByteArray& bytes) {
          QJsonParseError error{};
          const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
          return error.error == QJsonParseError::NoError && (isList ? document.isArray() : document.isObject());
        },
        clock->now()));
  };
  takeBack(indexPath(), storeReadLimits::labIndex, true, QStringLiteral("The Transcription Lab index"));
  takeBack(timingsPath(), storeReadLimits::labTimings, false, QStringLiteral("The Transcription Lab timings"));
  const DocumentRead index = readDocument(indexPath(), storeReadLimits::labIndex);
  const DocumentRead stored = readDocument(timingsPath(), storeReadLimits::labTimings);
  {
    // What is moved aside below leaves nothing behind; the write makes the file anew.
    QMutexLocker lock(&mutex);
    shared->indexIdentity = index.identity;
    shared->timingsIdentity = stored.identity;
  }
  switch (index.outcome) {
    case ReadOutcome::missing:
      break;
    case ReadOutcome::unreadable:
      return setAside(everything,
                      index.reason.isEmpty() ? QStringLiteral("the index could not be read")
                                             : QStringLiteral("the index could not be read: %1").arg(index.reason),
                      lines);
    case ReadOutcome::read: {
      if (!index.document.isArray()) return setAside(everything, QStringLiteral("the index is not a list"), lines);
      const QJsonArray array = index.document.array();
      int unreadable = 0;
      for (const QJsonValue& value : array) {
        if (std::optional<TranscriptionLabEntry> entry = TranscriptionLabEntry::fromJson(value)) {
          entries.append(std::move(*entry));
        } else {
          ++unreadable;
        }
      }
      if (unreadable > 0) {
        const QString reason =
            QStringLiteral("%1 of its %2 entries could not be read").arg(unreadable).arg(array.size());
        QMutexLocker lock(&mutex);
        // Behind a link the file is left as it is, and the link moves.
        shared->index = {index.isLink ? Document::Aside::move : Document::Aside::copy, reason, {}};
        lock.unlock();
        lines.append(QStringLiteral("Transcription Lab index: %1; they are hidden, and the index as it is will be "
                                    "kept aside before it is next written.")
                         .arg(reason));
      }
    }
  }

  switch (stored.outcome) {
    case ReadOutcome::missing:
      return;
    case ReadOutcome::unreadable:
      // The recordings do without their stage durations; only the timings go aside.
      return setAside({timingsFileName},
                      stored.reason.isEmpty() ? QStringLiteral("the timings could not be read")
                                              : QStringLiteral("the timings could not be read: %1").arg(stored.reason),
                      lines);
    case ReadOutcome::read:
      break;
  }
  if (!stored.document.isObject()) {
    return setAside({timingsFileName}, QStringLiteral("the timings are not an object"), lines);
  }
  const QJsonObject object = stored.document.object();
  int unreadable = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::optional<TranscriptionLabStageTimings> value = TranscriptionLabStageTimings::fromJson(it.value());
    if (!value) {
      ++unreadable;
      continue;
    }
    // A key that names no entry id is skipped; the same id in two letter cases keeps one.
    if (const std::optional<QUuid> id = json::decodeUuid(it.key())) timings.insert(*id, *value);
  }
  if (unreadable > 0) {
    const QString reason =
        QStringLiteral("%1 of its %2 stage durations could not be read").arg(unreadable).arg(object.size());
    QMutexLocker lock(&mutex);
    shared->timingsDocument = {stored.isLink ? Document::Aside::move : Document::Aside::copy, reason, {}};
    lock.unlock();
    lines.append(QStringLiteral("Transcription Lab timings: %1; they are hidden, and the timings as they are will be "
                                "kept aside before they are next written.")
                     .arg(reason));
  }
}

QString TranscriptionLabStore::freeAsideFolder() const {
  const QString stamp = clock->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString aside = directoryURL + QStringLiteral("/damaged-") + stamp;
  for (int n = 2; QFileInfo::exists(aside); ++n)
    aside = directoryURL + QStringLiteral("/damaged-%1-%2").arg(stamp).arg(n);
  return aside;
}

void TranscriptionLabStore::setAside(const QStringList& names, const QString& reason, QStringList& lines) {
  const QString aside = freeAsideFolder();
  QStringList moved;
  QStringList failed;
  const bool folderMade = makePrivateFolder(aside);
  for (const QString& name : names) {
    const QString from = directoryURL + QLatin1Char('/') + name;
    if (!present(from)) continue;
    if (folderMade && moveFile(from, aside + QLatin1Char('/') + name)) {
      moved.append(name);
      QMutexLocker lock(&mutex);
      if (name == indexFileName) shared->indexIdentity = FileIdentity();
      if (name == timingsFileName) shared->timingsIdentity = FileIdentity();
      continue;
    }
    failed.append(name);
    // Not written over until it is moved; the audio folder may take new recordings meanwhile.
    const Document pending{Document::Aside::move, reason, aside};
    QMutexLocker lock(&mutex);
    if (name == indexFileName) shared->index = pending;
    if (name == timingsFileName) shared->timingsDocument = pending;
  }
  const bool onlyTimings = names == QStringList{timingsFileName};
  QString message = QStringLiteral("Transcription Lab store is damaged (%1); moved %2 to %3. %4")
                        .arg(reason, moved.join(QStringLiteral(", ")), aside,
                             onlyTimings ? QStringLiteral("The recordings stay, without their stage timings.")
                                         : QStringLiteral("The Lab starts empty."));
  if (!failed.isEmpty()) {
    message += QStringLiteral(" Could not move: %1; they are not written over until they can be moved.")
                   .arg(failed.join(QStringLiteral(", ")));
  }
  lines.append(message);
}

void TranscriptionLabStore::submitSync() {
  writeAskedSinceFlush = true;
  writer->submit(QStringLiteral("transcription-lab"), [this] { return runSync(); });
}

QString TranscriptionLabStore::runSync() {
  Outcome outcome;
  outcome.error = sync(outcome);
  {
    QMutexLocker lock(&mutex);
    shared->outcomes.append(outcome);
  }
  postToMainThread(outcomeContext.get(), [this] { takeOutcomes(); });
  return outcome.error;
}

QString TranscriptionLabStore::sync(Outcome& outcome) {
  // Never written before it is read: the files may hold what no save has brought yet.
  loadOnWriter();
  // The audio first: an index never lists a recording whose audio is not there.
  QList<Held> toWrite;
  quint64 newestVersion = 0;
  {
    QMutexLocker lock(&mutex);
    for (const Held& held : std::as_const(shared->held)) {
      if (!held.audioWritten) toWrite.append(held);
    }
    newestVersion = shared->nextVersion - 1;
  }
  // Folders an older version left open to others are closed with the next write.
  makePrivateFolder(directoryURL);
  QString audioError;
  restrictToOwner(audioFolderPath());
  if (!toWrite.isEmpty()) {
    // Found at load or put in the folder's place since: moved aside as it is, and nothing behind a
    // link is written or closed.
    if (const std::optional<QString> refusal = audioFolderRefusal(audioFolderPath())) {
      const QString aside = freeAsideFolder();
      if (makePrivateFolder(aside, &audioError) &&
          moveFile(audioFolderPath(), aside + QLatin1Char('/') + audioFolderName)) {
        outcome.log.append(
            QStringLiteral("Transcription Lab: the audio folder %1 was moved, as it is, into %2, because "
                           "%3; the recordings go to a folder of the Lab's own.")
                .arg(QDir::toNativeSeparators(audioFolderPath()), aside, *refusal));
      } else {
        audioError = QStringLiteral(
                         "The Transcription Lab's audio folder %1 takes no recording, because %2, and it "
                         "could not be moved aside.")
                         .arg(QDir::toNativeSeparators(audioFolderPath()), *refusal);
      }
    }
    if (audioError.isEmpty()) makePrivateFolder(audioFolderPath(), &audioError);
  }
  for (const Held& held : std::as_const(toWrite)) {
    if (!audioError.isEmpty()) break;
    QString error;
    const QString audioPath = audioFolderPath() + QLatin1Char('/') + held.entry.audioFileName;
    if (!writeFileAtomically(audioPath, held.audio, &error)) {
      audioError = error.isEmpty() ? QStringLiteral("The audio could not be written.") : error;
      reportUnwritableStore(audioPath, audioError);
      continue;
    }
    QMutexLocker lock(&mutex);
    for (Held& each : shared->held) {
      if (each.entry.id == held.entry.id && each.version == held.version) each.audioWritten = true;
    }
  }

  QList<TranscriptionLabEntry> listed;
  QHash<QUuid, TranscriptionLabStageTimings> timings;
  QSet<QString> deletions;
  Document index;
  Document timingsDocument;
  {
    QMutexLocker lock(&mutex);
    QSet<QUuid> pending;
    for (const Held& held : std::as_const(shared->held)) {
      if (!held.audioWritten) pending.insert(held.entry.id);
    }
    for (const TranscriptionLabEntry& entry : std::as_const(shared->entries)) {
      if (pending.contains(entry.id)) continue;
      listed.append(entry);
      if (const auto found = shared->timings.constFind(entry.id); found != shared->timings.cend()) {
        timings.insert(entry.id, *found);
      }
    }
    deletions = shared->audioToDelete;
    index = shared->index;
    timingsDocument = shared->timingsDocument;
  }
  // Recordings of this round that are still not on disk have used up one try.
  const auto finish = [&](const QString& error) {
    if (error.isEmpty()) return error;
    QMutexLocker lock(&mutex);
    for (Held& held : shared->held) {
      if (held.version <= newestVersion) ++held.failedAttempts;
    }
    return error;
  };
  // Both documents of one damage go into one folder.
  QString newAsideFolder;
  const auto keepAside = [&](const QString& name, const Document& document, QString* error) {
    const QString from = directoryURL + QLatin1Char('/') + name;
    if (document.aside == Document::Aside::none || !present(from)) return true;
    if (document.folder.isEmpty() && newAsideFolder.isEmpty()) newAsideFolder = freeAsideFolder();
    const QString folder = document.folder.isEmpty() ? newAsideFolder : document.folder;
    QString to = folder + QLatin1Char('/') + name;
    if (present(to)) to = freeCopyPathBeside(to, QStringLiteral("again"), clock->now());
    const bool kept =
        makePrivateFolder(folder, error) &&
        (document.aside == Document::Aside::move ? moveFile(from, to)
                                                 : keepCopyOf(from, to, error, storeReadLimits::labIndex));
    if (!kept) {
      *error = QStringLiteral(
                   "The Transcription Lab's %1 (%2) must be kept aside before it is written over, but it "
                   "could not be %3 to %4.")
                   .arg(name, document.reason,
                        document.aside == Document::Aside::move ? QStringLiteral("moved") : QStringLiteral("copied"),
                        folder);
      return false;
    }
    outcome.log.append(
        QStringLiteral("Transcription Lab: the %1 as it was (%2) is kept in %3.").arg(name, document.reason, folder));
    if (document.aside == Document::Aside::move) {
      QMutexLocker lock(&mutex);
      (name == indexFileName ? shared->indexIdentity : shared->timingsIdentity) = FileIdentity();
    }
    return true;
  };
  // Written only over what was read or last written there; anything put in its place meanwhile
  // goes aside as a damaged document does.
  const auto writeDocument = [&](const QString& name, const QByteArray& data, QString* error) {
    FileIdentity& identity = name == indexFileName ? shared->indexIdentity : shared->timingsIdentity;
    StoreFileWrite write;
    write.time = clock->now();
    write.maxCopyBytes = name == indexFileName ? storeReadLimits::labIndex : storeReadLimits::labTimings;
    if (newAsideFolder.isEmpty()) newAsideFolder = freeAsideFolder();
    write.asideFolder = newAsideFolder;
    {
      QMutexLocker lock(&mutex);
      write.expected = identity;
    }
    const bool written = writeStoreFile(directoryURL + QLatin1Char('/') + name, data, write);
    if (!write.keptAside.isEmpty()) {
      outcome.log.append(QStringLiteral("Transcription Lab: the %1 as it was (%2) is kept in %3.")
                             .arg(name, write.reason, QFileInfo(write.keptAside).absolutePath()));
    }
    QMutexLocker lock(&mutex);
    if (!written) {
      *error = write.error.isEmpty() ? QStringLiteral("The file could not be written.") : write.error;
      if (!write.keptAside.isEmpty() && write.found != StandingChange::changed) identity = FileIdentity();
      return false;
    }
    identity = write.identity;
    return true;
  };

  QString error;
  if (!keepAside(indexFileName, index, &error)) return finish(error);
  {
    QMutexLocker lock(&mutex);
    if (shared->index.aside == index.aside && shared->index.reason == index.reason) shared->index = {};
  }
  if (!writeDocument(indexFileName, encodeIndex(listed), &error)) return finish(error);
  {
    QSet<QUuid> listedIds;
    for (const TranscriptionLabEntry& entry : std::as_const(listed)) listedIds.insert(entry.id);
    QMutexLocker lock(&mutex);
    shared->held.removeIf([&](const Held& held) {
      if (!held.audioWritten || !listedIds.contains(held.entry.id)) return false;
      if (held.failedAttempts > 0) ++outcome.recovered;
      return true;
    });
  }

  // Only once the index no longer lists them.
  QSet<QString> listedNames;
  for (const TranscriptionLabEntry& entry : std::as_const(listed)) listedNames.insert(entry.audioFileName);
  for (const QString& name : std::as_const(deletions)) {
    if (!listedNames.contains(name)) removeAudio(name, &outcome.log);
  }
  {
    QMutexLocker lock(&mutex);
    for (const QString& name : std::as_const(deletions)) shared->audioToDelete.remove(name);
  }

  if (!keepAside(timingsFileName, timingsDocument, &error)) return finish(error);
  {
    QMutexLocker lock(&mutex);
    if (shared->timingsDocument.aside == timingsDocument.aside &&
        shared->timingsDocument.reason == timingsDocument.reason) {
      shared->timingsDocument = {};
    }
  }
  if (!writeDocument(timingsFileName, encodeTimings(timings), &error)) return finish(error);
  return finish(audioError);
}

void TranscriptionLabStore::takeOutcomes() {
  QList<Outcome> outcomes;
  QList<Held> givenUp;
  {
    QMutexLocker lock(&mutex);
    outcomes.swap(shared->outcomes);
    // Recordings that could not be written wait in memory up to the bound, the oldest giving
    // way first; one being written for the first time is not counted yet.
    qint64 heldBytes = 0;
    for (const Held& held : std::as_const(shared->held)) {
      if (held.failedAttempts > 0) heldBytes += held.audio.size();
    }
    std::optional<qsizetype> oldest;
    while (heldBytes > maxHeldAudioBytes) {
      oldest.reset();
      for (qsizetype i = 0; i < shared->held.size(); ++i) {
        const Held& held = shared->held[i];
        if (held.failedAttempts == 0) continue;
        if (!oldest || held.entry.createdAt < shared->held[*oldest].entry.createdAt) oldest = i;
      }
      if (!oldest) break;
      const Held held = shared->held.takeAt(*oldest);
      heldBytes -= held.audio.size();
      shared->entries.removeIf([&](const TranscriptionLabEntry& e) { return e.id == held.entry.id; });
      shared->timings.remove(held.entry.id);
      givenUp.append(held);
    }
  }
  for (const Outcome& outcome : std::as_const(outcomes)) {
    for (const QString& line : outcome.log) log(line);
    if (outcome.recovered > 0) {
      log(QStringLiteral("Archived %1 Transcription Lab recording(s) that could not be written before.")
              .arg(outcome.recovered));
    }
    if (!outcome.error.isEmpty()) {
      log(QStringLiteral("Failed to archive transcription lab recording: %1 It is kept and tried again with the next "
                         "recording.")
              .arg(outcome.error));
    }
  }
  QStringList removed;
  for (const Held& held : std::as_const(givenUp)) {
    // Its audio may be on disk while no index lists it.
    if (held.audioWritten) removeAudio(held.entry.audioFileName, &removed);
    log(QStringLiteral("Dropped the Transcription Lab recording %1 after %2 failed attempts to write it: the "
                       "recordings that could not be written hold more than %3 bytes of audio.")
            .arg(json::encodeUuid(held.entry.id))
            .arg(held.failedAttempts)
            .arg(maxHeldAudioBytes));
  }
  for (const QString& line : std::as_const(removed)) log(line);
  if (!givenUp.isEmpty() && !droppedNoticeGiven && onRecordingsDropped) {
    droppedNoticeGiven = true;
    onRecordingsDropped();
  }
}

void TranscriptionLabStore::removeAudio(const QString& audioFileName, QStringList* lines) const {
  if (!isPlainAudioFileName(audioFileName)) {
    lines->append(
        QStringLiteral("Skipped a Transcription Lab audio file name that is not a plain recording name: \"%1\".")
            .arg(audioFileName));
    return;
  }
  // Behind a link the files are the user's, whatever their names.
  if (folderStanding(audioFolderPath()).isLink) return;
  QFile::remove(audioFolderPath() + QLatin1Char('/') + audioFileName);
}

void TranscriptionLabStore::log(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

}  // namespace wendril
