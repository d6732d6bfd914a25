#pragma once

#include <QDataStream>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

namespace wendril {

// Caps values of the settings INI file that grew too large, before QSettings opens the file:
// QSettings parses every value of the file on first use, a 35 MB value for well over a second.
// Only lines longer than a rule's bound are decoded; every other line is kept byte for byte,
// and the file is replaced atomically, in the format QSettings writes, only when a value was
// capped. A file past the settings store's read bound is streamed instead: lines a rule caps are
// capped, other lines too long for the store to read are dropped, and so are the lines of keys
// that are not the app's own; the rest is kept, one line per key, and the file as it was is kept
// aside. Of a file past the most that is looked through, only the first read bound's worth is read.
class OversizedSettingsCap {
 public:
  struct Rule {
    // As the settings store names it: "key" for the [General] section, "group/key" otherwise.
    QString key;
    // Lines up to this long are left alone, unread.
    qint64 maxLineBytes = 0;
    // Reads the stored value (a QVariant as QSettings streams it) and gives the capped value,
    // or nothing when it cannot or need not be capped.
    std::function<std::optional<QVariant>(QDataStream&)> cap;
  };

  struct Outcome {
    QStringList cappedKeys;
    qint64 bytesBefore = 0;
    qint64 bytesAfter = 0;
    // Keys ("key", or "group/key") whose lines were too long to keep, dropped from a file past the
    // read bound; and where that file was kept as it was.
    QStringList droppedKeys;
    // Keys that are not the app's own whose lines were dropped from such a file: the first few,
    // and how many more lines went.
    QStringList foreignKeys;
    qint64 foreignMore = 0;
    // Lines of keys written again further on in such a file: dropped, the last of each kept.
    qint64 repeatedLines = 0;
    QString keptCopy;
    // How much of a file past the read bound was read to find what to keep; whether that was only
    // its first part, the file being past the most that is looked through.
    qint64 bytesScanned = 0;
    bool partlyRead = false;
    // Set when the file could not be read or replaced; the file is then left as it was.
    QString error;
  };

  // The INI file the app's settings store reads.
  static QString defaultSettingsPath();

  // `readBound`: the most of the file the settings store reads; `isOwnKey`: whether the app keeps a
  // setting under a key (none: every key is kept); `scanBound`: the most of a file past the read
  // bound that is looked through whole (by default sixteen times the read bound).
  static Outcome apply(const QString& iniPath, const QList<Rule>& rules, qint64 readBound = 0,
                       const std::function<bool(const QString& key)>& isOwnKey = {}, qint64 scanBound = 0);

  // What the log says of a file past the read bound that was rewritten (`keptCopy` set): what was
  // dropped from it, truly, and where the file as it was is kept.
  static QString describeRewrite(const Outcome& outcome);

  // The INI text QSettings writes for a value (the part after "key=").
  static QByteArray escapedValue(const QVariant& value);
  // The value of an INI line's text after "key=", for values QSettings writes as "@Variant(...)";
  // nothing for any other value.
  static std::optional<QByteArray> variantBytes(QByteArrayView escaped);
};

}  // namespace wendril
