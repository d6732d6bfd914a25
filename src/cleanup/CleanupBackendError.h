#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace wendril {

// Why the cleanup backend gave no answer. Thrown by backends and caught by the text cleaner.
class CleanupBackendError : public std::exception {
 public:
  enum class Case {
    // The model produced nothing usable; rawOutput is its text as generated.
    unusableOutput,
    // No model could serve the request (not ready, failed, timed out, cancelled).
    unavailable,
  };

  static CleanupBackendError unusableOutput(const QString& rawOutput) {
    return CleanupBackendError(Case::unusableOutput, rawOutput);
  }
  static CleanupBackendError unavailable() { return CleanupBackendError(Case::unavailable, {}); }

  Case errorCase() const { return which; }
  const QString& rawOutput() const { return output; }

  bool operator==(const CleanupBackendError& other) const {
    return which == other.which && (which != Case::unusableOutput || output == other.output);
  }

  const char* what() const noexcept override {
    return which == Case::unusableOutput ? "The cleanup model returned unusable output."
                                         : "The cleanup model is unavailable.";
  }

 private:
  CleanupBackendError(Case which, QString output) : which(which), output(std::move(output)) {}

  Case which;
  QString output;
};

}  // namespace wendril
