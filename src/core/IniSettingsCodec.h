#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace wendril {

// The settings file's text, in the INI format QSettings reads and writes, so that a file written
// by earlier versions (or by QSettings) reads the same, and QSettings reads what is written here.
// Hand-written files read as QSettings reads them: "#" and ";" lines are passed over, and a
// backslash at the end of a line carries the value on over the next. The comment lines and blank
// lines are kept with the setting that follows them, so a rewrite puts them back where they stood.
// One difference on purpose:
// QSettings lets a quote that is left open run on over the following lines, so one damaged value swallowed the groups
// after it; here it ends with its line.
class IniSettingsCodec {
 public:
  struct Entry {
    // The full key: "group/key", or "key" for the [General] section.
    QString key;
    // The value's text after "=", as it stands in the file: a view into the parsed text.
    QByteArrayView rawValue;
    // False when the text cannot be written back as it is (a quote left open): the value must
    // be decoded and encoded anew.
    bool rawIsSound = true;
    // Hand-written comment lines and blank lines just before it, each ending in a line break;
    // those that stood before the group's line that led to it apart.
    QByteArray comments = {};
    QByteArray groupComments = {};
  };

  struct Document {
    // In the order of the file; a key given twice keeps its first place and its last value.
    QList<Entry> entries;
    // Comment lines after the last setting.
    QByteArray trailingComments;
    // What the file held that a rewrite would lose or change, one line each ("line 4: …").
    QStringList problems;
  };

  // The entries' values are views into `text`, which must outlive them. One pass over the text:
  // a value of megabytes is looked at once and not copied.
  static Document parse(QByteArrayView text);

  // The value of an entry's text, decoded as QSettings decodes it.
  static QVariant decodeValue(QByteArrayView rawValue);
  // The text after "=" for a value, as QSettings writes it.
  static QByteArray encodeValue(const QVariant& value);

  static QString decodeKey(QByteArrayView key);
  static QByteArray encodeKey(const QString& key);

  struct Line {
    QString key;
    QByteArray rawValue;
    // Written before the line; `groupComments` before its section's line when it is the first of
    // its section.
    QByteArray comments = {};
    QByteArray groupComments = {};
    // Read from a file: its comments hold the blank lines that stood before it too, and no blank
    // line is added before its section.
    bool spacingAsRead = false;
  };
  // The whole file: one section per group (the part of a key before its first "/"), the
  // sections in the order of their first line, each section's lines in the order given, with
  // `trailingComments` last.
  static QByteArray encode(const QList<Line>& lines, QByteArrayView trailingComments = {});
};

}  // namespace wendril
