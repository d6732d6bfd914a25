#include "history/CopyHistoryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <mutex>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/LeftoverTakeBack.h"
#include "core/StoreReadLimits.h"
#include "platform/Pasteboard.h"

namespace wendril {

namespace {

const QString uriListType = QStringLiteral("text/uri-list");
// Password managers on Linux mark what they copy this way; such content is never kept.
const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");
const QStringList plainTextTypes = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")};

// Offered but unreadable (refused, not sent in time, absurdly long) counts as a secret mark:
// what cannot be checked is not kept.
bool isMarkedSecret(const PasteboardContents& contents) {
  if (!contents.offers(secretHintType)) return false;
  const std::optional<QByteArray> hint = contents.bytes(secretHintType);
  return !hint || hint->trimmed() == "secret";
}

// The local paths of the file URLs of a text/uri-list, in order.
QStringList filePaths(const QByteArray& list) {
  QStringList paths;
  for (const QByteArray& line : list.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
    const QUrl url = QUrl::fromEncoded(trimmed, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile()) paths.append(url.toLocalFile());
  }
  return paths;
}

// The UTF-8 length of `text` without encoding it.
qint64 utf8Length(QStringView text) {
  qint64 bytes = 0;
  for (const QChar c : text) {
    const char16_t unit = c.unicode();
    if (unit < 0x80) {
      bytes += 1;
    } else if (unit < 0x800 || QChar::isSurrogate(unit)) {
      bytes += 2;  // a surrogate pair is four bytes together
    } else {
      bytes += 3;
    }
  }
  return bytes;
}

QString sizeText(qint64 bytes) { return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

}  // namespace

struct CopyHistoryStore::PendingAside {
  std::mutex mutex;
  // The file on disk holds what the next save would lose: it is kept aside first.
  bool pending = false;
  // By moving it, not by a copy (a damaged file behind a link).
  bool moveWhole = false;
  // Names the kept file: "copy-history.<tag>-<time>.json".
  QString tag;
  // Where it went, for the main thread to take.
  QString keptPath;
  // What the file was when it was last read or written; what stands there at a save is checked
  // against it, on the writer's thread.
  FileIdentity identity;
  // What a save found in the file's place instead, moved or kept aside, and why: for the log.
  QString foundAside;
  QString foundReason;
  bool foundMoved = false;
  // The entries the file held when it was last read or written: one it no longer holds was
  // removed there by hand, one it holds besides was added there.
  QSet<QUuid> fileIds;
  // What saves found changed in the file, by their number: each save applies those its list does
  // not hold yet (`Merge::number` past the save's), and the main thread takes them into its own.
  struct Merge {
    quint64 number = 0;
    QSet<QUuid> removed;
    QList<CopyHistoryEntry> added;
  };
  QList<Merge> merges;
  quint64 lastMerge = 0;
};

struct CopyHistoryStore::LoadResult {
  QList<CopyHistoryEntry> entries;
  bool unreadable = false;
  // Why it could not be read at all, when that is more than "not a history".
  QString reason;
  // What stands at the path is moved aside whole (a special file, or a link to anything but a
  // sound history), never read again, copied or written through.
  bool moveWhole = false;
  // Where it went when it was moved at once, or why it could not be.
  QString movedTo;
  QString moveError;
  FileIdentity identity;
  // Every readable entry's id, pruned or not.
  QSet<QUuid> fileIds;
  int total = 0;
  int skipped = 0;
  int pruned = 0;
  // What a write cut short by a crash left beside the file: taken back, removed.
  // What the take-back at load did, for the log.
  QStringList takeBackNotes;
};

CopyHistoryStore::CopyHistoryStore(Pasteboard& pasteboard, const Clock& clock, DebugLogger debugLogger, QObject* parent,
                                   Loading loading)
    : QObject(parent),
      saveURL(AppPaths::path(QStringLiteral("copy-history.json"))),
      board(pasteboard),
      time(clock),
      debugLogger(std::move(debugLogger)),
      aside(std::make_shared<PendingAside>()),
      writer(std::make_unique<BackgroundFileWriter>(QStringLiteral("copy-history"))) {
  clipboardChangeCount = board.changeCount();
  makePrivateFolder(AppPaths::dataRoot());
  const QDateTime now = time.now();
  const QDateTime cutoff = now.addSecs(-maxAgeSeconds);
  if (loading == Loading::now) {
    applyLoad(readFile(saveURL, cutoff, now));
  } else {
    auto result = std::make_shared<LoadResult>();
    writer->submit(
        QStringLiteral("load"),
        [result, path = saveURL, cutoff, now] {
          *result = readFile(path, cutoff, now);
          return QString();
        },
        this, [this, result](const QString&) { applyLoad(std::move(*result)); });
  }
  startPolling();
}

CopyHistoryStore::~CopyHistoryStore() = default;

void CopyHistoryStore::setEntries(QList<CopyHistoryEntry> entries) {
  // Clearing before the file was read clears what it holds as well.
  if (!loadFinished && entries.isEmpty()) clearedBeforeLoad = true;
  entryList = std::move(entries);
  emit entriesChanged();
}

void CopyHistoryStore::moveAsideNow(const QString& path, const QDateTime& now, LoadResult& result) {
  // Nothing behind it is lost by the move, and nothing can be read from it later: the path is
  // freed at once for the history's own file.
  QString error;
  if (const std::optional<QString> kept =
          moveAside(path, QStringLiteral("unreadable"), now, &error, storeReadLimits::copyHistory)) {
    result.movedTo = *kept;
    result.moveWhole = false;
    result.identity = FileIdentity();
  } else {
    result.moveError = error;
  }
}

CopyHistoryStore::LoadResult CopyHistoryStore::readFile(const QString& path, const QDateTime& cutoff,
                                                        const QDateTime& now) {
  LoadResult result;
  result.takeBackNotes = takeBackAtLoad(
      path, QStringLiteral("The copy history"), storeReadLimits::copyHistory,
      [](const QByteArray& bytes) {
        QJsonParseError error{};
        return QJsonDocument::fromJson(bytes, &error).isArray() && error.error == QJsonParseError::NoError;
      },
      now);
  StoreFileRead file = readStoreFile(path, storeReadLimits::copyHistory);
  result.identity = file.identity;
  if (file.status == StoreFileRead::Status::missing) return result;
  if (file.status == StoreFileRead::Status::unreadable) {
    result.unreadable = true;
    result.moveWhole = true;
    result.reason = file.reason;
    moveAsideNow(path, now, result);
    return result;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.bytes, &error);
  file.bytes.clear();
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    result.unreadable = true;
    result.moveWhole = file.isLink;
    if (result.moveWhole) moveAsideNow(path, now, result);
    return result;
  }
  // One damaged element costs only that element.
  const QJsonArray array = document.array();
  result.total = static_cast<int>(array.size());
  result.entries.reserve(array.size());
  for (const QJsonValue& value : array) {
    if (auto entry = CopyHistoryEntry::fromJson(value)) {
      result.fileIds.insert(entry->id);
      if (entry->createdAt < cutoff) {
        ++result.pruned;
      } else {
        result.entries.append(std::move(*entry));
      }
    } else {
      ++result.skipped;
    }
  }
  // A linked history that lost entries is left whole behind its link.
  result.moveWhole = file.isLink && result.skipped > 0;
  if (result.moveWhole) moveAsideNow(path, now, result);
  return result;
}

void CopyHistoryStore::applyLoad(LoadResult result) {
  {
    std::lock_guard lock(aside->mutex);
    aside->identity = result.identity;
    aside->fileIds = std::move(result.fileIds);
  }
  const QString file = QDir::toNativeSeparators(saveURL);
  const QString why = result.reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(result.reason);
  for (const QString& note : result.takeBackNotes) log(note);
  if (!result.movedTo.isEmpty()) {
    // Nothing is left to keep at the next save.
    setAsidePath = result.movedTo;
    if (result.unreadable) {
      log(QStringLiteral("Copy history: %1 could not be read%2; it was moved, as it is, to %3, and the history "
                         "starts empty.")
              .arg(file, why, result.movedTo));
    } else {
      log(QStringLiteral("Copy history: skipped %1 unreadable entries of %2 in %3, a link; the link was moved, as it "
                         "is, to %4, and its target is left alone.")
              .arg(result.skipped)
              .arg(result.total)
              .arg(file, result.movedTo));
    }
  } else if (result.unreadable) {
    keepAsideBeforeSave(result.moveWhole, QStringLiteral("unreadable"));
    if (!result.moveError.isEmpty()) log(QStringLiteral("Copy history: %1").arg(result.moveError));
    log(QStringLiteral("Copy history: %1 could not be read%2; the history starts empty and the file is kept aside "
                       "when the history is next saved.")
            .arg(file, why));
  } else if (result.skipped > 0) {
    keepAsideBeforeSave(result.moveWhole, QStringLiteral("unreadable"));
    if (!result.moveError.isEmpty()) log(QStringLiteral("Copy history: %1").arg(result.moveError));
    log(QStringLiteral("Copy history: skipped %1 unreadable entries of %2 in %3; the file is kept aside when the "
                       "history is next saved.")
            .arg(result.skipped)
            .arg(result.total)
            .arg(file));
  }
  if (!clearedBeforeLoad && result.entries.size() > maxEntries) {
    // The entries past the cap are in no other place than this file.
    if (result.movedTo.isEmpty() && !result.unreadable && result.skipped == 0) {
      keepAsideBeforeSave(false, QStringLiteral("over-cap"));
    }
    log(QStringLiteral("Copy history: %1 holds %2 entries, more than the %3 kept; the file is kept aside when the "
                       "history is next saved.")
            .arg(file)
            .arg(result.entries.size())
            .arg(maxEntries));
  }
  if (!clearedBeforeLoad && !result.entries.isEmpty()) {
    // What was added while the file was being read is newer than all of it.
    entryList.append(result.entries);
    if (entryList.size() > maxEntries) entryList.resize(maxEntries);
    emit entriesChanged();
  }
  loadFinished = true;
  // A save asked for while the file was being read happens now.
  if (result.pruned > 0 || saveWanted) {
    saveWanted = false;
    save();
  }
  emit loaded();
}

void CopyHistoryStore::startPolling() {
  clipboardChangeCount = board.changeCount();
  pollTimer = new QTimer(this);
  pollTimer->setInterval(800);
  connect(pollTimer, &QTimer::timeout, this, &CopyHistoryStore::checkPasteboard);
  pollTimer->start();
}

void CopyHistoryStore::addEntry(CopyHistoryEntryType type, const QString& text) {
  const QStringView trimmedView = QStringView(text).trimmed();
  if (trimmedView.isEmpty()) return;
  if (const qint64 bytes = utf8Length(trimmedView); bytes > maxTextBytes) {
    log(QStringLiteral("Copy history: skipped a %1 text of %2, larger than %3.")
            .arg(rawValue(type), sizeText(bytes), sizeText(maxTextBytes)));
    return;
  }
  const QString trimmed = trimmedView.toString();
  for (const CopyHistoryEntry& entry : std::as_const(entryList)) {
    if (entry.type != type) continue;
    if (entry.text == trimmed) return;
    break;
  }
  entryList.prepend(CopyHistoryEntry{QUuid::createUuid(), type, trimmed, time.now()});
  if (entryList.size() > maxEntries) entryList.resize(maxEntries);
  emit entriesChanged();
  save();
}

void CopyHistoryStore::save() {
  // Writing before the file was read would replace it with what was added since start.
  if (!loadFinished) {
    saveWanted = true;
    return;
  }
  // A newer list replaces one not yet written; the keeping aside goes with whichever runs.
  writer->submit(
      saveURL,
      [aside = aside, path = saveURL, entries = entryList, now = time.now(), merged = mergesTaken,
       cap = maxEntries]() mutable -> QString {
        if (QString error = keepAside(*aside, path, now); !error.isEmpty()) {
          reportUnwritableStore(path, error);
          return error;
        }
        mergeChangedFile(*aside, path, now, merged, cap, entries);
        QJsonArray array;
        for (const CopyHistoryEntry& entry : entries) array.append(entry.toJson());
        StoreFileWrite write;
        write.tag = QStringLiteral("unreadable");
        write.time = now;
        write.maxCopyBytes = storeReadLimits::copyHistory;
        {
          std::lock_guard lock(aside->mutex);
          write.expected = aside->identity;
        }
        const bool written = writeStoreFile(path, json::encode(QJsonDocument(array)), write);
        std::lock_guard lock(aside->mutex);
        if (!write.keptAside.isEmpty()) {
          aside->foundAside = write.keptAside;
          aside->foundReason = write.reason;
          aside->foundMoved = write.found != StandingChange::changed;
          // Moved: nothing stands there until the write below.
          aside->identity = aside->foundMoved ? FileIdentity() : fileIdentity(path);
        }
        if (written) {
          aside->identity = write.identity;
          aside->fileIds.clear();
          for (const CopyHistoryEntry& entry : entries) aside->fileIds.insert(entry.id);
          // Every later save's list is newer than this one's.
          aside->merges.removeIf([merged](const PendingAside::Merge& merge) { return merge.number <= merged; });
          return {};
        }
        return write.error.isEmpty() ? QStringLiteral("The file could not be written.") : write.error;
      },
      this,
      [this](const QString& error) {
        takeMerges();
        QString kept;
        QString found;
        QString why;
        bool moved = false;
        {
          std::lock_guard lock(aside->mutex);
          kept = std::exchange(aside->keptPath, QString());
          found = std::exchange(aside->foundAside, QString());
          why = std::exchange(aside->foundReason, QString());
          moved = aside->foundMoved;
        }
        if (!kept.isEmpty()) {
          setAsidePath = kept;
          log(QStringLiteral("Copy history: the history file as it was is kept as %1.").arg(kept));
        }
        if (!found.isEmpty()) {
          setAsidePath = found;
          log((moved ? QStringLiteral("Copy history: %1 was moved, as it is, to %2, because %3; the history is saved "
                                      "in a file of its own.")
                     : QStringLiteral("Copy history: %1 was kept as %2 before the history was saved over it, because "
                                      "%3."))
                  .arg(QDir::toNativeSeparators(saveURL), found, why));
        }
        if (!error.isEmpty()) log(QStringLiteral("Copy history: could not save %1: %2").arg(saveURL, error));
      });
}

void CopyHistoryStore::mergeChangedFile(PendingAside& aside, const QString& path, const QDateTime& now, quint64 merged,
                                        int cap, QList<CopyHistoryEntry>& entries) {
  std::unique_lock lock(aside.mutex);
  const FileIdentity expected = aside.identity;
  const QSet<QUuid> known = aside.fileIds;
  lock.unlock();
  // Changed in place or replaced by another program (the user's editor among them): what it
  // holds now is read as the history; anything unreadable is kept aside by the write, as ever.
  // A file of other names is the user's elsewhere, never read as the history.
  if (const FileIdentity current = fileIdentity(path);
      standingChange(expected, current) != StandingChange::changed || current.links > 1) {
    lock.lock();
  } else {
    StoreFileRead file = readStoreFile(path, storeReadLimits::copyHistory);
    QJsonParseError error{};
    const QJsonDocument document = file.status == StoreFileRead::Status::read && !file.isLink
                                       ? QJsonDocument::fromJson(file.bytes, &error)
                                       : QJsonDocument();
    lock.lock();
    if (error.error == QJsonParseError::NoError && document.isArray()) {
      const QDateTime cutoff = now.addSecs(-maxAgeSeconds);
      QSet<QUuid> listed;
      for (const CopyHistoryEntry& entry : std::as_const(entries)) listed.insert(entry.id);
      PendingAside::Merge merge;
      QSet<QUuid> inFile;
      for (const QJsonValue& value : document.array()) {
        const std::optional<CopyHistoryEntry> entry = CopyHistoryEntry::fromJson(value);
        if (!entry) continue;
        inFile.insert(entry->id);
        if (!known.contains(entry->id) && !listed.contains(entry->id) && entry->createdAt >= cutoff) {
          merge.added.append(*entry);
        }
      }
      for (const QUuid& id : known) {
        if (!inFile.contains(id)) merge.removed.insert(id);
      }
      if (!merge.removed.isEmpty() || !merge.added.isEmpty()) {
        merge.number = ++aside.lastMerge;
        aside.merges.append(std::move(merge));
      }
      // What it holds now is what the next change is told from.
      aside.fileIds = inFile;
    }
  }
  for (const PendingAside::Merge& merge : std::as_const(aside.merges)) {
    if (merge.number > merged) applyMerge(merge.removed, merge.added, cap, entries);
  }
}

void CopyHistoryStore::applyMerge(const QSet<QUuid>& removed, const QList<CopyHistoryEntry>& added, int cap,
                                  QList<CopyHistoryEntry>& entries) {
  entries.removeIf([&removed](const CopyHistoryEntry& entry) { return removed.contains(entry.id); });
  for (const CopyHistoryEntry& entry : added) {
    if (std::any_of(entries.cbegin(), entries.cend(),
                    [&entry](const CopyHistoryEntry& e) { return e.id == entry.id; })) {
      continue;
    }
    // Newest first.
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [&entry](const CopyHistoryEntry& e) { return e.createdAt < entry.createdAt; });
    entries.insert(at, entry);
  }
  if (entries.size() > cap) entries.resize(cap);
}

