#include "app/DebugLogStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <deque>

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/LeftoverTakeBack.h"
#include "core/MainThread.h"
#include "core/StoreReadLimits.h"

namespace wendril {

namespace {

// Only a whole, valid array is a log: one bad entry rejects the file.
std::optional<QList<DebugLogEntry>> decodeEntries(const QByteArray& data) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(data, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  QList<DebugLogEntry> entries;
  const QJsonArray array = document.array();
  entries.reserve(array.size());
  for (const QJsonValue& value : array) {
    auto entry = DebugLogEntry::fromJson(value);
    if (!entry) return std::nullopt;
    entries.append(std::move(*entry));
  }
  return entries;
}

// The last `keep` elements of the JSON array in `data`, as one array text, found without
// building the elements in front of them; none when `data` is not valid UTF-8 or not one array
// whose strings are closed and whose brackets balance. A log far over its cap so costs a jump
// from string to string, not a document of every entry.
std::optional<QByteArray> lastArrayElements(QByteArrayView data, qsizetype keep) {
  if (!data.isValidUtf8()) return std::nullopt;
  const char* bytes = data.data();
  const char* end = bytes + data.size();
  const char* at = bytes;
  const auto skipSpace = [&] {
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  };
  skipSpace();
  if (at == end || *at != '[') return std::nullopt;
  ++at;
  std::deque<std::pair<qsizetype, qsizetype>> kept;  // [start, end) of each element kept
  qsizetype depth = 1;
  // -1 while between elements (an optional here trips a false warning of GCC's optimiser).
  qsizetype elementStart = -1;
  const auto closeElement = [&] {
    if (elementStart < 0) return;
    kept.emplace_back(elementStart, at - bytes);
    if (static_cast<qsizetype>(kept.size()) > keep) kept.pop_front();
    elementStart = -1;
  };
  while (depth > 0) {
    skipSpace();
    if (at == end) return std::nullopt;
    const char byte = *at;
    if (depth == 1 && elementStart < 0 && byte != ',' && byte != ']') elementStart = at - bytes;
    if (byte == '"') {
      // The closing quote is the first one after an even run of backslashes.
      const char* quote = at + 1;
      for (;;) {
        quote = static_cast<const char*>(std::memchr(quote, '"', end - quote));
        if (!quote) return std::nullopt;
        const char* slash = quote;
        while (slash > at + 1 && slash[-1] == '\\') --slash;
        if ((quote - slash) % 2 == 0) break;
        ++quote;
      }
      at = quote + 1;
      continue;
    }
    if (static_cast<unsigned char>(byte) >= 0x80) return std::nullopt;
    if (byte == '[' || byte == '{') {
      ++depth;
    } else if (byte == ']' || byte == '}') {
      if (depth == 1 && byte == '}') return std::nullopt;
      if (depth == 1) closeElement();
      --depth;
    } else if (byte == ',' && depth == 1) {
      if (elementStart < 0) return std::nullopt;
      closeElement();
    }
    ++at;
  }
  skipSpace();
  if (at != end) return std::nullopt;

  QByteArray tail("[");
  for (const auto& [start, stop] : kept) {
    if (tail.size() > 1) tail.append(',');
    tail.append(data.sliced(start, stop - start));
  }
  tail.append(']');
  return tail;
}

}  // namespace

DebugLogStore::DebugLogStore(int maxEntries, std::optional<QString> storagePath, Clock* clock, QObject* parent)
    : QObject(parent),
      cap(maxEntries),
      path(storagePath.value_or(defaultStoragePath())),
      clock(clock ? clock : &Clock::system()),
      writer(path) {
  inbox->store = this;
  writer.setNoticeReceiver([logger = makeLogger(this)](const QString& line) { logger(DebugLogCategory::model, line); });
  load();
}

DebugLogStore::~DebugLogStore() {
  // Lines other threads logged just before the quit still reach the file; later ones are dropped.
  {
    QMutexLocker lock(&inbox->mutex);
    inbox->store = nullptr;
  }
  takeInbox();
  // The writer's destructor then writes what is pending.
}

void DebugLogStore::load() {
  // A write cut short by a crash leaves the log's bytes beside it.
  const QStringList notes = takeBackAtLoad(
      path, QStringLiteral("The debug log"), storeReadLimits::debugLog,
      [](const QByteArray& bytes) {
        QJsonParseError error{};
        return QJsonDocument::fromJson(bytes, &error).isArray() && error.error == QJsonParseError::NoError;
      },
      clock->now());
  loadFile();
  for (const QString& note : notes) log(DebugLogCategory::model, note);
}

void DebugLogStore::loadFile() {
  // Anything but a file of a size the log ever has (a FIFO, a link to a device) would hold the
  // start or fill the memory; it is moved aside unread. Mapped rather than read: only the kept
  // entries are ever copied out of it.
  const StoreFileMap file = mapStoreFile(path, storeReadLimits::debugLog);
  if (file.status == StoreFileRead::Status::missing) return;
  if (file.status == StoreFileRead::Status::unreadable) {
    keepDamagedFile();
    return;
  }
  if (file.bytes.isEmpty()) return;
  std::optional<QList<DebugLogEntry>> decoded;
  if (const std::optional<QByteArray> tail = lastArrayElements(file.bytes, std::max(cap, 0))) {
    decoded = decodeEntries(*tail);
  }
  if (decoded) {
    entryList = std::move(*decoded);
    trim();
    return;
  }
  keepDamagedFile();
}

void DebugLogStore::keepDamagedFile() {
  // One copy: an earlier damaged log makes way for this one.
  const QString kept = damagedCopyPath();
  QFile::remove(kept);
  // The entry itself, a link as the link: nothing it points at is touched. Where the disk renames
  // nothing, a link is made again there and a file copied, so that the path is freed all the same.
  QString error;
  const bool moved = moveAsideTo(path, kept, &error, nullptr, storeReadLimits::debugLog);
  // Whether moved or not, what stood there is no log to write into or through.
  writer.forgetFoundFile();
  log(DebugLogCategory::model,
      moved ? QStringLiteral("The debug log could not be read and was started anew; the damaged file is kept as %1.")
                  .arg(QFileInfo(kept).fileName())
            : QStringLiteral("The debug log could not be read and was started anew; the damaged file could not be "
                             "kept (%1), and it is set aside when the log is next written.")
                  .arg(error));
}

QString DebugLogStore::damagedCopyPath() const {
  const QFileInfo info(path);
  return info.dir().filePath(info.completeBaseName() + QStringLiteral(".damaged.") + info.suffix());
}

QString DebugLogStore::defaultStoragePath() { return AppPaths::path(QStringLiteral("debug-log.json")); }

void DebugLogStore::log(DebugLogCategory category, const QString& message) {
  entryList.append(DebugLogEntry{QUuid::createUuid(), clock->now(), category, message});
  trim();
  save();
  emit entriesChanged();
}

void DebugLogStore::flush() { writer.flush(); }

void DebugLogStore::stopWritingToFile() {
  writer.flush();
  writingToFile = false;
}

void DebugLogStore::trim() {
  const qsizetype excess = entryList.size() - std::max(cap, 0);
  if (excess > 0) entryList.remove(0, excess);
}

void DebugLogStore::save() {
  if (!writingToFile) {
    std::fprintf(stderr, "Wendril: %s\n", qPrintable(entryList.isEmpty() ? QString() : entryList.last().message));
    return;
  }
  // A failed write keeps the line in memory; the next line tries again.
  writer.write(entryList);
}

DebugLogger DebugLogStore::makeLogger(DebugLogStore* store) { return makeInboxLogger(store, false); }

DebugLogger DebugLogStore::makeSensitiveLogger(DebugLogStore* store) { return makeInboxLogger(store, true); }

DebugLogger DebugLogStore::makeInboxLogger(DebugLogStore* store, bool sensitive) {
  if (!store) return [](DebugLogCategory, const QString&) {};
  std::shared_ptr<Inbox> inbox = store->inbox;
  return [inbox, sensitive](DebugLogCategory category, const QString& message) {
    QMutexLocker lock(&inbox->mutex);
    if (!inbox->store) return;
    const bool first = inbox->lines.isEmpty();
    inbox->lines.append({category, message, sensitive});
    // One main-thread task takes every line queued before it runs; it is dropped with the store.
    if (first) postToMainThread(inbox->store, [store = inbox->store] { store->takeInbox(); });
  };
}

void DebugLogStore::takeInbox() {
  QList<Inbox::Line> lines;
  {
    QMutexLocker lock(&inbox->mutex);
    lines.swap(inbox->lines);
  }
  for (const Inbox::Line& line : std::as_const(lines)) {
    // Whether a sensitive line may be kept is decided when it is appended, as for any line.
    // Lines that may carry the user's words never go to stderr.
    if (!line.sensitive || (liveViewerCount > 0 && writingToFile)) log(line.category, line.message);
  }
}

DebugLogger DebugLogStore::makeDirectLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> guarded(store);
  return [guarded](DebugLogCategory category, const QString& message) {
    if (guarded) guarded->log(category, message);
  };
}

}  // namespace wendril
