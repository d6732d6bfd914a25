#include "core/IniSettingsCodec.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <array>
#include <cstring>
#include <utility>

namespace wendril {

namespace {

int hexValue(char16_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

int octValue(char16_t ch) { return ch >= '0' && ch <= '7' ? ch - '0' : -1; }

bool isAsciiLetterOrDigit(uint ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

// Bytes that matter while a line is split into key and value; every other byte is skipped fast,
// as a value may run to megabytes.
constexpr std::array<bool, 256> lineSpecials = [] {
  std::array<bool, 256> table{};
  for (const char c : {'\\', '"', '=', ';', '\n', '\r'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// Reads a value's text as QSettings does: escapes, quotes, and unquoted commas that make a list.
// Returns whether the text is a list; `single` holds the value otherwise.
bool unescape(QByteArrayView text, QString& single, QStringList& list) {
  struct SimpleEscape {
    char code;
    char16_t value;
  };
  static constexpr SimpleEscape simpleEscapes[] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                                   {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                                   {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
  const char* const in = text.data();
  const qsizetype n = text.size();
  qsizetype i = 0;
  // Every byte gives at most one UTF-16 unit: the text is decoded straight into one buffer.
  QString buffer(n + 4, Qt::Uninitialized);
  QChar* const base = buffer.data();
  QChar* out = base;
  QChar* chopLimit = base;
  QStringDecoder utf8(QStringDecoder::Utf8);
  bool isList = false;
  bool inQuotes = false;
  bool quoted = false;
  bool chopAtEnd = true;
  const auto skipSpaces = [&] {
    while (i < n && (in[i] == ' ' || in[i] == '\t')) ++i;
  };
  const auto chopTrailingSpaces = [&] {
    while (out > chopLimit && (out[-1] == u' ' || out[-1] == u'\t')) --out;
  };
  // A numeric escape: digits of one base, as many as follow.
  const auto numericEscape = [&](char16_t first, int shift, int (*digit)(char16_t)) {
    char16_t value = first;
    while (i < n && digit(uchar(in[i])) >= 0) value = char16_t((value << shift) + digit(uchar(in[i++])));
    *out++ = QChar(value);
    chopLimit = out;
    return i < n;
  };

  skipSpaces();
  while (i < n) {
    const char c = in[i];
    if (c == '\\') {
      if (++i >= n) {
        chopAtEnd = false;
        break;
      }
      const char code = in[i++];
      const SimpleEscape* simple = nullptr;
      for (const SimpleEscape& escape : simpleEscapes) {
        if (escape.code == code) simple = &escape;
      }
      if (simple) {
        *out++ = QChar(simple->value);
        chopLimit = out;
        continue;
      }
      if (code == 'x') {
        if (i >= n) {
          chopAtEnd = false;
          break;
        }
        if (hexValue(uchar(in[i])) < 0) {
          chopLimit = out;  // a lone "\x" stands for nothing
          continue;
        }
        if (!numericEscape(0, 4, hexValue)) {
          chopAtEnd = false;
          break;
        }
        continue;
      }
      if (const int digit = octValue(uchar(code)); digit >= 0) {
        if (!numericEscape(char16_t(digit), 3, octValue)) {
          chopAtEnd = false;
          break;
        }
        continue;
      }
      if ((code == '\n' || code == '\r') && i < n && (in[i] == '\n' || in[i] == '\r') && in[i] != code) ++i;
      chopLimit = out;  // an unknown escape stands for nothing
      continue;
    }
    if (c == '"') {
      ++i;
      quoted = true;
      inQuotes = !inQuotes;
      if (!inQuotes) {
        skipSpaces();
        chopLimit = out;
      }
      continue;
    }
    if (c == ',' && !inQuotes) {
      if (!quoted) chopTrailingSpaces();
      if (!isList) list.clear();
      isList = true;
      list.append(QString(base, out - base));
      out = chopLimit = base;
      quoted = false;
      ++i;
      skipSpaces();
      chopLimit = out;
      continue;
    }
    if (uchar(c) >= 0x80) {
      // Past ASCII: a run of such bytes is decoded as UTF-8 at once.
      qsizetype j = i + 1;
      while (j < n && uchar(in[j]) >= 0x80) ++j;
      out = utf8.appendToBuffer(out, text.sliced(i, j - i));
      i = j;
      continue;
    }
    // Plain ASCII, the bulk of any long value, is widened in place.
    do {
      *out++ = QLatin1Char(in[i++]);
    } while (i < n && uchar(in[i]) < 0x80 && in[i] != '\\' && in[i] != '"' && in[i] != ',');
  }
  if (chopAtEnd && !quoted) chopTrailingSpaces();
  buffer.truncate(out - base);
  if (isList) {
    list.append(buffer);
    return true;
  }
  single = std::move(buffer);
  return false;
}

QStringList splitArguments(QStringView text, qsizetype open) {
  QStringList result;
  QString item;
  for (qsizetype at = open + 1; at < text.size(); ++at) {
    const QChar c = text[at];
    if (c == u')') {
      result.append(item);
    } else if (c == u' ') {
      result.append(item);
      item.clear();
    } else {
      item.append(c);
    }
  }
  return result;
}

QVariant streamedVariant(QStringView inner, QDataStream::Version version) {
  QByteArray bytes = inner.toLatin1();
  QDataStream stream(&bytes, QIODevice::ReadOnly);
  stream.setVersion(version);
  QVariant value;
  stream >> value;
  return value;
}

QVariant variantOf(const QString& text) {
  if (!text.startsWith(u'@')) return text;
  if (text.endsWith(u')')) {
    const QStringView view(text);
    if (text.startsWith(u"@ByteArray(")) return view.sliced(11).chopped(1).toLatin1();
    if (text.startsWith(u"@String(")) return view.sliced(8).chopped(1).toString();
    if (text.startsWith(u"@Variant(")) return streamedVariant(view.sliced(9).chopped(1), QDataStream::Qt_4_0);
    if (text.startsWith(u"@DateTime(")) return streamedVariant(view.sliced(10).chopped(1), QDataStream::Qt_5_6);
    if (text.startsWith(u"@Rect(")) {
      const QStringList args = splitArguments(view, 5);
      if (args.size() == 4) return QRect(args[0].toInt(), args[1].toInt(), args[2].toInt(), args[3].toInt());
    } else if (text.startsWith(u"@Size(")) {
      const QStringList args = splitArguments(view, 5);
      if (args.size() == 2) return QSize(args[0].toInt(), args[1].toInt());
    } else if (text.startsWith(u"@Point(")) {
      const QStringList args = splitArguments(view, 6);
      if (args.size() == 2) return QPoint(args[0].toInt(), args[1].toInt());
    } else if (text == u"@Invalid()") {
      return QVariant();
    }
  }
  if (text.startsWith(u"@@")) return text.sliced(1);
  return text;
}

QVariant variantOfList(const QStringList& items) {
  QStringList strings = items;
  for (QString& item : strings) {
    if (!item.startsWith(u'@')) continue;
    if (item.size() < 2 || item[1] != u'@') {
      // One typed item makes the whole list one of variants.
      QVariantList variants;
      variants.reserve(items.size());
      for (const QString& each : items) variants.append(variantOf(each));
      return variants;
    }
    item.remove(0, 1);
  }
  return strings;
}

QString streamedText(const QVariant& value, const char* prefix, QDataStream::Version version) {
  QByteArray bytes;
  {
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(version);
    stream << value;
  }
  return QLatin1StringView(prefix) + QLatin1StringView(bytes) + u')';
}

QString variantText(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::UnknownType:
      return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
      return QStringLiteral("@ByteArray(") + QLatin1StringView(value.toByteArray()) + u')';
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
      QString text = value.toString();
      if (text.startsWith(u'@')) text.prepend(u'@');
      return text;
    }
    case QMetaType::QRect: {
      const QRect r = value.toRect();
      return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
      const QSize s = value.toSize();
      return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
      const QPoint p = value.toPoint();
      return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    case QMetaType::QDateTime:
      return streamedText(value, "@DateTime(", QDataStream::Qt_5_6);
    default:
      return streamedText(value, "@Variant(", QDataStream::Qt_4_0);
  }
}

void appendHexEscape(QByteArray& out, char16_t ch) { out += "\\x" + QByteArray::number(ch, 16); }

// One value's text as QSettings escapes it; quoted when it holds ";", "," or "=" or starts or
// ends with a space.
void appendEscaped(QStringView text, QByteArray& out) {
  const bool utf8 =
      !(text.startsWith(u"@ByteArray(") || text.startsWith(u"@Variant(") || text.startsWith(u"@DateTime("));
  const qsizetype start = out.size();
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  QStringEncoder toUtf8(QStringEncoder::Utf8);
  const char16_t* const units = text.utf16();
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t ch = units[i];
    if (ch == ';' || ch == ',' || ch == '=') needsQuotes = true;
    if (escapeNextIfDigit && hexValue(ch) >= 0) {
      appendHexEscape(out, ch);
      continue;
    }
    escapeNextIfDigit = false;
    switch (ch) {
      case '\0':
        out += "\\0";
        escapeNextIfDigit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += char(ch);
        break;
      default:
        if (ch <= 0x1F || (ch >= 0x7F && !utf8)) {
          appendHexEscape(out, ch);
          escapeNextIfDigit = true;
        } else if (ch < 0x80) {
          out += char(ch);
        } else {
          // A run of non-ASCII units at once, so surrogate pairs stay together.
          qsizetype end = i + 1;
          while (end < n && units[end] >= 0x80) ++end;
          out += toUtf8(text.sliced(i, end - i));
          i = end - 1;
        }
    }
  }
  if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
    out.insert(start, '"');
    out += '"';
  }
}

}  // namespace

IniSettingsCodec::Document IniSettingsCodec::parse(QByteArrayView text) {
  Document document;
  if (text.startsWith("\xef\xbb\xbf")) text = text.sliced(3);
  QHash<QString, qsizetype> seen;
  QString group;  // "" for [General], else "name/"
  const char* const chars = text.data();
  const qsizetype size = text.size();
  int lineNumber = 0;
  const auto problem = [&](const QString& what) {
    document.problems.append(QStringLiteral("line %1: %2").arg(lineNumber).arg(what));
  };
  // Where the line that goes on at `from` ends: at "\n", "\r" or the end of the text.
  const auto lineEnd = [&](qsizetype from) {
    const auto* newline = static_cast<const char*>(std::memchr(chars + from, '\n', size - from));
    const qsizetype length = newline ? newline - (chars + from) : size - from;
    const auto* cr = static_cast<const char*>(std::memchr(chars + from, '\r', length));
    return from + (cr ? cr - (chars + from) : length);
  };

  // Comment lines since the last setting: those before a group's line, and those after it.
  QByteArray groupComments;
  QByteArray comments;
  const auto keepComment = [&](QByteArrayView line) {
    comments += line;
    comments += '\n';
  };
  // Lines the last setting carried its value on over, for the next line's number.
  int continuedLines = 0;
  for (qsizetype pos = 0; pos < size;) {
    lineNumber += 1 + std::exchange(continuedLines, 0);
    const qsizetype lineBegin = pos;
    qsizetype start = pos;
    while (start < size && (chars[start] == ' ' || chars[start] == '\t')) ++start;
    qsizetype end = start;
    bool inQuotes = false;
    bool endsInBackslash = false;
    qsizetype equals = -1;
    qsizetype cut = -1;
    if (start < size && (chars[start] == '[' || chars[start] == ';')) {
      end = lineEnd(start);
    } else {
      // One pass finds the "=", a quote left open, a ";" that ends the value, and the line's end.
      for (qsizetype i = start;;) {
        while (i < size && !lineSpecials[uchar(chars[i])]) ++i;
        if (i >= size || chars[i] == '\n' || chars[i] == '\r') {
          end = i;
          break;
        }
        const char c = chars[i];
        if (c == '\\') {
          // As QSettings reads it: the escaped character is skipped whatever it is, so a
          // backslash before a line break carries the value on over the next line.
          if (i + 1 >= size) {
            endsInBackslash = true;
            i = size;
            continue;
          }
          const char escaped = chars[i + 1];
          i += 2;
          if (escaped == '\n' || escaped == '\r') {
            ++continuedLines;
            if (i < size && (chars[i] == '\n' || chars[i] == '\r') && chars[i] != escaped) ++i;
          }
          continue;
        }
        if (c == '"') {
          inQuotes = !inQuotes;
        } else if (c == '=') {
          if (!inQuotes && equals < 0) equals = i;
        } else if (!inQuotes) {  // ';': the rest of the line is a comment
          cut = i;
          end = lineEnd(i);
          break;
        }
        ++i;
      }
    }
    pos = end + 1;
    if (end < size && chars[end] == '\r' && pos < size && chars[pos] == '\n') ++pos;

    const QByteArrayView line = text.sliced(start, end - start);
    if (line.isEmpty()) {
      // The file's spacing stays where it stood, as the comments do.
      comments += '\n';
      continue;
    }
    if (line.front() == ';') {
      keepComment(text.sliced(lineBegin, end - lineBegin));
      continue;
    }
    if (line.front() == '[') {
      groupComments += comments;
      comments.clear();
      qsizetype close = line.indexOf(']');
      if (close < 0) {
        problem(QStringLiteral("the group name has no closing \"]\""));
        close = line.size();
      }
      const QByteArrayView name = line.sliced(1, close - 1).trimmed();
      if (name.compare("general", Qt::CaseInsensitive) == 0) {
        group.clear();
      } else if (name.compare("%general", Qt::CaseInsensitive) == 0) {
        group = QString::fromLatin1(name.sliced(1)) + u'/';
      } else {
        group = decodeKey(name) + u'/';
      }
      continue;
    }
    if (equals < 0) {
      // A hand-written "#" comment: QSettings passes over it too.
      if (line.front() == '#') {
        keepComment(text.sliced(lineBegin, end - lineBegin));
        continue;
      }
      // The text itself is not quoted: the file may hold credentials.
      problem(QStringLiteral("neither a setting nor a group"));
      continue;
    }
    const QByteArrayView keyText = text.sliced(start, equals - start).trimmed();
    if (keyText.isEmpty()) {
      problem(QStringLiteral("a setting without a name"));
      continue;
    }
    const qsizetype valueEnd = cut >= 0 ? cut : end;
    Entry entry{group + decodeKey(keyText), text.sliced(equals + 1, valueEnd - equals - 1), true};
    if (cut >= 0 && !text.sliced(cut + 1, end - cut - 1).trimmed().isEmpty()) {
      problem(QStringLiteral("%1: the text after \";\" is not part of the value").arg(entry.key));
    }
    if (inQuotes) {
      problem(QStringLiteral("%1: a quote is left open").arg(entry.key));
      entry.rawIsSound = false;
    }
    // Read as QSettings reads it, but written back as it stands it would carry the value on
    // over the line written after it.
    if (endsInBackslash) entry.rawIsSound = false;
    if (const auto found = seen.constFind(entry.key); found != seen.cend()) {
      problem(QStringLiteral("%1 is set twice; the earlier value is not kept").arg(entry.key));
      Entry& first = document.entries[*found];
      first.rawValue = entry.rawValue;
      first.rawIsSound = entry.rawIsSound;
      first.comments += std::exchange(groupComments, {}) + std::exchange(comments, {});
      continue;
    }
    entry.groupComments = std::exchange(groupComments, {});
    entry.comments = std::exchange(comments, {});
    seen.insert(entry.key, document.entries.size());
    document.entries.append(std::move(entry));
  }
  document.trailingComments = groupComments + comments;
  return document;
}

QVariant IniSettingsCodec::decodeValue(QByteArrayView rawValue) {
  QString single;
  QStringList list;
  if (unescape(rawValue, single, list)) return variantOfList(list);
  return variantOf(single);
}

QByteArray IniSettingsCodec::encodeValue(const QVariant& value) {
  QByteArray out;
  const int type = value.metaType().id();
  // A one-item variant list is written whole, as a streamed value: as a list it would read back
  // as the item alone.
  if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
    const QVariantList items = value.toList();
    if (items.isEmpty()) return QByteArrayLiteral("@Invalid()");
    for (qsizetype i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      appendEscaped(variantText(items[i]), out);
    }
    return out;
  }
  const QString text = variantText(value);
  out.reserve(text.size() + 2);
  appendEscaped(text, out);
  return out;
}

QString IniSettingsCodec::decodeKey(QByteArrayView key) {
  const QString decoded = QString::fromUtf8(key);
  const qsizetype size = decoded.size();
  QString result;
  result.reserve(size);
  for (qsizetype i = 0; i < size;) {
    const QChar ch = decoded[i];
    if (ch == u'\\') {
      result += u'/';
      ++i;
      continue;
    }
    if (ch != u'%' || i == size - 1) {
      result += ch;
      ++i;
      continue;
    }
    qsizetype firstDigit = i + 1;
    int digits = 2;
    if (decoded[i + 1] == u'U') {
      ++firstDigit;
      digits = 4;
    }
    bool ok = false;
    const ushort code =
        firstDigit + digits <= size ? QStringView(decoded).sliced(firstDigit, digits).toUShort(&ok, 16) : 0;
    if (!ok) {
      result += u'%';
      ++i;
      continue;
    }
    result += QChar(code);
    i = firstDigit + digits;
  }
  return result;
}

QByteArray IniSettingsCodec::encodeKey(const QString& key) {
  QByteArray result;
  result.reserve(key.size() * 3 / 2);
  for (const QChar qch : key) {
    const uint ch = qch.unicode();
    if (ch == '/') {
      result += '\\';
    } else if (isAsciiLetterOrDigit(ch) || ch == '_' || ch == '-' || ch == '.') {
      result += char(ch);
    } else if (ch <= 0xFF) {
      result += '%' + QByteArray::number(ch, 16).toUpper().rightJustified(2, '0');
    } else {
      result += "%U" + QByteArray::number(ch, 16).toUpper().rightJustified(4, '0');
    }
  }
  return result;
}

QByteArray IniSettingsCodec::encode(const QList<Line>& lines, QByteArrayView trailingComments) {
  QList<QString> groups;
  QHash<QString, QList<qsizetype>> members;
  qsizetype total = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const qsizetype slash = lines[i].key.indexOf(u'/');
    const QString group = slash < 0 ? QString() : lines[i].key.left(slash);
    auto found = members.find(group);
    if (found == members.end()) {
      groups.append(group);
      found = members.insert(group, {});
    }
    found->append(i);
    total += lines[i].key.size() * 3 + lines[i].rawValue.size() + lines[i].comments.size() +
             lines[i].groupComments.size() + 2;
  }
  QByteArray out;
  out.reserve(total + groups.size() * 16 + trailingComments.size());
  for (const QString& group : std::as_const(groups)) {
    const QList<qsizetype>& groupLines = members[group];
    // A group read from a file brings its own spacing along.
    if (!out.isEmpty() && !lines[groupLines.front()].spacingAsRead) out += '\n';
    out += lines[groupLines.front()].groupComments;
    const QByteArray name = encodeKey(group);
    if (name.isEmpty()) {
      out += "[General]";
    } else if (name.compare("general", Qt::CaseInsensitive) == 0) {
      out += "[%General]";
    } else {
      out += '[' + name + ']';
    }
    out += '\n';
    for (const qsizetype i : groupLines) {
      // A group named twice in the file is written once: the comments of its later line stay
      // with the setting that followed it.
      if (i != groupLines.front()) out += lines[i].groupComments;
      out += lines[i].comments;
      const QString& key = lines[i].key;
      out += encodeKey(group.isEmpty() ? key : key.sliced(group.size() + 1));
      out += '=';
      out += lines[i].rawValue;
      out += '\n';
    }
  }
  out += trailingComments;
  return out;
}

}  // namespace wendril
