/*
 * Cuts text at grapheme boundaries and sorts single code points by Unicode category, keeping no
 * state.
 */
#include "core/TextUnits.h"

#include <QTextBoundaryFinder>

namespace wendril {

QString firstCharacters(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // The finder gives -1 past the end, so a text shorter than `count` comes back whole; a `count`
    // of zero or less gives an empty string.
    if (next < 0) return text;
    end = next;
  }
  return text.left(end);
}

bool isWordCharacter(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
      return true;
    default:
      return false;
  }
}

}  // namespace wendril
