#pragma once

#include <QString>
#include <variant>

#include "cleanup/AnthropicProviderError.h"
#include "platform/DomainError.h"

namespace wendril {

// How a provider's event sequence ended in failure: one of the provider's own errors, or a failure of
// the transport or of the JSON parser, passed on as it came.
using ProviderStreamError = std::variant<AnthropicProviderError, DomainError>;

// Failures of the JSON parser carry this domain and the parser's error code.
inline constexpr const char* jsonParserDomain = "Wendril.JSON";

inline QString errorDescription(const ProviderStreamError& error) {
  if (const auto* own = std::get_if<AnthropicProviderError>(&error)) return own->errorDescription();
  return std::get<DomainError>(error).message;
}

}  // namespace wendril
