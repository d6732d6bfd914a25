#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QMutexLocker>
#include <QStandardPaths>
#include <algorithm>
#include <utility>

#include "core/BackgroundFileWriter.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/IniSettingsCodec.h"
#include "core/SerialQueue.h"
#include "core/SettingsStore.h"
#include "core/StoreReadLimits.h"

namespace wendril {

struct IniSettingsStore::Entry {
  // The value's text as the file holds it, written back as it is while `rawIsCurrent`: a value
  // nobody changed is never decoded and encoded again.
  QByteArray raw;
  bool rawIsCurrent = true;
  // Decoded on first read, or set.
  std::optional<QVariant> value;
  // The file's order: sections and keys are written in the order they were read, new keys after.
  qint64 position = 0;
  // The hand-written comment lines before it (and before its section's line), written back there.
  QByteArray comments;
  QByteArray groupComments;
  // A long value's decoding, begun on the store's own thread.
  std::optional<QFuture<QVariant>> decoding;
};

struct IniSettingsStore::State {
  // The file as read at start; entries nobody changed point into it rather than copy it, unless a
  // value too long to hold was dropped: the text then goes at once.
  QByteArray fileText;
  QMap<QString, Entry> entries;
  // Comment lines after the last setting.
  QByteArray trailingComments;
  qint64 nextPosition = 0;
  QStringList problems;
  // Why a copy of the file is to be kept before the next write.
  QStringList asideReasons;
  // What stands at the path is no settings file of ours to write through or copy (a special
  // file, a link to a damaged one): it is moved aside whole, and a file of our own takes its place.
  bool moveAside = false;
  bool copyKept = false;
  QString keptCopyPath;
  QString lastWriteError;
  QString lastLoggedError;
  quint64 changes = 0;
  quint64 handedOn = 0;
  quint64 saved = 0;
};

namespace {

// As QSettings reads keys: no slash at either end, none doubled.
QString normalizedKey(const QString& key) {
  QString result;
  result.reserve(key.size());
  for (const QChar c : key) {
    if (c == u'/' && (result.isEmpty() || result.back() == u'/')) continue;
    result += c;
  }
  if (result.endsWith(u'/')) result.chop(1);
  return result;
}

// A key in the group of that name: everything before its first "/".
QStringView groupOf(const QString& key) {
  const qsizetype slash = key.indexOf(u'/');
  return slash < 0 ? QStringView() : QStringView(key).first(slash);
}

}  // namespace

QString IniSettingsStore::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/Wendril/Wendril.ini");
}

IniSettingsStore::IniSettingsStore(KnownKey knownKey) : IniSettingsStore(defaultPath(), true, std::move(knownKey)) {}

IniSettingsStore::IniSettingsStore(const QString& iniPath, bool ownFolder, KnownKey knownKey)
    : clock(&Clock::system()),
      path(QFileInfo(iniPath).absoluteFilePath()),
      ownFolder(ownFolder),
      knownKey(std::move(knownKey)),
      state(std::make_unique<State>()),
      writer(std::make_unique<BackgroundFileWriter>(QStringLiteral("Settings Writer"))) {
  if (QCoreApplication::instance()) writeContext = std::make_unique<QObject>();
  if (ownFolder) {
    // Whatever an older version left open is closed now; new files are private anyway.
    restrictToOwner(QFileInfo(path).absolutePath());
    restrictToOwner(path);
  }
  load();
  boundValues();
}

IniSettingsStore::~IniSettingsStore() {
  flush();
  writer.reset();
  writeContext.reset();
}

