/*
 * Builds the user-facing text for each kind of failure. Only httpError shows the status, as in
 * "Claude API error 500: " followed by the response body; the last two kinds have fixed texts and
 * ignore message.
 */
#include "cleanup/AnthropicProviderError.h"

namespace wendril {

QString AnthropicProviderError::errorDescription() const {
  switch (kind) {
    case Case::httpError:
      return QStringLiteral("Claude API error %1: %2").arg(status).arg(message);
    case Case::decodeError:
      return QStringLiteral("Failed to decode Claude response: ") + message;
    case Case::streamError:
      return QStringLiteral("Stream error: ") + message;
    case Case::missingAPIKey:
      return QStringLiteral("Claude API key not configured. Add it in Settings → Meeting Transcript.");
    case Case::invalidResponse:
      return QStringLiteral("Invalid response from Claude API.");
  }
  return {};
}

}  // namespace wendril
