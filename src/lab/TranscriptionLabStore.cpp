#include "lab/TranscriptionLabStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Json.h"

namespace wendril {

namespace {

// A file read of a document that exists: missing is not damage, unreadable is.
enum class ReadOutcome { missing, unreadable, read };

ReadOutcome readDocument(const QString& path, QJsonDocument& document) {
  if (!QFileInfo::exists(path)) return ReadOutcome::missing;
  const std::optional<QByteArray> bytes = readWholeFile(path);
  if (!bytes) return ReadOutcome::unreadable;
  QJsonParseError error;
  document = QJsonDocument::fromJson(*bytes, &error);
  return error.error == QJsonParseError::NoError ? ReadOutcome::read : ReadOutcome::unreadable;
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

}  // namespace

TranscriptionLabStore::TranscriptionLabStore(std::optional<QString> directory, int maxEntries)
    : directoryURL(directory ? *directory : defaultDirectoryURL()), maxEntries(maxEntries), clock(&Clock::system()) {}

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
  const std::optional<QString> audioPath = audioFilePath(entry);
  if (!audioPath) {
    return QStringLiteral("The audio file name \"%1\" is not a plain recording name.").arg(entry.audioFileName);
  }
  // Both documents are read before the audio is written: a reset of a damaged store moves the
  // audio folder aside, and must not take the new recording with it or leave entries behind
  // whose audio went with it.
  bool indexReset = false;
  bool timingsReset = false;
  QList<TranscriptionLabEntry> entries = readIndex(&indexReset);
  QHash<QUuid, TranscriptionLabStageTimings> timings = readTimings(&timingsReset);
  if (timingsReset) entries.clear();

  if (!QDir().mkpath(audioFolderPath())) {
    return QStringLiteral("Could not create the folder %1.").arg(audioFolderPath());
  }
  const bool audioWasListed = std::any_of(entries.cbegin(), entries.cend(), [&](const TranscriptionLabEntry& e) {
    return e.audioFileName == entry.audioFileName;
  });
  QString writeError;
  if (!writeFileAtomically(*audioPath, audioData, &writeError)) return writeError;

  entries.removeIf([&](const TranscriptionLabEntry& e) { return e.id == entry.id; });
  entries.append(entry);
  sortNewestFirst(entries);
  timings.insert(entry.id, TranscriptionLabStageTimings{transcriptionDuration, cleanupDuration});

  const qsizetype keep = std::max(0, maxEntries);
  const QList<TranscriptionLabEntry> dropped = entries.mid(keep);
  entries = entries.mid(0, keep);
  for (const TranscriptionLabEntry& gone : dropped) timings.remove(gone.id);

