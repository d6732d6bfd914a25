/*
 * Compares a text before and after an edit word by word and decides whether the edit is one small
 * replacement. inferNarrowCorrection strips the words both texts share at the start and at the
 * end, takes what is left as the two phrases, and then rejects them unless they are short, differ
 * in more than case or punctuation, and come from the pasted text.
 */
#include "cleanup/NarrowCorrection.h"

#include <algorithm>

#include "cleanup/MisheardReplacement.h"
#include "core/TextUnits.h"

namespace wendril {

namespace {

constexpr qsizetype maxWordsPerSide = 2;

bool isWhiteSpace(char32_t c) { return QChar::isSpace(c); }

// Other characters become spaces rather than vanishing, so "Foo-Bar," gives "foo bar" and not
// "foobar". Composing first lets equivalent spellings give the same result.
QString normalizedWords(const QString& text) {
  QString spaced;
  const QList<uint> scalars = canonicalForm(text).toUcs4();
  for (const uint scalar : scalars) {
    const char32_t c = static_cast<char32_t>(scalar);
    if (isWordCharacter(c)) {
      spaced.append(QString::fromUcs4(&c, 1));
    } else {
      spaced.append(QLatin1Char(' '));
    }
  }
  return wordsOf(spaced).join(QLatin1Char(' ')).toLower();
}

}  // namespace

QStringList wordsOf(const QString& text) {
  QStringList words;
  QString word;
  // Going by code point keeps a character outside the basic plane in one piece.
  for (const uint scalar : text.toUcs4()) {
    const char32_t c = static_cast<char32_t>(scalar);
    if (isWhiteSpace(c)) {
      if (!word.isEmpty()) words.append(std::exchange(word, QString()));
    } else {
      word.append(QString::fromUcs4(&c, 1));
    }
  }
  if (!word.isEmpty()) words.append(word);
  return words;
}

bool caseInsensitivelyEqual(const QString& a, const QString& b) {
  return QString::compare(canonicalForm(a), canonicalForm(b), Qt::CaseInsensitive) == 0;
}

std::optional<std::pair<QString, QString>> inferNarrowCorrection(const QString& before, const QString& after,
                                                                 const QString& pasted) {
  const QString trimmedBefore = before.trimmed();
  const QString trimmedAfter = after.trimmed();
  if (trimmedBefore.isEmpty() || trimmedAfter.isEmpty()) return std::nullopt;
  if (caseInsensitivelyEqual(trimmedBefore, trimmedAfter)) return std::nullopt;

  const QStringList b = wordsOf(trimmedBefore);
  const QStringList a = wordsOf(trimmedAfter);
  const qsizetype shorter = std::min(b.size(), a.size());
  qsizetype prefix = 0;
  while (prefix < shorter && canonicallyEqual(b[prefix], a[prefix])) ++prefix;
  // Stopping at shorter - prefix keeps the two runs from claiming the same word: from "a a" to "a
  // a a" the prefix is 2 and the suffix must stay 0.
  qsizetype suffix = 0;
  while (suffix < shorter - prefix && canonicallyEqual(b[b.size() - 1 - suffix], a[a.size() - 1 - suffix])) ++suffix;
  // The change must sit next to at least one word the user left alone.
  if (prefix == 0 && suffix == 0) return std::nullopt;

  // From "ask jon smith today" to "ask John Smyth today" the prefix is 1 and the suffix 1, leaving
  // "jon smith" and "John Smyth". A pure insertion or deletion leaves one side empty.
  const QStringList wrongWords = b.mid(prefix, b.size() - suffix - prefix);
  const QStringList rightWords = a.mid(prefix, a.size() - suffix - prefix);
  if (wrongWords.isEmpty() || rightWords.isEmpty()) return std::nullopt;
  const QString wrong = wrongWords.join(QLatin1Char(' '));
  const QString right = rightWords.join(QLatin1Char(' '));
  if (normalizedWordsEqual(wrong, right)) return std::nullopt;
  if (wrongWords.size() > maxWordsPerSide || rightWords.size() > maxWordsPerSide) return std::nullopt;
  // Only words the recogniser produced can have been misheard.
  if (!containsWordRun(wrong, pasted)) return std::nullopt;
  return std::pair{wrong.trimmed(), right.trimmed()};
}

bool normalizedWordsEqual(const QString& x, const QString& y) { return normalizedWords(x) == normalizedWords(y); }

bool containsWordRun(const QString& needle, const QString& haystack) {
  const QStringList n = wordsOf(needle);
  const QStringList h = wordsOf(haystack);
  if (n.isEmpty() || n.size() > h.size()) return false;
  for (qsizetype start = 0; start + n.size() <= h.size(); ++start) {
    bool matches = true;
    for (qsizetype i = 0; i < n.size() && matches; ++i) matches = caseInsensitivelyEqual(n[i], h[start + i]);
    if (matches) return true;
  }
  return false;
}

}  // namespace wendril
