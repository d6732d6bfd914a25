#pragma once

#include <QString>

namespace wendril {

// Why a Trello request failed.
struct TrelloError {
  enum class Kind {
    apiError,         // a status other than 200; `message` is the reply body or a fallback text
    notConfigured,    // the API key or the token is empty
    invalidResponse,  // a 200 reply whose body is not the expected JSON
    transport,        // no reply: `message` says why, without the request's address
    keyringLocked,    // the API key and token are in a keyring the user did not unlock
  };
  Kind kind = Kind::apiError;
  QString message;

  QString localizedDescription() const;

  bool operator==(const TrelloError&) const = default;
};

}  // namespace wendril
