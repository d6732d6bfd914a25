/*
 * Turns a chat backend error's kind into the text that describes it.
 */
#include "assistant/FennowChatBackendError.h"

namespace wendril {

// Only some kinds use `message`: a server error "timeout" reads "Context Bundler error: timeout",
// a transport error is passed through unchanged, and the fixed sentences ignore it.
QString FennowChatBackendError::localizedDescription() const {
  switch (kind) {
    case Kind::serverError:
      return QStringLiteral("Context Bundler error: ") + message;
    case Kind::notConfigured:
      return QStringLiteral("Context Bundler requires an API key. Add one in Settings > Context Bundler.");
    case Kind::invalidResponse:
      return QStringLiteral("Received an invalid response from the AI backend.");
    case Kind::insecureHost:
      return QStringLiteral(
          "Context Bundler host must use https:// (plain http:// is allowed only for this computer). Nothing was "
          "sent.");
    case Kind::invalidHost:
      return QStringLiteral("Context Bundler host is not a valid address. Nothing was sent.");
    case Kind::transport:
      return message;
  }
  return message;
}

}  // namespace wendril
