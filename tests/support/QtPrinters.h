#pragma once

// Readable GoogleTest failure messages for Qt text types.
#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[';
  for (qsizetype i = 0; i < list.size(); ++i) *os << (i ? ", " : "") << '"' << list.at(i).toStdString() << '"';
  *os << ']';
}
