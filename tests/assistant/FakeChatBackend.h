#pragma once

#include <QCoro/QCoroFuture>
#include <QList>
#include <QPromise>
#include <memory>

#include "assistant/FennowChatBackend.h"

namespace wendril::test {

// A chat backend whose replies the test gives, in any order, with `reply` or `fail`.
class FakeChatBackend final : public FennowChatBackend {
 public:
  struct Call {
    QString prompt;
    std::optional<QString> screenContext;
    std::function<void(const QString&)> onChunk;
    std::shared_ptr<QPromise<std::optional<FennowChatBackendError>>> done;
  };

  QCoro::Task<std::optional<FennowChatBackendError>> ask(QString prompt, std::optional<QString> screenContext,
                                                         std::function<void(const QString&)> onChunk) override {
    auto done = std::make_shared<QPromise<std::optional<FennowChatBackendError>>>();
    done->start();
    calls.append({prompt, screenContext, onChunk, done});
    const QFuture<std::optional<FennowChatBackendError>> future = done->future();
    co_return co_await future;
  }

  void reply(qsizetype index, const QString& text) {
    calls[index].onChunk(text);
    finish(index, std::nullopt);
  }
  void fail(qsizetype index, FennowChatBackendError error) { finish(index, std::move(error)); }

  QList<Call> calls;

 private:
  void finish(qsizetype index, std::optional<FennowChatBackendError> error) {
    calls[index].done->addResult(std::move(error));
    calls[index].done->finish();
  }
};

}  // namespace wendril::test