void CopyHistoryStore::takeMerges() {
  QList<PendingAside::Merge> merges;
  {
    std::lock_guard lock(aside->mutex);
    for (const PendingAside::Merge& merge : std::as_const(aside->merges)) {
      if (merge.number > mergesTaken) merges.append(merge);
    }
  }
  if (merges.isEmpty()) return;
  int removed = 0;
  int added = 0;
  for (const PendingAside::Merge& merge : std::as_const(merges)) {
    const qsizetype before = entryList.size();
    applyMerge(merge.removed, {}, maxEntries, entryList);
    removed += int(before - entryList.size());
    const qsizetype kept = entryList.size();
    applyMerge({}, merge.added, maxEntries, entryList);
    added += int(entryList.size() - kept);
    mergesTaken = std::max(mergesTaken, merge.number);
  }
  log(QStringLiteral("Copy history: %1 was changed while Wendril ran; %2 entries removed there stay removed, and %3 "
                     "added there are kept.")
          .arg(QDir::toNativeSeparators(saveURL))
          .arg(removed)
          .arg(added));
  emit entriesChanged();
}

void CopyHistoryStore::waitForSaves() { writer->waitUntilIdle(); }

void CopyHistoryStore::keepAsideBeforeSave(bool moveWhole, const QString& tag) {
  std::lock_guard lock(aside->mutex);
  if (aside->pending) return;
  aside->pending = true;
  aside->moveWhole = moveWhole;
  aside->tag = tag;
}

