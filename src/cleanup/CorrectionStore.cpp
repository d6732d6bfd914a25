/*
 * Keeps two drafts as typed together with the lists parsed from them, and stores only the drafts.
 * An edit goes through three steps: set the draft, replace the list with the draft's parse, save
 * the draft. The plain setters do one of these steps alone, so a list set directly is not saved
 * and gives way to the parsed one at the next edit or start. A learned pair is added to the
 * draft's text and then takes the same path.
 */
#include "cleanup/CorrectionStore.h"

#include <QSet>

#include "core/SettingsStore.h"

namespace wendril {

namespace {

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case 0x000A:  // line feed
    case 0x000B:  // vertical tab
    case 0x000C:  // form feed
    case 0x000D:  // carriage return
    case 0x0085:  // next line
    case 0x2028:  // line separator
    case 0x2029:  // paragraph separator
      return true;
    default:
      return false;
  }
}

// Every line-break character ends a line; "\r\n" is two breaks with an empty line between.
QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isLineBreak(text.at(i))) {
      lines.append(text.mid(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last break is a line even when empty: "a\n" gives "a" and an empty line,
  // which both parsers skip.
  lines.append(text.mid(start));
  return lines;
}

// The last user-perceived character is a lone line feed ("\r\n" is one character).
bool endsWithLineFeed(const QString& text) {
  return text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1String("\r\n"));
}

}  // namespace

// Fills the members directly, so construction emits no signals. The settings store is held by
// reference and must outlive this object.
CorrectionStore::CorrectionStore(SettingsStore& defaults, QObject* parent) : QObject(parent), defaults(defaults) {
  preferredDraft = defaults.stringValue(preferredTranscriptionsDraftKey);
  misheardDraft = defaults.stringValue(commonlyMisheardDraftKey);
  preferredTranscriptionsList = parsePreferredTranscriptions(preferredDraft);
  commonlyMisheardList = parseMisheardReplacements(misheardDraft);
}

QStringList CorrectionStore::parsePreferredTranscriptions(const QString& text) {
  QStringList terms;
  QSet<QString> seen;
  for (const QString& line : splitLines(text)) {
    const QString term = line.trimmed();
    if (term.isEmpty()) continue;
    // Repeats are recognised by canonicalForm(), but the list keeps the first spelling as typed.
    if (!seen.contains(canonicalForm(term))) {
      seen.insert(canonicalForm(term));
      terms.append(term);
    }
  }
  return terms;
}

QList<MisheardReplacement> CorrectionStore::parseMisheardReplacements(const QString& text) {
  QList<MisheardReplacement> pairs;
  QSet<MisheardReplacement> seen;
  for (const QString& line : splitLines(text)) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    // "teh->the" works without blanks. "a -> b -> c" gives three parts and is skipped, and "-> x"
    // is dropped below for its empty left side.
    const QStringList parts = trimmed.split(QStringLiteral("->"));
    if (parts.size() != 2) continue;
    const MisheardReplacement pair{parts.at(0).trimmed(), parts.at(1).trimmed()};
    if (pair.wrong.isEmpty() || pair.right.isEmpty()) continue;
    if (!seen.contains(pair)) {
      seen.insert(pair);
      pairs.append(pair);
    }
  }
  return pairs;
}

void CorrectionStore::setPreferredTranscriptions(const QStringList& list) {
  if (preferredTranscriptionsList == list) return;
  preferredTranscriptionsList = list;
  emit preferredTranscriptionsChanged();
}

// Emits even when the list is equal to the old one, unlike the other setters.
void CorrectionStore::setCommonlyMisheard(const QList<MisheardReplacement>& list) {
  commonlyMisheardList = list;
  emit commonlyMisheardChanged();
}

void CorrectionStore::setPreferredTranscriptionsDraft(const QString& draft) {
  if (preferredDraft == draft) return;
  preferredDraft = draft;
  emit preferredTranscriptionsDraftChanged();
}

void CorrectionStore::setCommonlyMisheardDraft(const QString& draft) {
  if (misheardDraft == draft) return;
  misheardDraft = draft;
  emit commonlyMisheardDraftChanged();
}

void CorrectionStore::savePreferredTranscriptionsDraft() {
  defaults.setValue(preferredTranscriptionsDraftKey, preferredDraft);
}

void CorrectionStore::saveCommonlyMisheardDraft() { defaults.setValue(commonlyMisheardDraftKey, misheardDraft); }

// The draft is set first, so listeners to the list's signal already see the matching text, while
// listeners to the draft's signal still see the old list. Saving writes the stored draft and
// happens even if nothing changed.
void CorrectionStore::editPreferredTranscriptionsDraft(const QString& draft) {
  setPreferredTranscriptionsDraft(draft);
  setPreferredTranscriptions(parsePreferredTranscriptions(draft));
  savePreferredTranscriptionsDraft();
}

void CorrectionStore::editCommonlyMisheardDraft(const QString& draft) {
  setCommonlyMisheardDraft(draft);
  setCommonlyMisheard(parseMisheardReplacements(draft));
  saveCommonlyMisheardDraft();
}

void CorrectionStore::addLearnedReplacement(const QString& wrong, const QString& right) {
  if (wrong.isEmpty() || right.isEmpty()) return;
  if (commonlyMisheardList.contains(MisheardReplacement{wrong, right})) return;
  const QString line = wrong + QStringLiteral(" -> ") + right;
  // Works on a copy, because the setter compares with the stored draft and would stay silent if
  // that had been changed in place.
  QString draft = misheardDraft;
  // The pair needs a line of its own: "a -> b" grows to "a -> b\nc -> d". A draft ending in "\r\n"
  // gets one more line feed, which only adds an empty line that parsing skips.
  if (!draft.isEmpty() && !endsWithLineFeed(draft)) draft += QLatin1Char('\n');
  draft += line;
  setCommonlyMisheardDraft(draft);
  // The whole draft is parsed again instead of appending the pair, so the list keeps matching the
  // text that is saved.
  setCommonlyMisheard(parseMisheardReplacements(draft));
  saveCommonlyMisheardDraft();
}

}  // namespace wendril
