/*
 * Picks a sentence for the reader by the kind of a chat backend error. A server's reply is first
 * squeezed into one short line, while a transport error's message is passed on whole. A kind
 * without a case of its own falls back to the error's localized description.
 */
#include "assistant/ChatErrorText.h"

#include <QRegularExpression>

namespace wendril {

namespace {

constexpr qsizetype quotedReplyLength = 160;

// Whitespace runs, line breaks included, become single spaces before the length is measured, so
// indentation in a reply does not use up the limit.
QString oneShortLine(const QString& text) {
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  QString line = text;
  line.replace(whitespace, QStringLiteral(" "));
  line = line.trimmed();
  // A line of 161 or more characters keeps its first 159, loses a space left at the cut and gains
  // the ellipsis, so the result never exceeds 160.
  if (line.size() > quotedReplyLength) line = line.left(quotedReplyLength - 1).trimmed() + QChar(0x2026);
  return line;
}

}  // namespace

QString chatErrorText(const FennowChatBackendError& error) {
  switch (error.kind) {
    case FennowChatBackendError::Kind::serverError:
      return QStringLiteral("The chat service answered with an error (") + oneShortLine(error.message) +
             QStringLiteral(").");
    case FennowChatBackendError::Kind::notConfigured:
      return QStringLiteral("The chat service is not set up: Wendril needs its address and an API key.");
    case FennowChatBackendError::Kind::invalidResponse:
      return QStringLiteral("The chat service's answer could not be read.");
    case FennowChatBackendError::Kind::insecureHost:
      return QStringLiteral(
          "The chat service's address must start with https:// (plain http:// only for this computer), so your "
          "key stays private. Nothing was sent.");
    case FennowChatBackendError::Kind::invalidHost:
      return QStringLiteral("The chat service's address is not a valid address. Nothing was sent.");
    case FennowChatBackendError::Kind::transport:
      // The client's own refusals (a redirect, a reply too large, no key yet) already tell what
      // happened to the request, which was not about reaching the service.
      if (error.message.startsWith(QLatin1String("The chat "))) return error.message;
      return QStringLiteral("The chat service could not be reached. ") + error.message;
    default:
      return error.localizedDescription();
  }
}

}  // namespace wendril