QString CopyHistoryStore::keepAside(PendingAside& aside, const QString& path, const QDateTime& now) {
  std::lock_guard lock(aside.mutex);
  if (!aside.pending) return {};
  const QFileInfo info(path);
  if (info.exists() || info.isSymLink()) {
    QString error;
    std::optional<QString> kept;
    if (aside.moveWhole) {
      kept = moveAside(path, aside.tag, now, &error, storeReadLimits::copyHistory);
    } else {
      // A second name for the same bytes (or a copy of them): the history file itself stays until
      // the save replaces it, so a save that fails (a full disk) leaves it as it was.
      const QString candidate = freeCopyPathBeside(path, aside.tag, now);
      if (keepCopyOf(path, candidate, &error, storeReadLimits::copyHistory)) kept = candidate;
    }
    // Writing now would destroy the only copy; the history stays in memory until this works.
    if (!kept) return QStringLiteral("the file as it was could not be kept aside (%1); not saving over it").arg(error);
    aside.keptPath = *kept;
    if (aside.moveWhole) aside.identity = FileIdentity();
  }
  aside.pending = false;
  return {};
}

void CopyHistoryStore::checkPasteboard() {
  // The answer to the last look is still to come; this change waits for the next tick.
  if (readInFlight) return;
  const qint64 count = board.changeCount();
  if (count == clipboardChangeCount) return;
  clipboardChangeCount = count;
  // A dictation on its way is recorded as the dictation it is, not as a copy.
  if (board.holdsDictation()) {
    emit pasteboardChecked();
    return;
  }
  const bool reoffered = board.holdsReoffer();
  PasteboardReadRequest request;
  request.types = QStringList{secretHintType, uriListType} + plainTextTypes;
  request.maxBytes = maxTextBytes;
  readInFlight = true;
  board.readContents(request, this, [this, reoffered](const PasteboardContents& contents) {
    readInFlight = false;
    record(contents, reoffered);
    emit pasteboardChecked();
  });
}

