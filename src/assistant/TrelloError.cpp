#include "assistant/TrelloError.h"

namespace wendril {

QString TrelloError::localizedDescription() const {
  switch (kind) {
    case Kind::apiError:
      return QStringLiteral("Trello API error: ") + message;
    case Kind::notConfigured:
      return QStringLiteral(
          "Trello is not configured. Add your API key, token, and list ID in Settings > Context Bundler.");
    case Kind::invalidResponse:
      return QStringLiteral("Invalid response from Trello API.");
    case Kind::transport:
      return message;
    case Kind::keyringLocked:
      return QStringLiteral("The Trello key and token are in a keyring that was not unlocked.");
  }
  return message;
}

}  // namespace wendril
