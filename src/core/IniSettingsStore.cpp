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
#include "core/LeftoverTakeBack.h"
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
  // The change that last set it; 0 for a value as read.
  quint64 changedAt = 0;
  // Read from the file: its comments hold the spacing that stood before it.
  bool fromFile = false;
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
  QStringList leftoverNotes;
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
  // What the file was when it was last read or written, and the changes it then held: a change
  // made since is the app's, anything else the file holds that differs is the user's.
  FileIdentity identity;
  quint64 fileGeneration = 0;
  // Keys (and "group/" for whole groups) removed, by the change that removed them.
  QMap<QString, quint64> removedAt;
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

// A linked file is taken for the app's settings only when it plainly is one: it holds the key every
// set-up settings file holds, or several the app knows. One shared name ("preferredLanguage") is
// no sign: that file is another program's.
bool plainlySettingsOf(const IniSettingsCodec::Document& document, const IniSettingsStore::KnownKey& knownKey) {
  int known = 0;
  for (const IniSettingsCodec::Entry& entry : document.entries) {
    if (entry.key == QLatin1String("onboardingCompleted")) return true;
    if (!knownKey || knownKey(entry.key)) ++known;
  }
  return known >= IniSettingsStore::minKnownKeysOfALinkedFile;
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
  // A write cut short by a crash leaves the settings beside the file; one that reads whole counts.
  state->leftoverNotes = takeBackAtLoad(
      path, QStringLiteral("The settings file"), storeReadLimits::settings,
      [](const QByteArray& bytes) {
        const IniSettingsCodec::Document document = IniSettingsCodec::parse(bytes);
        return !document.entries.empty() && document.problems.isEmpty();
      },
      clock->now());
  StoreFileRead file = readStoreFile(path, storeReadLimits::settings);
  if (file.status == StoreFileRead::Status::missing) return;
  if (file.status == StoreFileRead::Status::unreadable) {
    state->problems.append(QStringLiteral("the file could not be read: %1").arg(file.reason));
    state->moveAside = true;
    state->asideReasons.append(
        QStringLiteral("it held what could not be read (%1)").arg(state->problems.join(QStringLiteral("; "))));
    return;
  }
  state->identity = file.identity;
  state->fileText = std::move(file.bytes);
  IniSettingsCodec::Document document = IniSettingsCodec::parse(state->fileText);
  if (file.isLink && !plainlySettingsOf(document, knownKey)) {
    // A file of the user's that happens to read as INI (notes, an empty file, another program's
    // settings): not ours to write through or to take settings from. The link moves aside and the
    // store starts afresh.
    state->fileText.clear();
    state->moveAside = true;
    state->asideReasons.append(QStringLiteral("it is a link to %1, which is not plainly a settings file of Wendril's")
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
    entry.fromFile = true;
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
    return;
  }
  if (groupOf(next.key()) == groupOf(removedKey)) {
    // The lines just above it spoke of it: a blank line takes its place, so that they do not read
    // as the next setting's.
    QByteArray comments = removed.comments;
    if (!comments.trimmed().isEmpty() && !comments.endsWith("\n\n") && !next->comments.startsWith('\n')) {
      comments += '\n';
    }
    next->groupComments.prepend(removed.groupComments);
    next->comments.prepend(comments);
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
  found->changedAt = ++state->changes;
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
  // A hand edit read again before the write must not bring them back.
  state->removedAt.insert(normalized, state->changes);
  state->removedAt.insert(prefix, state->changes);
  for (const auto& [removedKey, entry] : std::as_const(removed)) state->removedAt.insert(removedKey, state->changes);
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
  const auto log = [&logger](const QString& line) {
    if (logger) logger(DebugLogCategory::model, line);
  };
  const auto failed = [&](const QString& error) {
    QMutexLocker lock(&mutex);
    state->lastWriteError = error;
    if (error == state->lastLoggedError) return error;
    state->lastLoggedError = error;
    lock.unlock();
    log(QStringLiteral(
            "The settings could not be saved: %1 They are kept and saved again shortly, or with the next change.")
            .arg(error));
    return error;
  };

  if (QString folderError; ownFolder && !makePrivateFolder(QFileInfo(path).absolutePath(), &folderError)) {
    reportUnwritableStore(path, folderError);
    return failed(folderError);
  }
  // Another program may change the file between a read and the write: a few rounds.
  for (int round = 0;; ++round) {
    QMap<QString, Entry> entries;
    QByteArray trailingComments;
    quint64 generation = 0;
    QStringList reasons;
    bool moveWhole = false;
    FileIdentity expected;
    {
      QMutexLocker lock(&mutex);
      if (!state->copyKept) reasons = state->asideReasons;
      moveWhole = state->moveAside;
      expected = state->identity;
    }
    if (reasons.isEmpty()) {
      // Whatever was put in the file's place, or written into it, since it was read: read again
      // as at start, before anything is written over it.
      const FileIdentity now = fileIdentity(path);
      if (standingChange(expected, now) != StandingChange::none) {
        if (round >= 3) return failed(QStringLiteral("The file keeps changing while it is written."));
        rereadChanged(log);
        continue;
      }
    }
    {
      QMutexLocker lock(&mutex);
      entries = state->entries;
      trailingComments = state->trailingComments;
      generation = state->changes;
    }

    QList<std::pair<qint64, IniSettingsCodec::Line>> ordered;
    ordered.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
      const Entry& entry = it.value();
      ordered.append({entry.position,
                      {it.key(), entry.rawIsCurrent ? entry.raw : IniSettingsCodec::encodeValue(*entry.value),
                       entry.comments, entry.groupComments, entry.fromFile}});
    }
    entries.clear();
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<IniSettingsCodec::Line> lines;
    lines.reserve(ordered.size());
    for (auto& [position, line] : ordered) lines.append(std::move(line));
    ordered.clear();

    StoreFileWrite write;
    write.expected = expected;
    write.time = clock->now();
    write.keepChangedAside = false;
    if (!reasons.isEmpty()) {
      // Nothing behind a link or special file is read, written or copied: the link or file itself moves.
      write.keepAside = moveWhole ? StoreFileWrite::Aside::move : StoreFileWrite::Aside::copy;
      write.asideReason = reasons.join(QStringLiteral("; "));
      write.maxCopyBytes = storeReadLimits::settings;
    }
    const bool written = writeStoreFile(path, IniSettingsCodec::encode(lines, trailingComments), write);
    const bool keptAsAsked = !reasons.isEmpty() && write.keepAside == StoreFileWrite::Aside::none;
    if (keptAsAsked) {
      if (!write.keptAside.isEmpty()) {
        log((moveWhole ? QStringLiteral("The settings file %1 was moved aside as it is, as %2, because %3; a settings "
                                        "file of Wendril's own takes its place.")
                       : QStringLiteral("The settings file %1 was kept as %2 before it was written over, because %3."))
                .arg(QDir::toNativeSeparators(path), QFileInfo(write.keptAside).fileName(), write.asideReason));
      }
      QMutexLocker lock(&mutex);
      state->copyKept = !write.keptAside.isEmpty();
      state->keptCopyPath = write.keptAside;
      state->asideReasons.clear();
      state->moveAside = false;
      // What stood there went whole: the write makes a file of its own. A copy leaves it as it was.
      if (moveWhole) state->identity = FileIdentity();
    }
    if (!written) {
      if (write.found == StandingChange::changed && round < 3) continue;
      return failed(write.error.isEmpty() ? QStringLiteral("The file could not be written.") : write.error);
    }
    if (!write.keptAside.isEmpty() && !keptAsAsked) {
      log(QStringLiteral("The settings file %1 was moved aside as it is, as %2, because %3; a settings file of "
                         "Wendril's own takes its place.")
              .arg(QDir::toNativeSeparators(path), QFileInfo(write.keptAside).fileName(), write.reason));
    }
    QMutexLocker lock(&mutex);
    state->saved = std::max(state->saved, generation);
    state->identity = write.identity;
    state->fileGeneration = std::max(state->fileGeneration, generation);
    for (auto it = state->removedAt.begin(); it != state->removedAt.end();) {
      it = *it <= state->fileGeneration ? state->removedAt.erase(it) : std::next(it);
    }
    state->lastWriteError.clear();
    state->lastLoggedError.clear();
    return {};
  }
}

void IniSettingsStore::rereadChanged(const std::function<void(const QString&)>& log) {
  StoreFileRead file = readStoreFile(path, storeReadLimits::settings);
  const QString name = QDir::toNativeSeparators(path);
  QMutexLocker lock(&mutex);
  state->identity = file.identity;
  if (file.status == StoreFileRead::Status::missing) {
    // Removed by hand: the settings the app holds make a new one.
    state->identity = FileIdentity();
    return;
  }
  const auto setAsideWhole = [&](const QString& reason) {
    state->moveAside = true;
    state->copyKept = false;
    state->asideReasons = QStringList{reason};
  };
  if (file.status == StoreFileRead::Status::unreadable) {
    return setAsideWhole(
        QStringLiteral("it could not be read when it was looked at again while Wendril ran (%1)").arg(file.reason));
  }
  IniSettingsCodec::Document document = IniSettingsCodec::parse(file.bytes);
  if (file.isLink && !plainlySettingsOf(document, knownKey)) {
    return setAsideWhole(
        QStringLiteral("while Wendril ran it became a link to %1, which is not plainly a settings file of Wendril's")
            .arg(QDir::toNativeSeparators(QFile::symLinkTarget(path))));
  }
  // Merged, every key it lacks would count as removed by hand: only a file that reads as settings
  // is. Another program's bytes or INI, or another name of a file elsewhere (the user's notes), are
  // set aside whole and the settings held are written back. The user's own file cut down to one
  // setting is still theirs.
  const bool ownName = !file.isLink && file.identity.links <= 1;
  const bool holdsAKnownKey =
      std::any_of(document.entries.cbegin(), document.entries.cend(),
                  [this](const IniSettingsCodec::Entry& entry) { return !knownKey || knownKey(entry.key); });
  if (!plainlySettingsOf(document, knownKey) && !(ownName && document.problems.isEmpty() && holdsAKnownKey)) {
    return setAsideWhole(
        ownName ? QStringLiteral("while Wendril ran it was replaced by what holds no setting Wendril knows")
                : QStringLiteral("while Wendril ran it became another name of a file elsewhere (%1 names), which "
                                 "is not plainly a settings file of Wendril's")
                      .arg(file.identity.links));
  }
  if (!document.problems.isEmpty()) {
    const QString reason = QStringLiteral("it was changed while Wendril ran and held what could not be read (%1)")
                               .arg(document.problems.join(QStringLiteral("; ")));
    // Behind a link it stays as it is; a file of its own is kept aside as a copy and merged as far
    // as it reads.
    if (file.isLink) return setAsideWhole(reason);
    state->copyKept = false;
    state->asideReasons.append(reason);
  }
  mergeFromFile(document);
  lock.unlock();
  log(QStringLiteral("The settings file %1 was changed while Wendril ran; it was read again, and what it holds is "
                     "kept for every setting Wendril did not change since.")
          .arg(name));
}

void IniSettingsStore::mergeFromFile(const IniSettingsCodec::Document& document) {
  const quint64 known = state->fileGeneration;
  const auto removedSince = [&](const QString& key) {
    if (const auto found = state->removedAt.constFind(key); found != state->removedAt.cend() && *found > known) {
      return true;
    }
    for (qsizetype slash = key.indexOf(u'/'); slash >= 0; slash = key.indexOf(u'/', slash + 1)) {
      const auto found = state->removedAt.constFind(key.left(slash + 1));
      if (found != state->removedAt.cend() && *found > known) return true;
    }
    return false;
  };
  QMap<QString, Entry> merged;
  QList<std::pair<QString, Entry>> removedAgain;
  qint64 position = 0;
  for (const IniSettingsCodec::Entry& read : document.entries) {
    Entry entry;
    entry.position = position++;
    entry.fromFile = true;
    entry.comments = read.comments;
    entry.groupComments = read.groupComments;
    const auto ours = state->entries.constFind(read.key);
    if (ours != state->entries.cend() && ours->changedAt > known) {
      // Changed by the app since: its value wins, in the place and with the comments the file gives.
      entry.raw = ours->raw;
      entry.rawIsCurrent = ours->rawIsCurrent;
      entry.value = ours->value;
      entry.decoding = ours->decoding;
      entry.changedAt = ours->changedAt;
    } else if (ours == state->entries.cend() && removedSince(read.key)) {
      removedAgain.append({read.key, entry});
      continue;
    } else if (read.rawValue.size() > maxValueBytes) {
      const QString problem = QStringLiteral("%1: a value of %2 bytes, more than the %3 a setting may hold")
                                  .arg(read.key)
                                  .arg(read.rawValue.size())
                                  .arg(maxValueBytes);
      state->problems.append(problem);
      // The file as edited holds what the write drops: it is kept first.
      state->copyKept = false;
      state->asideReasons.append(QStringLiteral("it was changed while Wendril ran and held %1").arg(problem));
      if (ours != state->entries.cend()) {
        entry.raw = ours->raw;
        entry.rawIsCurrent = ours->rawIsCurrent;
        entry.value = ours->value;
        entry.decoding = ours->decoding;
      } else {
        removedAgain.append({read.key, entry});
        continue;
      }
    } else if (read.rawIsSound) {
      // A copy: the text read here is not kept.
      entry.raw = read.rawValue.toByteArray();
    } else {
      entry.value = IniSettingsCodec::decodeValue(read.rawValue);
      entry.rawIsCurrent = false;
    }
    merged.insert(read.key, std::move(entry));
  }
  // Settings the app made since that the file does not hold yet follow, in the order they were made.
  QList<std::pair<QString, Entry>> added;
  for (auto it = state->entries.cbegin(); it != state->entries.cend(); ++it) {
    if (!merged.contains(it.key()) && it->changedAt > known) added.append({it.key(), *it});
  }
  std::sort(added.begin(), added.end(),
            [](const auto& a, const auto& b) { return a.second.position < b.second.position; });
  for (auto& [key, entry] : added) {
    entry.position = position++;
    entry.comments.clear();
    entry.groupComments.clear();
    entry.fromFile = false;
    merged.insert(key, std::move(entry));
  }
  state->entries = std::move(merged);
  state->trailingComments = document.trailingComments;
  state->nextPosition = position;
  // The last goes first, so that each earlier one lands in front of it.
  std::sort(removedAgain.begin(), removedAgain.end(),
            [](const auto& a, const auto& b) { return a.second.position > b.second.position; });
  for (const auto& [key, entry] : std::as_const(removedAgain)) carryComments(key, entry);
}

QStringList IniSettingsStore::loadProblems() const {
  QMutexLocker lock(&mutex);
  return state->problems;
}

QStringList IniSettingsStore::leftoverNotes() const {
  QMutexLocker lock(&mutex);
  return state->leftoverNotes;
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
