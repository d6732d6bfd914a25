#include "assistant/TrelloOutcome.h"

#include <QRegularExpression>

namespace wendril {

namespace {

constexpr qsizetype quotedReplyLength = 160;

// What Trello said, as one short line: its replies are meant for developers and may be a
// whole page.
QString shortReply(const QString& reply) {
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  QString line = reply;
  line.replace(whitespace, QStringLiteral(" "));
  line = line.trimmed();
  if (line.size() > quotedReplyLength) line = line.left(quotedReplyLength - 1).trimmed() + QChar(0x2026);
  return line;
}

QString failureDetail(const TrelloError& error) {
  switch (error.kind) {
    case TrelloError::Kind::apiError: {
      const QString reply = shortReply(error.message);
      return reply.isEmpty() ? QStringLiteral("Trello refused it.") : QStringLiteral("Trello refused it: ") + reply;
    }
    case TrelloError::Kind::notConfigured:
      return QStringLiteral("Trello is not set up: Wendril needs your Trello key and token.");
    case TrelloError::Kind::invalidResponse:
      return QStringLiteral("Trello's answer could not be read. Check Trello before trying again.");
    case TrelloError::Kind::transport:
      return QStringLiteral("Trello could not be reached. ") + error.message;
    case TrelloError::Kind::keyringLocked:
      return QStringLiteral("Your Trello key and token are in a keyring that was not unlocked. Nothing was sent.");
    default:
      return error.localizedDescription();
  }
}

}  // namespace

QString TrelloOutcome::title() const {
  switch (kind) {
    case Kind::created:
      return QStringLiteral("Added to Trello");
    case Kind::noListFound:
    case Kind::failed:
      break;
  }
  return QStringLiteral("Not added to Trello");
}

QString TrelloOutcome::detail() const {
  switch (kind) {
    case Kind::created: {
      QString text = QChar(0x201C) + cardTitle + QChar(0x201D);
      if (cardURL && !cardURL->isEmpty()) text += QLatin1Char('\n') + *cardURL;
      return text;
    }
    case Kind::noListFound:
      return QStringLiteral(
          "There is no Trello list to put the card in. Your boards load when Wendril starts: check your Trello "
          "key, token and connection, then restart Wendril.");
    case Kind::failed:
      break;
  }
  return error ? failureDetail(*error) : QStringLiteral("Something went wrong.");
}

}  // namespace wendril
