#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "cleanup/MisheardReplacement.h"

namespace wendril {

// The fixed pieces of the cleanup conversation around the user's prompt. Where these count
// characters they mean user-perceived characters (grapheme clusters).
struct CleanupPromptBuilder {
  // How much of the window text goes into the prompt, in characters.
  int maxWindowContentLength = 4000;

  // "<CORRECTION-HINTS>" block over the two lists, or the empty text when both are empty.
  QString correctionHints(const QStringList& preferredTranscriptions,
                          const QList<MisheardReplacement>& commonlyMisheard) const;

  // The rules and the window text (cut to maxWindowContentLength), led by one line feed and
  // closed by "</WINDOW-OCR-CONTENT>".
  QString windowContextBlock(const QString& windowContents) const;

  // The user message that carries the raw transcript.
  static QString userMessage(const QString& transcript);

  // "\n\nThe transcription is in <name>. Preserve ..." for a language code.
  static QString languageNote(const QString& languageCode, const QLocale& displayLocale = QLocale());

  // The locale's name for a language code, or the code itself when it has none.
  static QString languageDisplayName(const QString& languageCode, const QLocale& displayLocale = QLocale());

  // The first `count` user-perceived characters of the text, never splitting one.
  static QString leadingCharacters(const QString& text, int count);

  // Outside text must not open or close the prompt's own sections: the "<" of any tag
  // named like one of them (any case, optional "/" and blanks) becomes "‹".
  static QString neutralizePromptTags(const QString& text);

  // Everything of the window block before the window text (613 characters).
  static const QString& windowContextPrefix();
  // Everything after the window text.
  static const QString& windowContextSuffix();
};

}  // namespace wendril
