#pragma once

#include <QString>

namespace wendril {

// The messages client's own failures, each with the text the user sees.
struct AnthropicProviderError {
  enum class Case { httpError, decodeError, streamError, missingAPIKey, invalidResponse };

  Case kind = Case::invalidResponse;
  // httpError only.
  int status = 0;
  // httpError: the response body; decodeError and streamError: the detail.
  QString message;

  static AnthropicProviderError httpError(int status, QString message) {
    return {Case::httpError, status, std::move(message)};
  }
  static AnthropicProviderError decodeError(QString detail) { return {Case::decodeError, 0, std::move(detail)}; }
  static AnthropicProviderError streamError(QString detail) { return {Case::streamError, 0, std::move(detail)}; }
  static AnthropicProviderError missingAPIKey() { return {Case::missingAPIKey, 0, {}}; }
  static AnthropicProviderError invalidResponse() { return {Case::invalidResponse, 0, {}}; }

  QString errorDescription() const;

  bool operator==(const AnthropicProviderError&) const = default;
};

}  // namespace wendril
