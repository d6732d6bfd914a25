#include "core/OversizedSettingsCap.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "core/StoreReadLimits.h"

namespace wendril {

namespace {

// The stream version QSettings uses for "@Variant(...)" values.
constexpr QDataStream::Version variantStreamVersion = QDataStream::Qt_4_0;

bool isHexDigit(uint ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

// Digit values by byte, -1 for a byte that is no digit: the unescaping runs over megabytes.
struct DigitTable {
  std::array<signed char, 256> hex{};
  std::array<signed char, 256> oct{};
  constexpr DigitTable() {
    for (int c = 0; c < 256; ++c) {
      hex[c] = oct[c] = -1;
      if (c >= '0' && c <= '9') hex[c] = static_cast<signed char>(c - '0');
      if (c >= 'a' && c <= 'f') hex[c] = static_cast<signed char>(c - 'a' + 10);
      if (c >= 'A' && c <= 'F') hex[c] = static_cast<signed char>(c - 'A' + 10);
      if (c >= '0' && c <= '7') oct[c] = static_cast<signed char>(c - '0');
    }
  }
};
constexpr DigitTable digits;

int hexValue(char ch) { return digits.hex[uchar(ch)]; }

int octValue(char ch) { return digits.oct[uchar(ch)]; }

// A key or section name as QSettings spells it in the file.
QByteArray escapedKey(const QString& key) {
  QByteArray result;
  for (const QChar qch : key) {
    const uint ch = qch.unicode();
    if (ch == '/') {
      result += '\\';
    } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
               ch == '-' || ch == '.') {
      result += char(ch);
    } else if (ch <= 0xFF) {
      result += '%' + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
    } else {
      result += "%U" + QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
    }
  }
  return result;
}

// Where a rule's key lives in the file: the section header's name and the key within it.
struct FileKey {
  QByteArray section;
  QByteArray key;
};

FileKey fileKey(const QString& key) {
  const qsizetype slash = key.indexOf(QLatin1Char('/'));
  if (slash < 0) return {QByteArrayLiteral("General"), escapedKey(key)};
  return {escapedKey(key.left(slash)), escapedKey(key.mid(slash + 1))};
}

}  // namespace

QString OversizedSettingsCap::defaultSettingsPath() { return IniSettingsStore::defaultPath(); }

QByteArray OversizedSettingsCap::escapedValue(const QVariant& value) {
  QByteArray bytes;
  {
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(variantStreamVersion);
    stream << value;
  }
  const QByteArray text = QByteArrayLiteral("@Variant(") + bytes + ')';
  QByteArray result;
  result.reserve(text.size() * 3);
  bool needsQuotes = false;
  // After a numeric escape a hex digit would read as part of it.
  bool escapeNextIfDigit = false;
  for (const char c : text) {
    const uint ch = uchar(c);
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    if (escapeNextIfDigit && isHexDigit(ch)) {
      result += "\\x" + QByteArray::number(ch, 16);
      continue;
    }
    escapeNextIfDigit = false;
    switch (ch) {
      case '\0':
        result += "\\0";
        escapeNextIfDigit = true;
        break;
      case '\a':
        result += "\\a";
        break;
      case '\b':
        result += "\\b";
        break;
      case '\f':
        result += "\\f";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\v':
        result += "\\v";
        break;
      case '"':
      case '\\':
        result += '\\';
        result += char(ch);
        break;
      default:
        if (ch <= 0x1F || ch >= 0x7F) {
          result += "\\x" + QByteArray::number(ch, 16);
          escapeNextIfDigit = true;
        } else {
          result += char(ch);
        }
    }
  }
  if (needsQuotes) result = '"' + result + '"';
  return result;
}

std::optional<QByteArray> OversizedSettingsCap::variantBytes(QByteArrayView escaped) {
  // Never longer than the escaped text; written through a pointer, as this runs over megabytes.
  QByteArray text(escaped.size(), Qt::Uninitialized);
  char* out = text.data();
  const char* in = escaped.data();
  const char* const inEnd = in + escaped.size();
  while (in < inEnd && (*in == ' ' || *in == '\t')) ++in;
  bool quoted = false;
  bool sawQuote = false;
  while (in < inEnd) {
    const char ch = *in++;
    if (ch != '\\' && ch != '"' && ch != ',' && uchar(ch) < 0x80) {
      *out++ = ch;
      continue;
    }
    if (ch == '"') {
      quoted = !quoted;
      sawQuote = true;
      continue;
    }
    if (ch == ',') {
      // An unquoted comma makes a string list.
      if (!quoted) return std::nullopt;
      *out++ = ch;
      continue;
    }
    // Bytes past ASCII are text, not a streamed value.
    if (ch != '\\') return std::nullopt;
    if (in >= inEnd) break;
    const char code = *in++;
    switch (code) {
      case 'a':
        *out++ = '\a';
        continue;
      case 'b':
        *out++ = '\b';
        continue;
      case 'f':
        *out++ = '\f';
        continue;
      case 'n':
        *out++ = '\n';
        continue;
      case 'r':
        *out++ = '\r';
        continue;
      case 't':
        *out++ = '\t';
        continue;
      case 'v':
        *out++ = '\v';
        continue;
      case '"':
      case '?':
      case '\'':
      case '\\':
        *out++ = code;
        continue;
      default:
        break;
    }
    // A 16-bit character, as QSettings reads it; a streamed value holds bytes only.
    char16_t value = 0;
    if (code == 'x') {
      if (in >= inEnd || hexValue(*in) < 0) continue;  // a lone "\x" stands for nothing
      for (; in < inEnd && hexValue(*in) >= 0; ++in) value = char16_t((value << 4) + hexValue(*in));
    } else if (octValue(code) >= 0) {
      value = char16_t(octValue(code));
      for (; in < inEnd && octValue(*in) >= 0; ++in) value = char16_t((value << 3) + octValue(*in));
    } else {
      continue;  // an unknown escape stands for nothing
    }
    if (value > 0xFF) return std::nullopt;
    *out++ = char(value);
  }
  text.truncate(out - text.constData());
  if (!sawQuote) {
    while (text.endsWith(' ') || text.endsWith('\t')) text.chop(1);
  }
  static const QByteArray prefix = QByteArrayLiteral("@Variant(");
  if (!text.startsWith(prefix) || !text.endsWith(')')) return std::nullopt;
  return text.mid(prefix.size(), text.size() - prefix.size() - 1);
}

namespace {

// The capped line for `line` (without its end of line), or nothing when no rule caps it.
std::optional<QByteArray> cappedLine(QByteArrayView line, const QByteArray& section,
                                     const QList<OversizedSettingsCap::Rule>& rules, const QList<FileKey>& keys,
                                     QString* cappedKey) {
  for (qsizetype r = 0; r < rules.size(); ++r) {
    const OversizedSettingsCap::Rule& rule = rules[r];
    if (line.size() <= rule.maxLineBytes) continue;
    const bool inSection = section == keys[r].section || (section.isEmpty() && keys[r].section == "General");
    const qsizetype equals = line.indexOf('=');
    if (!inSection || equals < 0 || line.first(equals).trimmed() != keys[r].key) continue;
    QByteArrayView valueText = line.sliced(equals + 1);
    const bool crlf = valueText.endsWith('\r');
    if (crlf) valueText.chop(1);
    std::optional<QByteArray> bytes = OversizedSettingsCap::variantBytes(valueText);
    if (!bytes) return std::nullopt;
    QDataStream stream(*bytes);
    stream.setVersion(variantStreamVersion);
    const std::optional<QVariant> capped = rule.cap(stream);
    if (!capped) return std::nullopt;
    *cappedKey = rule.key;
    QByteArray result = line.first(equals + 1).toByteArray() + OversizedSettingsCap::escapedValue(*capped);
    if (crlf) result += '\r';
    return result;
  }
  return std::nullopt;
}

bool isSectionHeader(QByteArrayView line) {
  const QByteArrayView trimmed = line.trimmed();
  return trimmed.startsWith('[') && trimmed.endsWith(']');
}

// A line's key as the store names it ("key", or "group/key"); nothing for a line with no key.
std::optional<QString> lineKey(QByteArrayView line, const QByteArray& section) {
  const QByteArrayView trimmed = line.trimmed();
  if (trimmed.isEmpty() || trimmed.startsWith(';') || trimmed.startsWith('#')) return std::nullopt;
  const qsizetype equals = line.indexOf('=');
  if (equals < 0) return QString();
  QString key = QString::fromUtf8(line.first(equals).trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (section.isEmpty() || section == "General") return key;
  return QString::fromUtf8(section) + QLatin1Char('/') + key;
}

// How a dropped line's key is named in the log: as the store names keys, escapes left as they are.
QString droppedKeyName(QByteArrayView start, const QByteArray& section) {
  const qsizetype equals = start.first(std::min<qsizetype>(start.size(), 1024)).indexOf('=');
  if (equals < 0) return QStringLiteral("a line with no key");
  const QString name = QString::fromUtf8(start.first(equals).trimmed());
  if (section.isEmpty() || section == "General") return name;
  return QString::fromUtf8(section) + QLatin1Char('/') + name;
}

// A file past the read bound, read once from start to end a piece at a time: every line kept but
// those too long for the store, of which a rule caps what it can. Nothing when it is no file of
// the user's own that stands at the path itself (the store deals with those), or when what is
// kept would still be past the bound.
std::optional<QByteArray> streamPastBound(const QString& iniPath, const QList<OversizedSettingsCap::Rule>& rules,
                                          const QList<FileKey>& keys, qint64 readBound,
                                          const std::function<bool(const QString&)>& isOwnKey, qint64 scanBound,
                                          OversizedSettingsCap::Outcome& outcome) {
  const int fd =
      ::open(QFile::encodeName(iniPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size <= readBound) {
    ::close(fd);
    return std::nullopt;
  }
  outcome.bytesBefore = info.st_size;
  const auto keptAsideWhole = [&outcome](const QString& why) {
    outcome.droppedKeys.clear();
    outcome.foreignKeys.clear();
    outcome.foreignMore = 0;
    outcome.repeatedLines = 0;
    outcome.cappedKeys.clear();
    outcome.error = why;
  };
  // A runaway file is not read to its end before anything shows: the settings the app wrote stand
  // at its top, so only its first part is looked through.
  const qint64 lookedThrough = info.st_size > scanBound ? std::min(readBound, scanBound) : scanBound;
  outcome.partlyRead = info.st_size > scanBound;
  // No line the store reads is longer than its largest value; a rule's line is held up to the bound
  // so that it can be capped.
  const qint64 longestKept = IniSettingsStore::maxValueBytes + 4096;
  const qint64 heldUpTo = rules.isEmpty() ? longestKept : std::max(longestKept, readBound);

  // The lines kept, one per key: a key written again and again is read once, its last line winning
  // as it does when the store reads the file.
  struct Kept {
    QByteArray section;
    QByteArray line;
  };
  std::vector<Kept> kept;
  QHash<QString, size_t> keptAt;
  qint64 keptBytes = 0;
  QByteArray section;
  QByteArray line;
  bool dropping = false;
  QString droppingKey;
  bool tooLarge = false;
  // Named once each, and only the first few: a file of millions of lines is not logged line by line.
  const auto foreign = [&outcome](const QString& name) {
    if (outcome.foreignKeys.contains(name)) return;
    if (outcome.foreignKeys.size() < 20) {
      outcome.foreignKeys.append(name);
    } else {
      ++outcome.foreignMore;
    }
  };
  const auto keep = [&](const QString& key, QByteArray text) {
    // A key names its section already, as the store reads it.
    const QString& id = key;
    const auto at = keptAt.constFind(id);
    if (at != keptAt.cend()) {
      ++outcome.repeatedLines;
      keptBytes += text.size() - kept[*at].line.size();
      kept[*at].line = std::move(text);
      return;
    }
    keptBytes += text.size() + 1;
    keptAt.insert(id, kept.size());
    kept.push_back({section, std::move(text)});
  };
  const auto endLine = [&] {
    if (dropping) {
      outcome.droppedKeys.append(droppingKey);
      dropping = false;
    } else if (isSectionHeader(line)) {
      section = line.trimmed().sliced(1, line.trimmed().size() - 2);
      if (section == "General") section.clear();
    } else {
      QString cappedKey;
      const std::optional<QString> key = lineKey(line, section);
      if (std::optional<QByteArray> capped = cappedLine(line, section, rules, keys, &cappedKey)) {
        outcome.cappedKeys.append(cappedKey);
        keep(key.value_or(QString()), std::move(*capped));
      } else if (line.size() > longestKept) {
        outcome.droppedKeys.append(droppedKeyName(line, section));
      } else if (!key) {
        // A blank line or a comment holds no setting.
      } else if (isOwnKey && (key->isEmpty() || !isOwnKey(*key))) {
        foreign(key->isEmpty() ? QStringLiteral("a line with no key") : *key);
      } else {
        keep(key->isEmpty()
                 ? QLatin1Char('\n') + QString::fromUtf8(section) + QLatin1Char('\n') + QString::fromUtf8(line)
                 : *key,
             line);
      }
    }
    line.clear();
    tooLarge = tooLarge || keptBytes > readBound;
  };
  QByteArray piece(1 << 20, Qt::Uninitialized);
  bool failed = false;
  while (!tooLarge) {
    // A file that grows while it is read is still read no further than its first part.
    if (outcome.bytesScanned >= lookedThrough) {
      if (!outcome.partlyRead) {
        ::close(fd);
        keptAsideWhole(QStringLiteral("The settings file holds %1 bytes, more than the %2 Wendril looks through for "
                                      "its own settings; it is kept aside whole.")
                           .arg(outcome.bytesBefore)
                           .arg(scanBound));
        return std::nullopt;
      }
      break;
    }
    const ssize_t got =
        ::read(fd, piece.data(), size_t(std::min<qint64>(piece.size(), lookedThrough - outcome.bytesScanned)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      outcome.error =
          QStringLiteral("The settings file could not be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      failed = true;
      break;
    }
    if (got == 0) break;
    outcome.bytesScanned += got;
    QByteArrayView rest(piece.constData(), got);
    while (!rest.isEmpty() && !tooLarge) {
      const qsizetype end = rest.indexOf('\n');
      const QByteArrayView part = end < 0 ? rest : rest.first(end);
      if (!dropping) {
        line += part;
        if (line.size() > heldUpTo) {
          dropping = true;
          droppingKey = droppedKeyName(line, section);
          line.clear();
          line.squeeze();
        }
      }
      if (end < 0) break;
      endLine();
      rest = rest.sliced(end + 1);
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;
  if (!tooLarge && (dropping || !line.isEmpty())) {
    // The line cut off where the looking stopped is not the whole of it.
    if (outcome.partlyRead && !dropping) {
      dropping = true;
      droppingKey = droppedKeyName(line, section);
    }
    endLine();
  }
  if (tooLarge) {
    keptAsideWhole(QStringLiteral("The settings file holds %1 bytes and is still larger than the %2 it is read up to "
                                  "without its oversized lines; it is kept aside whole.")
                       .arg(outcome.bytesBefore)
                       .arg(readBound));
    return std::nullopt;
  }
  // The app's own file starts with its [General] keys; a section seen twice is written once.
  QList<QByteArray> sections;
  QHash<QByteArray, QList<size_t>> inSection;
  for (size_t i = 0; i < kept.size(); ++i) {
    auto at = inSection.find(kept[i].section);
    if (at == inSection.end()) {
      at = inSection.insert(kept[i].section, {});
      if (kept[i].section.isEmpty()) {
        sections.prepend(kept[i].section);
      } else {
        sections.append(kept[i].section);
      }
    }
    at->append(i);
  }
  QByteArray result;
  result.reserve(keptBytes + 64);
  for (const QByteArray& name : sections) {
    result += '[' + (name.isEmpty() ? QByteArrayLiteral("General") : name) + "]\n";
    for (const size_t i : inSection.value(name)) result += kept[i].line + '\n';
    result += '\n';
  }
  if (result.size() > readBound) {
    keptAsideWhole(QStringLiteral("The settings file holds %1 bytes and is still larger than the %2 it is read up to "
                                  "without its oversized lines; it is kept aside whole.")
                       .arg(outcome.bytesBefore)
                       .arg(readBound));
    return std::nullopt;
  }
  return result;
}

}  // namespace

OversizedSettingsCap::Outcome OversizedSettingsCap::apply(const QString& iniPath, const QList<Rule>& rules,
                                                          qint64 readBound,
                                                          const std::function<bool(const QString& key)>& isOwnKey,
                                                          qint64 scanBound) {
  Outcome outcome;
  if (readBound <= 0) readBound = storeReadLimits::settings;
  if (scanBound <= 0) scanBound = 16 * readBound;
  QList<FileKey> keys;
  for (const Rule& rule : rules) keys.append(fileKey(rule.key));
  // Mapped, as only the oversized lines are looked at closely. What the store will not read (a
  // FIFO, a link to a device) is not looked at: the store sets it aside.
  const StoreFileMap file = mapStoreFile(iniPath, readBound);
  if (file.status != StoreFileRead::Status::read) {
    struct stat info {};
    // Past the bound, the store would read none of it: the oversized lines alone go.
    if (::lstat(QFile::encodeName(iniPath).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size <= readBound) {
      return outcome;
    }
    std::optional<QByteArray> kept = streamPastBound(iniPath, rules, keys, readBound, isOwnKey, scanBound, outcome);
    if (!kept) return outcome;
    // The file as it was stays, under another name: a second name for the same file, nothing copied.
    const QString copy = freeCopyPathBeside(iniPath, QStringLiteral("oversized"), QDateTime::currentDateTimeUtc());
    if (::link(QFile::encodeName(iniPath).constData(), QFile::encodeName(copy).constData()) != 0) {
      outcome = {};
      outcome.error = QStringLiteral(
                          "The oversized settings file could not be kept aside before its oversized lines "
                          "were dropped (%1); it is left as it is.")
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
      return outcome;
    }
    QString error;
    if (!writeFileAtomically(iniPath, *kept, &error)) {
      ::unlink(QFile::encodeName(copy).constData());
      outcome = {};
      outcome.error = QStringLiteral("The settings file without its oversized lines could not be written: ") + error;
      return outcome;
    }
    restrictToOwner(copy);
    outcome.keptCopy = copy;
    outcome.bytesAfter = kept->size();
    return outcome;
  }
  const QByteArrayView content = file.bytes;
  outcome.bytesBefore = outcome.bytesAfter = content.size();
  qint64 smallestBound = std::numeric_limits<qint64>::max();
  for (const Rule& rule : rules) smallestBound = std::min(smallestBound, rule.maxLineBytes);
  // The usual file is far smaller than any bound: nothing to look at.
  if (rules.isEmpty() || content.size() <= smallestBound) return outcome;

  QByteArray result;
  QByteArray section;
  bool changed = false;
  qsizetype copiedUpTo = 0;
  for (qsizetype start = 0; start < content.size();) {
    qsizetype end = content.indexOf('\n', start);
    if (end < 0) end = content.size();
    const QByteArrayView line = content.sliced(start, end - start);
    const qsizetype lineStart = start;
    start = end + 1;
    if (isSectionHeader(line)) {
      section = line.trimmed().sliced(1, line.trimmed().size() - 2).toByteArray();
      continue;
    }
    QString cappedKey;
    const std::optional<QByteArray> capped = cappedLine(line, section, rules, keys, &cappedKey);
    if (!capped) continue;
    result += content.sliced(copiedUpTo, lineStart - copiedUpTo);
    result += *capped;
    copiedUpTo = end;
    outcome.cappedKeys.append(cappedKey);
    changed = true;
  }
  if (!changed) return outcome;
  result += content.sliced(copiedUpTo);
  QString error;
  if (!writeFileAtomically(iniPath, result, &error)) {
    outcome.cappedKeys.clear();
    outcome.error = QStringLiteral("The capped settings file could not be written: ") + error;
    return outcome;
  }
  outcome.bytesAfter = result.size();
  return outcome;
}

QString OversizedSettingsCap::describeRewrite(const Outcome& outcome) {
  QStringList dropped;
  if (!outcome.droppedKeys.isEmpty()) {
    dropped.append(QStringLiteral("the lines of %1 were too long and were dropped").arg(outcome.droppedKeys.join(QStringLiteral(", "))));
  }
  if (outcome.repeatedLines > 0) {
    dropped.append(QStringLiteral("%1 lines of keys written again further on were dropped, the last value of each "
                                  "kept")
                       .arg(outcome.repeatedLines));
  }
  if (!outcome.foreignKeys.isEmpty()) {
    QString foreign = QStringLiteral("the lines of keys that are not Wendril's were dropped: %1")
                          .arg(outcome.foreignKeys.join(QStringLiteral(", ")));
    if (outcome.foreignMore > 0) foreign += QStringLiteral(" and %1 more lines").arg(outcome.foreignMore);
    dropped.append(foreign);
  }
  if (outcome.partlyRead) {
    dropped.append(QStringLiteral("only its first %1 bytes were looked through, and what lay past them was dropped")
                       .arg(outcome.bytesScanned));
  }
  if (dropped.isEmpty()) dropped.append(QStringLiteral("nothing was dropped"));
  return QStringLiteral("The settings file held %1 bytes, more than Wendril reads; %2. The rest was read (%3 bytes). "
                        "The file as it was is kept as %4.")
      .arg(outcome.bytesBefore)
      .arg(dropped.join(QStringLiteral("; ")))
      .arg(outcome.bytesAfter)
      .arg(QDir::toNativeSeparators(outcome.keptCopy));
}

}  // namespace wendril