void IniSettingsStore::load() {
  StoreFileRead file = readStoreFile(path, storeReadLimits::settings);
  if (file.status == StoreFileRead::Status::missing) return;
  if (file.status == StoreFileRead::Status::unreadable) {
    state->problems.append(QStringLiteral("the file could not be read: %1").arg(file.reason));
    state->moveAside = true;
    state->asideReasons.append(
        QStringLiteral("it held what could not be read (%1)").arg(state->problems.join(QStringLiteral("; "))));
    return;
  }
  state->fileText = std::move(file.bytes);
  IniSettingsCodec::Document document = IniSettingsCodec::parse(state->fileText);
  const bool holdsKnownKey =
      !knownKey || std::any_of(document.entries.cbegin(), document.entries.cend(),
                               [this](const IniSettingsCodec::Entry& entry) { return knownKey(entry.key); });
  if (file.isLink && !holdsKnownKey) {
    // A file of the user's that happens to read as INI (notes, an empty file): not ours to write
    // through or to take settings from. The link moves aside and the store starts afresh.
    state->fileText.clear();
    state->moveAside = true;
    state->asideReasons.append(QStringLiteral("it is a link to %1, which holds none of Wendril's settings")
                                   .arg(QDir::toNativeSeparators(QFile::symLinkTarget(path))));
    return;
  }
  state->problems = std::move(document.problems);
  // A linked file (kept in a dotfiles repository, say) is written through while it reads
  // whole; a damaged one is left as it is behind its link.
  if (file.isLink && !state->problems.isEmpty()) state->moveAside = true;
  for (IniSettingsCodec::Entry& read : document.entries) {
    Entry entry;
    entry.position = state->nextPosition++;
    entry.comments = std::move(read.comments);
    entry.groupComments = std::move(read.groupComments);
    if (read.rawIsSound) {
      // Never changed in place, and `fileText` lives as long as the store (or until
      // `boundValues` makes copies of what it keeps).
      entry.raw = QByteArray::fromRawData(read.rawValue.data(), read.rawValue.size());
    } else {
      // Read as far as it goes, and written anew so the file is whole again.
      entry.value = IniSettingsCodec::decodeValue(read.rawValue);
      entry.rawIsCurrent = false;
    }
    state->entries.insert(read.key, std::move(entry));
  }
  state->trailingComments = std::move(document.trailingComments);
  if (!state->problems.isEmpty()) {
    state->asideReasons.append(
        QStringLiteral("it held what could not be read (%1)").arg(state->problems.join(QStringLiteral("; "))));
  }
}

void IniSettingsStore::boundValues() {
  QStringList tooLong;
  for (auto it = state->entries.begin(); it != state->entries.end();) {
    const qsizetype bytes = it->raw.size();
    if (bytes > maxValueBytes) {
      // The value's text is not quoted: it may hold what the user typed.
      state->problems.append(QStringLiteral("%1: a value of %2 bytes, more than the %3 a setting may hold")
                                 .arg(it.key())
                                 .arg(bytes)
                                 .arg(maxValueBytes));
      tooLong.append(it.key());
      // Its comments stay where it stood.
      const QString droppedKey = it.key();
      const Entry dropped = *it;
      it = state->entries.erase(it);
      carryComments(droppedKey, dropped);
      continue;
    }
    ++it;
  }
  if (!tooLong.isEmpty()) {
    // The file's text is mostly the value dropped: what is kept of it is copied out, and the text
    // goes, so the session does not carry it.
    for (Entry& entry : state->entries) {
      if (entry.rawIsCurrent) entry.raw = QByteArray(entry.raw.constData(), entry.raw.size());
    }
    state->fileText = QByteArray();
    keepCopyAside(QStringLiteral("%1 held more than a setting may hold (%2 bytes); the default is used")
                      .arg(tooLong.join(QStringLiteral(", ")))
                      .arg(maxValueBytes));
  }
  for (Entry& entry : state->entries) {
    if (entry.raw.size() <= maxInlineDecodeBytes) continue;
    if (!decoder) decoder = std::make_unique<SerialQueue>(QStringLiteral("Settings Reader"));
    entry.decoding = decoder->submit([raw = entry.raw] { return IniSettingsCodec::decodeValue(raw); });
  }
}

