/*
 * Names and writes the Markdown note of a chat thread. slugify() reduces a question to hyphenated
 * words, notePath() finds a free name in the day's folder, and save() makes that folder private
 * before writing, so a refused folder gets no file.
 */
#include "assistant/ChatNotes.h"

#include <QFileInfo>

#include "core/AppPaths.h"
#include "core/FileIO.h"
#include "core/TextUnits.h"

namespace wendril {

QString ChatNotes::slugify(const QString& text) {
  const QString lower = text.toLower();
  QStringList words;
  QString word;
  // Whole code points are tested, not UTF-16 units, so a letter outside the basic plane is not
  // split.
  for (const char32_t c : lower.toUcs4()) {
    if (isWordCharacter(c)) {
      word += QString::fromUcs4(&c, 1);
    } else if (!word.isEmpty()) {
      // The exchange hands over the finished word and leaves an empty one to fill. Runs of
      // separators add nothing: "Hi,  you!" gives "hi-you".
      words.append(std::exchange(word, QString()));
    }
  }
  if (!word.isEmpty()) words.append(word);
  return words.mid(0, slugWords).join(QLatin1Char('-'));
}

QString ChatNotes::slugForFirstQuestion(const std::optional<QString>& firstQuestion) {
  // The cut comes before the split into words, so the last word may be partial. Only an absent
  // question brings in the fallback.
  return slugify(firstCharacters(firstQuestion.value_or(fallbackTitle), titleCharacters));
}

QString ChatNotes::dateFolder(const QDate& day) { return AppPaths::path(day.toString(QStringLiteral("yyyy-MM-dd"))); }

QString ChatNotes::notePath(const QDate& day, const QString& slug) {
  const QString folder = dateFolder(day);
  const QString base = folder + QStringLiteral("/wendril-") + slug;
  QString path = base + QStringLiteral(".md");
  for (int number = 2; QFileInfo::exists(path); ++number) {
    path = base + QLatin1Char('-') + QString::number(number) + QStringLiteral(".md");
  }
  return path;
}

ChatNotes::SaveResult ChatNotes::save(const QString& markdown, const QDate& day, const QString& slug) {
  const QString path = notePath(day, slug);
  // A day's folder an older version left open to others is closed with its next note; one that
  // is not the user's takes none.
  QString error;
  if (!makePrivateFolder(dateFolder(day), &error)) return {std::nullopt, error};
  if (!writeFileAtomically(path, markdown.toUtf8(), &error)) return {std::nullopt, error};
  return {path, QString()};
}

}  // namespace wendril
