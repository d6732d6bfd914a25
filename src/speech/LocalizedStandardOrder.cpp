/*
 * Compares two labels run by run, where a run is a stretch of only digits or only other
 * characters. For "Speaker 2" and "Speaker 10" the text runs are equal, then 2 sorts before 10
 * because it has fewer digits.
 */
#include "speech/LocalizedStandardOrder.h"

#include <QStringView>

namespace wendril {

namespace {

// Returns the index just past the run, or the text's size when the run reaches the end.
qsizetype runEnd(QStringView text, qsizetype from, bool digits) {
  while (from < text.size() && text[from].isDigit() == digits) ++from;
  return from;
}

// Two runs of digits by value, of any length: leading zeros dropped, then the longer is larger.
int compareNumbers(QStringView a, QStringView b) {
  while (a.size() > 1 && a.front() == u'0') a = a.mid(1);
  while (b.size() > 1 && b.front() == u'0') b = b.mid(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

}  // namespace

int LocalizedStandardOrder::compare(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    const bool aDigits = a[i].isDigit();
    const bool bDigits = b[j].isDigit();
    const qsizetype aEnd = runEnd(a, i, aDigits);
    const qsizetype bEnd = runEnd(b, j, bDigits);
    const QStringView aRun = QStringView(a).mid(i, aEnd - i);
    const QStringView bRun = QStringView(b).mid(j, bEnd - j);
    int order = 0;
    if (aDigits && bDigits) {
      order = compareNumbers(aRun, bRun);
    } else {
      order = aRun.compare(bRun, Qt::CaseInsensitive);
    }
    // Equal runs move both positions on, so "Take 007" and "Take 7" compare as equal.
    if (order != 0) return order < 0 ? -1 : 1;
    i = aEnd;
    j = bEnd;
  }
  // With all shared runs equal, the label that has something left sorts after.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace wendril