void IniSettingsStore::carryComments(const QString& removedKey, const Entry& removed) {
  if (removed.comments.isEmpty() && removed.groupComments.isEmpty()) return;
  // The entry written after it takes them; called with the entry already gone.
  auto next = state->entries.end();
  for (auto it = state->entries.begin(); it != state->entries.end(); ++it) {
    if (it->position > removed.position && (next == state->entries.end() || it->position < next->position)) {
      next = it;
    }
  }
  if (next == state->entries.end()) {
    state->trailingComments.prepend(removed.groupComments + removed.comments);
  } else if (groupOf(next.key()) == groupOf(removedKey)) {
    next->groupComments.prepend(removed.groupComments);
    next->comments.prepend(removed.comments);
  } else {
    // They stood at the end of the group before: they stay before the next group's line.
    next->groupComments.prepend(removed.groupComments + removed.comments);
  }
}

QVariant IniSettingsStore::value(const QString& key) const {
  const QString normalized = normalizedKey(key);
  QByteArray raw;
  std::optional<QFuture<QVariant>> decoding;
  {
    QMutexLocker lock(&mutex);
    // The const lookup: a writer may share the map, and a lookup alone must not copy it.
    const auto found = std::as_const(state->entries).find(normalized);
    if (found == state->entries.cend()) return {};
    if (found->value) return *found->value;
    raw = found->raw;
    decoding = found->decoding;
  }
  // Outside the lock: other threads read and write on while a value is decoded.
  const QVariant decoded = decoding ? decoding->result() : IniSettingsCodec::decodeValue(raw);
  QMutexLocker lock(&mutex);
  const auto found = state->entries.find(normalized);
  // A change meanwhile is newer than the text decoded here.
  if (found == state->entries.end()) return {};
  if (!found->value) {
    found->value = decoded;
    found->decoding.reset();
  }
  return *found->value;
}

bool IniSettingsStore::contains(const QString& key) const {
  QMutexLocker lock(&mutex);
  return state->entries.contains(normalizedKey(key));
}

void IniSettingsStore::setValue(const QString& key, const QVariant& value) {
  QMutexLocker lock(&mutex);
  const QString normalized = normalizedKey(key);
  auto found = state->entries.find(normalized);
  if (found == state->entries.end()) {
    Entry entry;
    entry.rawIsCurrent = false;
    entry.position = state->nextPosition++;
    found = state->entries.insert(normalized, std::move(entry));
  }
  found->raw.clear();
  found->rawIsCurrent = false;
  found->value = value;
  ++state->changes;
  scheduleWrite();
}

void IniSettingsStore::remove(const QString& key) {
  QMutexLocker lock(&mutex);
  const QString normalized = normalizedKey(key);
  // The key and everything in the group of that name.
  const QString prefix = normalized + u'/';
  QList<std::pair<QString, Entry>> removed;
  if (const auto found = state->entries.find(normalized); found != state->entries.end()) {
    removed.append({found.key(), *found});
    state->entries.erase(found);
  }
  for (auto it = state->entries.lowerBound(prefix); it != state->entries.end() && it.key().startsWith(prefix);) {
    removed.append({it.key(), *it});
    it = state->entries.erase(it);
  }
  if (removed.isEmpty()) return;
  // Hand-written comments outlive the settings they stood by. The last goes first, so that each
  // earlier one lands in front of it.
  std::sort(removed.begin(), removed.end(),
            [](const auto& a, const auto& b) { return a.second.position > b.second.position; });
  for (const auto& [removedKey, entry] : std::as_const(removed)) carryComments(removedKey, entry);
  ++state->changes;
  scheduleWrite();
}

void IniSettingsStore::keepCopyAside(const QString& reason) {
  QMutexLocker lock(&mutex);
  // The copy kept earlier in this run was made before the first write: it holds the value too.
  if (state->copyKept) return;
  state->asideReasons.append(reason);
}

void IniSettingsStore::scheduleWrite() {
  if (!writeContext) {
    submitWrite();
    return;
  }
  if (writeScheduled) return;
  // Start-up alone writes a dozen keys; they go out together.
  writeScheduled = true;
  QMetaObject::invokeMethod(
      writeContext.get(),
      [this] {
        QMutexLocker lock(&mutex);
        writeScheduled = false;
        if (state->handedOn < state->changes) submitWrite();
      },
      Qt::QueuedConnection);
}

void IniSettingsStore::submitWrite() {
  state->handedOn = state->changes;
  writer->submit(path, [this, logger = debugLogger] { return writeNow(logger); });
}

