#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <variant>

#include "cleanup/CleanupBackend.h"
#include "cleanup/CleanupBackendError.h"

namespace wendril::test {

// A cleanup backend that records every call and answers with what the test scripted:
// an answer, a CleanupBackendError, or some other exception.
class FakeCleanupBackend final : public CleanupBackend {
 public:
  struct Call {
    QString userMessage;
    QString systemPrompt;
    std::optional<LocalCleanupModelKind> modelKind;
  };
  struct OtherError {
    QString message;
  };
  using Outcome = std::variant<QString, CleanupBackendError, OtherError>;

  QCoro::Task<QString> clean(QString userMessage, QString systemPrompt,
                             std::optional<LocalCleanupModelKind> modelKind) override {
    calls.append(Call{userMessage, systemPrompt, modelKind});
    if (onClean) onClean();
    if (const auto* error = std::get_if<CleanupBackendError>(&outcome)) throw *error;
    if (const auto* other = std::get_if<OtherError>(&outcome)) throw std::runtime_error(other->message.toStdString());
    // A copy: QCoro moves from an lvalue handed to co_return.
    QString answer = std::get<QString>(outcome);
    co_return answer;
  }

  Outcome outcome = QString();
  // Runs during the call, before the answer: lets a test change the world meanwhile.
  std::function<void()> onClean;
  QList<Call> calls;
};

}  // namespace wendril::test
