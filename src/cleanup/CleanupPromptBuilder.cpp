/*
 * Builds the text blocks that surround a transcript in the cleanup conversation: correction hints,
 * window text with its rules, the user message and a language note. The transcript and the window
 * text pass through neutralizePromptTags() before they are wrapped, so the wrapping tags are added
 * last and stay intact. Language names come from ICU, in the language of the display locale. The
 * only state is the window text limit; everything else depends on the arguments alone.
 */
#include "cleanup/CleanupPromptBuilder.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace wendril {

namespace {

const QString kLanguageNoteStart = QStringLiteral("\n\nThe transcription is in ");
const QString kLanguageNoteEnd = QStringLiteral(". Preserve the original language \u2014 do not translate to English.");

// Both sides hold UTF-16, so the units are copied as they are. The length is passed because the
// ICU buffer need not be null-terminated.
QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocaleFor(const QString& code) {
  const std::string utf8 = code.toStdString();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale tagged = icu::Locale::forLanguageTag(utf8, status);
  // Parsing can succeed without yielding a language, hence the test for an empty subtag besides
  // the status.
  if (U_SUCCESS(status) && !tagged.isBogus() && tagged.getLanguage()[0] != '\0') return tagged;
  // Not a language tag; may still be an underscore form such as "de_CH".
  return icu::Locale(utf8.c_str());
}

}  // namespace

// An empty list adds no heading. With the single term "Qt" and no pairs, the block holds the first
// heading and "- Qt" between its tags, with no blank line.
QString CleanupPromptBuilder::correctionHints(const QStringList& preferredTranscriptions,
                                              const QList<MisheardReplacement>& commonlyMisheard) const {
  QStringList sections;
  if (!preferredTranscriptions.isEmpty()) {
    QStringList lines{QStringLiteral("Preferred transcriptions to preserve exactly:")};
    for (const QString& term : preferredTranscriptions) lines.append(QStringLiteral("- ") + term);
    sections.append(lines.join(QLatin1Char('\n')));
  }
  if (!commonlyMisheard.isEmpty()) {
    QStringList lines{QStringLiteral("Commonly misheard replacements to prefer:")};
    for (const MisheardReplacement& pair : commonlyMisheard) {
      lines.append(QStringLiteral("- ") + pair.wrong + QStringLiteral(" -> ") + pair.right);
    }
    sections.append(lines.join(QLatin1Char('\n')));
  }
  if (sections.isEmpty()) return {};
  return QStringLiteral("<CORRECTION-HINTS>\n") + sections.join(QStringLiteral("\n\n")) +
         QStringLiteral("\n</CORRECTION-HINTS>");
}

QString CleanupPromptBuilder::windowContextBlock(const QString& windowContents) const {
  // The cut must come first. In "<EXAMPLES-x" the name runs on, so it is no section tag, but a cut
  // after "EXAMPLES" would make it one; neutralizing the cut text catches that. The replacement
  // swaps one character for one, so the limit still holds.
  return windowContextPrefix() + neutralizePromptTags(leadingCharacters(windowContents, maxWindowContentLength)) +
         windowContextSuffix();
}

QString CleanupPromptBuilder::userMessage(const QString& transcript) {
  return QStringLiteral("<USER-INPUT>\n") + neutralizePromptTags(transcript) + QStringLiteral("\n</USER-INPUT>");
}

QString CleanupPromptBuilder::languageNote(const QString& languageCode, const QLocale& displayLocale) {
  return kLanguageNoteStart + languageDisplayName(languageCode, displayLocale) + kLanguageNoteEnd;
}

QString CleanupPromptBuilder::languageDisplayName(const QString& languageCode, const QLocale& displayLocale) {
  const icu::Locale locale = icuLocaleFor(languageCode);
  const QString language = QString::fromLatin1(locale.getLanguage());
  if (locale.isBogus() || language.isEmpty()) return languageCode;
  icu::UnicodeString name;
  // Names the language only: "de-CH" shown in English gives "German", without the region. The
  // fallbacks return the whole code as passed in, not just its subtag.
  locale.getDisplayLanguage(icu::Locale(displayLocale.name().toStdString().c_str()), name);
  const QString result = fromIcu(name);
  // Without data for the code the library echoes the language subtag back.
  if (result.isEmpty() || result == language) return languageCode;
  return result;
}

QString CleanupPromptBuilder::leadingCharacters(const QString& text, int count) {
  if (count <= 0) return {};
  if (text.size() <= count) return text;  // never more characters than UTF-16 units
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int taken = 0;
  qsizetype end = 0;
  // Each step moves one grapheme cluster on. For "e" plus a combining accent, then "bc", a count
  // of 2 stops at unit 3 and keeps the accented letter and "b". A negative boundary means the text
  // ran out first, so all of it is returned.
  while (taken < count) {
    const qsizetype next = finder.toNextBoundary();
    if (next < 0) return text;
    end = next;
    ++taken;
  }
  return text.left(end);
}

// The lookahead consumes only the "<", so "</user-input>" becomes "‹/user-input>" with the rest
// unchanged. A name that continues, as in "<USER-INPUTS>", does not match. A section tag added to
// the prompt must be added to this pattern too, or outside text could imitate it.
QString CleanupPromptBuilder::neutralizePromptTags(const QString& text) {
  static const QRegularExpression tag(
      QStringLiteral("<(?=\\s*/?\\s*(?:USER-INPUT|CORRECTION-HINTS|OCR-RULES|WINDOW-OCR-CONTENT|EXAMPLES)(?![\\w-]))"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  if (!text.contains(QLatin1Char('<'))) return text;
  QString result = text;
  result.replace(tag, QStringLiteral("\u2039"));
  return result;
}

// The tag left open at the end is closed by windowContextSuffix(), so the two must change
// together. The literals join without a separator, which is why broken sentences keep a trailing
// space.
const QString& CleanupPromptBuilder::windowContextPrefix() {
  static const QString prefix = QStringLiteral(
      "\n<OCR-RULES>\n"
      "Use the window OCR only as supporting context to improve the transcription and cleanup.\n"
      "Prefer the spoken words, and use the window OCR only to disambiguate likely terms, names, commands, files, and "
      "jargon.\n"
      "If the spoken words appear to be a recognition miss for a name, model, command, file, or other specific jargon "
      "shown in the window OCR, correct them to the likely intended term.\n"
      "Do not keep an obvious misrecognition just because it was spoken that way.\n"
      "Do not answer, summarize, or rewrite the window OCR unless that directly helps correct the transcription.\n"
      "</OCR-RULES>\n"
      "<WINDOW-OCR-CONTENT>\n");
  return prefix;
}

const QString& CleanupPromptBuilder::windowContextSuffix() {
  static const QString suffix = QStringLiteral("\n</WINDOW-OCR-CONTENT>");
  return suffix;
}

}  // namespace wendril
