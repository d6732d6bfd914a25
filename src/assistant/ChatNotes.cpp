#include "assistant/ChatNotes.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include "core/AppPaths.h"
#include "core/FileIO.h"

namespace wendril {

namespace {

QString firstCharacters(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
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

}  // namespace

QString ChatNotes::slugify(const QString& text) {
  const QString lower = text.toLower();
  QStringList words;
  QString word;
  for (const char32_t c : lower.toUcs4()) {
    if (isWordCharacter(c)) {
      word += QString::fromUcs4(&c, 1);
    } else if (!word.isEmpty()) {
      words.append(std::exchange(word, QString()));
    }
  }
  if (!word.isEmpty()) words.append(word);
  return words.mid(0, slugWords).join(QLatin1Char('-'));
}

QString ChatNotes::slugForFirstQuestion(const std::optional<QString>& firstQuestion) {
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
  QString error;
  if (!writeFileAtomically(path, markdown.toUtf8(), &error)) return {std::nullopt, error};
  return {path, QString()};
}

}  // namespace wendril
