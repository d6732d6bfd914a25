#include "assistant/TrelloCardCommand.h"

#include <QStringList>

namespace wendril {

namespace {

const QStringList fillerPhrases = {"can you ",  "please ",   "could you ", "a trello task", "a trello card",
                                   "to trello", "in trello", "on trello",  "trello"};
const QStringList titleMarkers = {"called ", "call it "};
const QStringList markerTitleTerminators = {" and ",   " in my ", " in the ", " in ",
                                            " under ", " on my ", " on the ", " on "};
const QStringList boardMarkers = {" in my ", " in the ", " in "};
const QString listMarker = QStringLiteral(" under ");
const QStringList verbs = {"create ", "add ", "put ", "make "};
const QStringList verbTitleTerminators = {" in my ", " in the ", " in ", " under ", " on my ", " on "};
const QStringList objectWords = {"a task ", "a card ", "task ", "card "};
const QStringList fallbackRemovals = {"create ", "add ", "put ", "make ", "a task ", "a card "};

QString removeAll(QString text, const QStringList& phrases) {
  for (const QString& phrase : phrases) text.remove(phrase);
  return text;
}

// The text up to the earliest of the terminators, or all of it.
QString cutAtEarliest(const QString& text, const QStringList& terminators) {
  qsizetype cut = text.size();
  for (const QString& terminator : terminators) {
    const qsizetype at = text.indexOf(terminator);
    if (at >= 0 && at < cut) cut = at;
  }
  return text.left(cut);
}

// The first marker of the table that occurs anywhere, with where it occurs.
std::optional<std::pair<QString, qsizetype>> firstOccurring(const QString& text, const QStringList& markers) {
  for (const QString& marker : markers) {
    const qsizetype at = text.indexOf(marker);
    if (at >= 0) return std::make_pair(marker, at);
  }
  return std::nullopt;
}

std::optional<QString> presentIfNotEmpty(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QString capitalizeWords(const QString& text) {
  QString result;
  result.reserve(text.size());
  bool atWordStart = true;
  for (const QChar c : text) {
    result += atWordStart ? c.toUpper() : c.toLower();
    atWordStart = c.isSpace();
  }
  return result;
}

}  // namespace

TrelloCardCommand parseTrelloCardTitle(const QString& command) {
  const QString cleaned = removeAll(command.toLower(), fillerPhrases).trimmed();

  std::optional<QString> titleText;
  for (const QString& marker : titleMarkers) {
    const qsizetype at = cleaned.indexOf(marker);
    if (at < 0) continue;
    titleText = cutAtEarliest(cleaned.mid(at + marker.size()), markerTitleTerminators).trimmed();
    break;
  }

  std::optional<QString> board;
  std::optional<QString> list;
  const qsizetype under = cleaned.indexOf(listMarker);
  const auto boardMarker = firstOccurring(cleaned, boardMarkers);
  if (under >= 0) {
    list = cleaned.mid(under + listMarker.size()).trimmed().remove(QLatin1Char('.'));
    if (boardMarker) {
      const qsizetype start = boardMarker->second + boardMarker->first.size();
      // A board named after the list would be a span that runs backwards: no board then.
      if (start <= under) {
        board = presentIfNotEmpty(
            cleaned.mid(start, under - start).trimmed().remove(QStringLiteral("my ")).remove(QStringLiteral("the ")));
      }
    }
  } else if (boardMarker) {
    board = presentIfNotEmpty(cleaned.mid(boardMarker->second + boardMarker->first.size())
                                  .trimmed()
                                  .remove(QStringLiteral("my "))
                                  .remove(QStringLiteral("the "))
                                  .remove(QLatin1Char('.')));
  }

  if (!titleText) {
    if (const auto verb = firstOccurring(cleaned, verbs)) {
      const QString afterVerb = cutAtEarliest(cleaned.mid(verb->second + verb->first.size()), verbTitleTerminators);
      const QString object = removeAll(afterVerb.trimmed(), objectWords).trimmed();
      if (!object.isEmpty()) titleText = object;
    }
    if (!titleText) titleText = removeAll(cleaned, fallbackRemovals).trimmed();
  }

  TrelloCardCommand result;
  result.title = titleText->isEmpty() ? QStringLiteral("New Task") : titleText->left(1).toUpper() + titleText->mid(1);
  if (board) result.board = capitalizeWords(*board);
  if (list) result.list = capitalizeWords(*list);
  return result;
}

}  // namespace wendril