void CopyHistoryStore::recordCopy(CopyHistoryEntryType type, const QString& text, bool reoffered) {
  // What the user had copied, offered again by the paster around a dictation: recorded when it
  // was copied, unless the poll missed that copy.
  const std::pair<CopyHistoryEntryType, size_t> copy(type, qHash(text.trimmed()));
  const bool seen = std::find(recentCopies.cbegin(), recentCopies.cend(), copy) != recentCopies.cend();
  if (reoffered && seen) return;
  if (!seen) {
    recentCopies.push_back(copy);
    if (recentCopies.size() > 32) recentCopies.pop_front();
  }
  addEntry(type, text);
}

void CopyHistoryStore::record(const PasteboardContents& contents, bool reoffered) {
  // The copies it changed to are newer than the look: the next one reads the latest.
  if (contents.status == PasteboardReadStatus::changed) return;
  if (contents.status != PasteboardReadStatus::ok) {
    log(QStringLiteral("Copy history: the clipboard's owner did not say what it holds in time; the copy is not kept."));
    return;
  }
  if (contents.types.isEmpty() || isMarkedSecret(contents)) return;
  if (contents.statusOf(uriListType) == PasteboardReadStatus::tooLarge) {
    log(QStringLiteral("Copy history: skipped copied files whose list is larger than %1.").arg(sizeText(maxTextBytes)));
    return;
  }
  if (const auto list = contents.bytes(uriListType)) {
    if (const QStringList paths = filePaths(*list); !paths.isEmpty()) {
      recordCopy(CopyHistoryEntryType::file, paths.join(QLatin1Char('\n')), reoffered);
      return;
    }
  }
  for (const QString& type : plainTextTypes) {
    if (!contents.offers(type)) continue;
    const std::optional<PasteboardReadStatus> status = contents.statusOf(type);
    if (status == PasteboardReadStatus::tooLarge) {
      log(QStringLiteral("Copy history: skipped a copied text larger than %1.").arg(sizeText(maxTextBytes)));
      return;
    }
    if (const auto bytes = contents.bytes(type)) {
      const QString text = QString::fromUtf8(*bytes);
      if (!text.trimmed().isEmpty()) recordCopy(CopyHistoryEntryType::clipboard, text, reoffered);
      return;
    }
  }
}

void CopyHistoryStore::log(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

}  // namespace wendril
