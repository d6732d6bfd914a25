#include "history/CopyHistoryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/Json.h"
#include "platform/Pasteboard.h"

namespace wendril {

namespace {

const QString uriListType = QStringLiteral("text/uri-list");
// Password managers on Linux mark what they copy this way; such content is never kept.
const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");

bool isMarkedSecret(Pasteboard& pasteboard) {
  if (!pasteboard.types(0).contains(secretHintType)) return false;
  const auto hint = pasteboard.data(0, secretHintType);
  return hint && hint->trimmed() == "secret";
}

// The local paths of the file URLs of a text/uri-list, in order.
QStringList filePaths(Pasteboard& pasteboard) {
  if (!pasteboard.types(0).contains(uriListType)) return {};
  const auto list = pasteboard.data(0, uriListType);
  if (!list) return {};
  QStringList paths;
  for (const QByteArray& line : list->split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
    const QUrl url = QUrl::fromEncoded(trimmed, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile()) paths.append(url.toLocalFile());
  }
  return paths;
}

std::optional<QString> plainText(Pasteboard& pasteboard) {
  const QStringList types = pasteboard.types(0);
  for (const QString& type : {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}) {
    if (!types.contains(type)) continue;
    if (const auto bytes = pasteboard.data(0, type)) return QString::fromUtf8(*bytes);
  }
  return std::nullopt;
}

}  // namespace

CopyHistoryStore::CopyHistoryStore(Pasteboard& pasteboard, const Clock& clock, DebugLogger debugLogger, QObject* parent)
    : QObject(parent),
      saveURL(AppPaths::path(QStringLiteral("copy-history.json"))),
      board(pasteboard),
      time(clock),
      debugLogger(std::move(debugLogger)) {
  clipboardChangeCount = board.changeCount();
  QDir().mkpath(AppPaths::dataRoot());
  load();
  pruneOldEntries();
  startPolling();
}

void CopyHistoryStore::setEntries(QList<CopyHistoryEntry> entries) {
  entryList = std::move(entries);
  emit entriesChanged();
}

void CopyHistoryStore::load() {
  if (!QFileInfo::exists(saveURL)) return;
  const auto data = readWholeFile(saveURL);
  QJsonParseError error{};
  const QJsonDocument document = data ? QJsonDocument::fromJson(*data, &error) : QJsonDocument();
  if (!data || error.error != QJsonParseError::NoError || !document.isArray()) {
    fileIsUnreadable = true;
    log(QStringLiteral("Copy history: %1 could not be read; the history starts empty and the file is kept aside "
                       "when the history is next saved.")
            .arg(QDir::toNativeSeparators(saveURL)));
    return;
  }
  // One damaged element costs only that element.
  int skipped = 0;
  for (const QJsonValue& value : document.array()) {
    if (auto entry = CopyHistoryEntry::fromJson(value)) {
      entryList.append(std::move(*entry));
    } else {
      ++skipped;
    }
  }
  if (skipped > 0) log(QStringLiteral("Copy history: skipped %1 unreadable entries of %2.").arg(skipped).arg(saveURL));
}

void CopyHistoryStore::pruneOldEntries() {
  const QDateTime cutoff = time.now().addSecs(-maxAgeSeconds);
  const qsizetype before = entryList.size();
  entryList.removeIf([&](const CopyHistoryEntry& entry) { return entry.createdAt < cutoff; });
  if (entryList.size() != before) save();
}

void CopyHistoryStore::startPolling() {
  clipboardChangeCount = board.changeCount();
  pollTimer = new QTimer(this);
  pollTimer->setInterval(800);
  connect(pollTimer, &QTimer::timeout, this, &CopyHistoryStore::checkPasteboard);
  pollTimer->start();
}

void CopyHistoryStore::addEntry(CopyHistoryEntryType type, const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return;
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
  if (fileIsUnreadable && !setAsideUnreadableFile()) return;
  QJsonArray array;
  for (const CopyHistoryEntry& entry : std::as_const(entryList)) array.append(entry.toJson());
  QString error;
  if (!writeFileAtomically(saveURL, json::encode(QJsonDocument(array)), &error)) {
    log(QStringLiteral("Copy history: could not save %1: %2").arg(saveURL, error));
  }
}

bool CopyHistoryStore::setAsideUnreadableFile() {
  const QFileInfo info(saveURL);
  const QString stamp = time.now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString candidate = info.dir().filePath(QStringLiteral("copy-history.unreadable-%1.json").arg(stamp));
  for (int n = 2; QFileInfo::exists(candidate); ++n) {
    candidate = info.dir().filePath(QStringLiteral("copy-history.unreadable-%1-%2.json").arg(stamp).arg(n));
  }
  if (QFileInfo::exists(saveURL) && !QFile::rename(saveURL, candidate)) {
    // Writing now would destroy the only copy; the history stays in memory until this works.
    log(QStringLiteral("Copy history: could not set aside the unreadable %1; not saving over it.").arg(saveURL));
    return false;
  }
  fileIsUnreadable = false;
  if (QFileInfo::exists(candidate)) {
    setAsidePath = candidate;
    log(QStringLiteral("Copy history: the unreadable history file was kept as %1.").arg(candidate));
  }
  return true;
}

void CopyHistoryStore::checkPasteboard() {
  const qint64 count = board.changeCount();
  if (count == clipboardChangeCount) return;
  clipboardChangeCount = count;
  if (board.itemCount() == 0 || isMarkedSecret(board)) return;
  if (const QStringList paths = filePaths(board); !paths.isEmpty()) {
    addEntry(CopyHistoryEntryType::file, paths.join(QLatin1Char('\n')));
    return;
  }
  if (const auto text = plainText(board); text && !text->trimmed().isEmpty()) {
    addEntry(CopyHistoryEntryType::clipboard, *text);
  }
}

void CopyHistoryStore::log(const QString& message) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, message);
}

}  // namespace wendril