  if (const std::optional<QString> error = writeIndex(entries)) {
    // No index lists the new audio: it goes again, unless the previous index already listed it.
    if (!audioWasListed) QFile::remove(*audioPath);
    return error;
  }
  // Only once the index no longer lists them.
  QSet<QString> droppedNames;
  for (const TranscriptionLabEntry& gone : dropped) droppedNames.insert(gone.audioFileName);
  for (const QString& name : std::as_const(droppedNames)) removeAudio(name);
  return writeTimings(timings);
}

QList<TranscriptionLabEntry> TranscriptionLabStore::loadIndex() { return readIndex(nullptr); }

QHash<QUuid, TranscriptionLabStageTimings> TranscriptionLabStore::loadTimings() { return readTimings(nullptr); }

QList<TranscriptionLabEntry> TranscriptionLabStore::readIndex(bool* wasReset) {
  QJsonDocument document;
  switch (readDocument(indexPath(), document)) {
    case ReadOutcome::missing:
      return {};
    case ReadOutcome::unreadable:
      resetStore(QStringLiteral("the index could not be read"));
      if (wasReset) *wasReset = true;
      return {};
    case ReadOutcome::read:
      break;
  }
  QList<TranscriptionLabEntry> entries;
  bool decoded = document.isArray();
  for (const QJsonValue& value : document.array()) {
    std::optional<TranscriptionLabEntry> entry = TranscriptionLabEntry::fromJson(value);
    if (!entry) {
      decoded = false;
      break;
    }
    entries.append(std::move(*entry));
  }
  if (!decoded) {
    resetStore(QStringLiteral("the index could not be decoded"));
    if (wasReset) *wasReset = true;
    return {};
  }
  QList<TranscriptionLabEntry> kept = dropShortEntries(entries);
  sortNewestFirst(kept);
  return kept;
}

QHash<QUuid, TranscriptionLabStageTimings> TranscriptionLabStore::readTimings(bool* wasReset) {
  QJsonDocument document;
  switch (readDocument(timingsPath(), document)) {
    case ReadOutcome::missing:
      return {};
    case ReadOutcome::unreadable:
      resetStore(QStringLiteral("the timings could not be read"));
      if (wasReset) *wasReset = true;
      return {};
    case ReadOutcome::read:
      break;
  }
  QHash<QUuid, TranscriptionLabStageTimings> timings;
  bool decoded = document.isObject();
  const QJsonObject object = document.object();
  for (auto it = object.begin(); decoded && it != object.end(); ++it) {
    const std::optional<TranscriptionLabStageTimings> value = TranscriptionLabStageTimings::fromJson(it.value());
    if (!value) {
      decoded = false;
      break;
    }
    // A key that names no entry id is skipped; the same id in two letter cases keeps one.
    if (const std::optional<QUuid> id = json::decodeUuid(it.key())) timings.insert(*id, *value);
  }
  if (!decoded) {
    resetStore(QStringLiteral("the timings could not be decoded"));
    if (wasReset) *wasReset = true;
    return {};
  }
  return timings;
}

std::optional<QString> TranscriptionLabStore::writeIndex(const QList<TranscriptionLabEntry>& entries) {
  QByteArray document("[");
  for (const TranscriptionLabEntry& entry : entries) {
    const std::optional<QJsonObject> object = entry.toJson();
    if (!object) return QStringLiteral("The recording's data holds a number that cannot be stored.");
    if (document.size() > 1) document += ',';
    document += encodeOrdered(*object, entryKeyOrder());
  }
  document += ']';
  QString error;
  if (!writeFileAtomically(indexPath(), document, &error)) return error;
  return std::nullopt;
}

std::optional<QString> TranscriptionLabStore::writeTimings(const QHash<QUuid, TranscriptionLabStageTimings>& timings) {
  QMap<QString, QByteArray> encoded;
  for (auto it = timings.cbegin(); it != timings.cend(); ++it) {
    const std::optional<QJsonObject> value = it.value().toJson();
    if (!value) return QStringLiteral("A stage duration is a number that cannot be stored.");
    encoded.insert(json::encodeUuid(it.key()), encodeOrdered(*value, timingsKeyOrder()));
  }
  QByteArray document("{");
  for (auto it = encoded.cbegin(); it != encoded.cend(); ++it) {
    if (document.size() > 1) document += ',';
    document += encodeValue(it.key()) + ':' + it.value();
  }
  document += '}';
  QString error;
  if (!writeFileAtomically(timingsPath(), document, &error)) return error;
  return std::nullopt;
}

void TranscriptionLabStore::removeTimings(const QSet<QUuid>& ids) {
  QJsonDocument document;
  if (readDocument(timingsPath(), document) != ReadOutcome::read || !document.isObject()) return;
  QHash<QUuid, TranscriptionLabStageTimings> timings;
  const QJsonObject object = document.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::optional<TranscriptionLabStageTimings> value = TranscriptionLabStageTimings::fromJson(it.value());
    if (!value) return;
    const std::optional<QUuid> id = json::decodeUuid(it.key());
    if (id && !ids.contains(*id)) timings.insert(*id, *value);
  }
  writeTimings(timings);
}

QList<TranscriptionLabEntry> TranscriptionLabStore::dropShortEntries(const QList<TranscriptionLabEntry>& entries) {
  QList<TranscriptionLabEntry> kept;
  QSet<QUuid> droppedIDs;
  QList<QString> droppedNames;
  for (const TranscriptionLabEntry& entry : entries) {
    if (entry.audioDuration >= minimumAudioDuration) {
      kept.append(entry);
    } else {
      droppedIDs.insert(entry.id);
      droppedNames.append(entry.audioFileName);
    }
  }
  if (droppedIDs.isEmpty()) return kept;
  for (const QString& name : std::as_const(droppedNames)) removeAudio(name);
  writeIndex(kept);
  removeTimings(droppedIDs);
  return kept;
}

void TranscriptionLabStore::removeAudio(const QString& audioFileName) {
  TranscriptionLabEntry named;
  named.audioFileName = audioFileName;
  if (const std::optional<QString> path = audioFilePath(named)) QFile::remove(*path);
}

void TranscriptionLabStore::resetStore(const QString& reason) {
  const QString stamp = clock->now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  QString aside = directoryURL + QStringLiteral("/damaged-") + stamp;
  for (int n = 2; QFileInfo::exists(aside); ++n) {
    aside = directoryURL + QStringLiteral("/damaged-%1-%2").arg(stamp).arg(n);
  }
  if (!QDir().mkpath(aside)) {
    log(QStringLiteral("Transcription Lab store is damaged (%1) and could not be moved aside: the folder %2 could "
                       "not be created.")
            .arg(reason, aside));
    return;
  }
  QStringList moved;
  QStringList failed;
  for (const QString& name : {indexFileName, timingsFileName, audioFolderName}) {
    const QString from = directoryURL + QLatin1Char('/') + name;
    if (!QFileInfo::exists(from)) continue;
    if (QDir().rename(from, aside + QLatin1Char('/') + name)) {
      moved.append(name);
    } else {
      failed.append(name);
    }
  }
  QString message = QStringLiteral("Transcription Lab store is damaged (%1); moved %2 to %3. The Lab starts empty.")
                        .arg(reason, moved.join(QStringLiteral(", ")), aside);
  if (!failed.isEmpty()) message += QStringLiteral(" Could not move: %1.").arg(failed.join(QStringLiteral(", ")));
  log(message);
}

void TranscriptionLabStore::log(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

}  // namespace wendril