void IniSettingsStore::flush() {
  {
    QMutexLocker lock(&mutex);
    if (state->saved < state->changes) submitWrite();
  }
  writer->waitUntilIdle();
}

QString IniSettingsStore::writeNow(const DebugLogger& logger) {
  QMap<QString, Entry> entries;
  QByteArray trailingComments;
  quint64 generation = 0;
  QStringList reasons;
  bool moveWhole = false;
  {
    QMutexLocker lock(&mutex);
    entries = state->entries;
    trailingComments = state->trailingComments;
    generation = state->changes;
    if (!state->copyKept) reasons = state->asideReasons;
    moveWhole = state->moveAside;
  }
  const auto log = [&logger](const QString& line) {
    if (logger) logger(DebugLogCategory::model, line);
  };
  const auto failed = [&](const QString& error) {
    QMutexLocker lock(&mutex);
    state->lastWriteError = error;
    if (error == state->lastLoggedError) return error;
    state->lastLoggedError = error;
    lock.unlock();
    log(QStringLiteral("The settings could not be saved: %1 They are kept and saved with the next change.").arg(error));
    return error;
  };

  if (QString folderError; ownFolder && !makePrivateFolder(QFileInfo(path).absolutePath(), &folderError)) {
    return failed(folderError);
  }
  if (!reasons.isEmpty()) {
    QString copy;
    const QFileInfo there(path);
    if (there.exists() || there.isSymLink()) {
      QString error;
      if (moveWhole) {
        // Nothing behind it is read, written or copied: the link or special file itself moves.
        copy = moveAside(path, QStringLiteral("damaged"), clock->now(), &error).value_or(QString());
      } else {
        copy = freeCopyPathBeside(path, QStringLiteral("damaged"), clock->now());
        if (!keepCopyOf(path, copy, &error, storeReadLimits::settings)) copy.clear();
      }
      if (copy.isEmpty()) {
        return failed(QStringLiteral("The settings file must be kept as it is before it is written over, because %1, "
                                     "but no copy could be made: %2")
                          .arg(reasons.join(QStringLiteral("; ")), error));
      }
      log((moveWhole ? QStringLiteral("The settings file %1 was moved aside as it is, as %2, because %3; a settings "
                                      "file of Wendril's own takes its place.")
                     : QStringLiteral("The settings file %1 was kept as %2 before it was written over, because %3."))
              .arg(QDir::toNativeSeparators(path), QFileInfo(copy).fileName(), reasons.join(QStringLiteral("; "))));
    }
    QMutexLocker lock(&mutex);
    state->copyKept = !copy.isEmpty();
    state->keptCopyPath = copy;
    state->asideReasons.clear();
    state->moveAside = false;
  }

  QList<std::pair<qint64, IniSettingsCodec::Line>> ordered;
  ordered.reserve(entries.size());
  for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
    const Entry& entry = it.value();
    ordered.append({entry.position,
                    {it.key(), entry.rawIsCurrent ? entry.raw : IniSettingsCodec::encodeValue(*entry.value),
                     entry.comments, entry.groupComments}});
  }
  entries.clear();
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<IniSettingsCodec::Line> lines;
  lines.reserve(ordered.size());
  for (auto& [position, line] : ordered) lines.append(std::move(line));
  ordered.clear();

  QString error;
  if (!writeFileAtomically(path, IniSettingsCodec::encode(lines, trailingComments), &error)) {
    return failed(error.isEmpty() ? QStringLiteral("The file could not be written.") : error);
  }
  QMutexLocker lock(&mutex);
  state->saved = std::max(state->saved, generation);
  state->lastWriteError.clear();
  state->lastLoggedError.clear();
  return {};
}

QStringList IniSettingsStore::loadProblems() const {
  QMutexLocker lock(&mutex);
  return state->problems;
}

QString IniSettingsStore::keptCopyPath() const {
  QMutexLocker lock(&mutex);
  return state->keptCopyPath;
}

QString IniSettingsStore::lastWriteError() const {
  QMutexLocker lock(&mutex);
  return state->lastWriteError;
}

}  // namespace wendril
