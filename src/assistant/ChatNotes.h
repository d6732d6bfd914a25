#pragma once

#include <QDate>
#include <QString>
#include <optional>

namespace wendril {

// Chat threads saved as Markdown notes: <data folder>/<yyyy-MM-dd>/wendril-<slug>.md.
class ChatNotes {
 public:
  // The slug source when the thread holds no question.
  static inline const QString fallbackTitle = QStringLiteral("zo-chat");
  static constexpr int titleCharacters = 40;
  static constexpr int slugWords = 8;

  // Lower-case words of letters, marks and digits, at most eight, joined by "-"; may be empty.
  static QString slugify(const QString& text);
  // The slug of a thread's first question (its first 40 characters), or of "zo-chat".
  static QString slugForFirstQuestion(const std::optional<QString>& firstQuestion);
  // The folder of the notes of `day`.
  static QString dateFolder(const QDate& day);
  // Where the note of `slug` goes on `day`: "wendril-<slug>.md", or "wendril-<slug>-2.md" and on
  // when earlier notes of the day already hold those names.
  static QString notePath(const QDate& day, const QString& slug);

  struct SaveResult {
    std::optional<QString> path;
    // Why nothing was written.
    QString error;
  };
  // Writes `markdown` atomically beside the day's other notes, never over one.
  static SaveResult save(const QString& markdown, const QDate& day, const QString& slug);
};

}  // namespace wendril
