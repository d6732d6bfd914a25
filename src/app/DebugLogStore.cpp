#include "app/DebugLogStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUuid>
#include <deque>

#include "core/AppPaths.h"
#include "core/Clock.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "core/MainThread.h"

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

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at `at`, or 0 when it is not a valid one.
qsizetype utf8SequenceLength(const unsigned char* at, const unsigned char* end) {
  const unsigned char lead = *at;
  if (lead < 0x80) return 1;
  qsizetype length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - at < length || at[1] < low || at[1] > high) return 0;
  for (qsizetype i = 2; i < length; ++i) {
    if (!isContinuation(at[i])) return 0;
  }
  return length;
}

// The last `keep` elements of the JSON array in `data`, as one array text, found without
// building the elements in front of them; none when `data` is not one array whose strings are
// closed and valid UTF-8 and whose brackets balance. A log far over its cap so costs one pass
// over its bytes, not a document of every entry.
std::optional<QByteArray> lastArrayElements(QByteArrayView data, qsizetype keep) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const auto* end = bytes + data.size();
  const auto* at = bytes;
  const auto skipSpace = [&] {
    while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  };
  skipSpace();
  if (at == end || *at != '[') return std::nullopt;
  ++at;
  std::deque<std::pair<qsizetype, qsizetype>> kept;  // [start, end) of each element kept
  qsizetype depth = 1;
  std::optional<qsizetype> elementStart;
  const auto closeElement = [&] {
    if (!elementStart) return;
    kept.emplace_back(*elementStart, at - bytes);
    if (static_cast<qsizetype>(kept.size()) > keep) kept.pop_front();
    elementStart.reset();
  };
  while (depth > 0) {
    skipSpace();
    if (at == end) return std::nullopt;
    const unsigned char byte = *at;
    if (depth == 1 && !elementStart && byte != ',' && byte != ']') elementStart = at - bytes;
    if (byte == '"') {
      for (++at; at < end && *at != '"';) {
        if (*at == '\\') {
          if (end - at < 2) return std::nullopt;
          at += 2;
          continue;
        }
        const qsizetype length = utf8SequenceLength(at, end);
        if (length == 0) return std::nullopt;
        at += length;
      }
      if (at >= end) return std::nullopt;
      ++at;
      continue;
    }
    if (byte >= 0x80) return std::nullopt;
    if (byte == '[' || byte == '{') {
      ++depth;
    } else if (byte == ']' || byte == '}') {
      if (depth == 1 && byte == '}') return std::nullopt;
      if (depth == 1) closeElement();
      --depth;
    } else if (byte == ',' && depth == 1) {
      if (!elementStart) return std::nullopt;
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
      clock(clock ? clock : &Clock::system()) {
  load();
}

void DebugLogStore::load() {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return;
  // Mapped rather than read: only the kept entries are ever copied out of it.
  QByteArray copied;
  QByteArrayView data;
  if (uchar* mapped = file.map(0, file.size())) {
    data = QByteArrayView(mapped, file.size());
  } else {
    copied = file.readAll();
    if (file.error() != QFileDevice::NoError) return;
    data = copied;
  }
  std::optional<QList<DebugLogEntry>> decoded;
  if (const std::optional<QByteArray> tail = lastArrayElements(data, std::max(cap, 0))) decoded = decodeEntries(*tail);
  file.close();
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
  const bool moved = QFile::rename(path, kept);
  log(DebugLogCategory::model,
      moved ? QStringLiteral("The debug log could not be read and was started anew; the damaged file is kept as %1.")
                  .arg(QFileInfo(kept).fileName())
            : QStringLiteral("The debug log could not be read and was started anew; the damaged file could not be "
                             "kept."));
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

void DebugLogStore::trim() {
  const qsizetype excess = entryList.size() - std::max(cap, 0);
  if (excess > 0) entryList.remove(0, excess);
}

void DebugLogStore::save() {
  QJsonArray array;
  for (const DebugLogEntry& entry : std::as_const(entryList)) array.append(entry.toJson());
  // A failed write keeps the line in memory; the next line tries again.
  writeFileAtomically(path, json::encode(QJsonDocument(array)));
}

DebugLogger DebugLogStore::makeLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> weak(store);
  return [weak](DebugLogCategory category, const QString& message) {
    postToMainThread([weak, category, message] {
      if (weak) weak->log(category, message);
    });
  };
}

DebugLogger DebugLogStore::makeSensitiveLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> weak(store);
  return [weak](DebugLogCategory category, const QString& message) {
    postToMainThread([weak, category, message] {
      if (weak && weak->liveViewerCount > 0) weak->log(category, message);
    });
  };
}

DebugLogger DebugLogStore::makeDirectLogger(DebugLogStore* store) {
  QPointer<DebugLogStore> guarded(store);
  return [guarded](DebugLogCategory category, const QString& message) {
    if (guarded) guarded->log(category, message);
  };
}

}  // namespace wendril
