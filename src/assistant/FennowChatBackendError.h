#pragma once

#include <QString>

namespace wendril {

// Why the chat backend gave no reply; the chat shows the description after "Error: ".
struct FennowChatBackendError {
  enum class Kind {
    serverError,      // a status other than 200; `message` is "HTTP <status>: <body>"
    notConfigured,    // the host or the API key is empty
    invalidResponse,  // a 200 reply without a string "output"
    insecureHost,     // plain http:// to another computer: the key would travel in the clear
    invalidHost,      // the host does not make an address
    transport,        // no reply at all; `message` says why
  };
  Kind kind = Kind::serverError;
  QString message;

  QString localizedDescription() const;

  bool operator==(const FennowChatBackendError&) const = default;
};

}  // namespace wendril
