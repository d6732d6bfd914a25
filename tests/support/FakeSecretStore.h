#pragma once

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <memory>

#include "core/SecretStore.h"

namespace wendril::test {

// A secret store whose answers the test gives: each call is held until `answerAll` (or the
// next one by `answerNext`), as a secret service that takes its time or never answers.
// Stores like InMemorySecretStore when it answers; `failAll` answers with a failure instead.
class FakeSecretStore final : public SecretStore {
 public:
  QFuture<Answer> read(const QString& name) override { return hold(Call{QStringLiteral("read"), name, {}}); }
  QFuture<Answer> readWithoutPrompt(const QString& name) override {
    return hold(Call{QStringLiteral("readWithoutPrompt"), name, {}});
  }
  QFuture<Answer> write(const QString& name, const QString& secret) override {
    return hold(Call{QStringLiteral("write"), name, secret});
  }
  QFuture<Answer> writeWithoutPrompt(const QString& name, const QString& secret) override {
    return hold(Call{QStringLiteral("writeWithoutPrompt"), name, secret});
  }
  QFuture<Answer> remove(const QString& name) override { return hold(Call{QStringLiteral("remove"), name, {}}); }

  struct Call {
    QString operation;
    QString name;
    QString secret;
  };

  // Answers the oldest held call; false when none is held.
  bool answerNext() {
    if (held.isEmpty()) return false;
    Held next = held.takeFirst();
    next.promise->addResult(answer(next.call));
    next.promise->finish();
    return true;
  }
  void answerAll() {
    while (answerNext()) {
    }
  }
  // Answers every held call with this failure.
  void failAll(const QString& failure) {
    while (!held.isEmpty()) {
      Held next = held.takeFirst();
      next.promise->addResult(Answer{std::nullopt, failure});
      next.promise->finish();
    }
  }
  qsizetype heldCount() const { return held.size(); }

  InMemorySecretStore stored;
  QList<Call> calls;

 private:
  struct Held {
    Call call;
    std::shared_ptr<QPromise<Answer>> promise;
  };

  QFuture<Answer> hold(Call call) {
    calls.append(call);
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    held.append({std::move(call), promise});
    return promise->future();
  }

  Answer answer(const Call& call) {
    if (call.operation == QStringLiteral("read")) return stored.read(call.name).result();
    if (call.operation == QStringLiteral("readWithoutPrompt")) return stored.readWithoutPrompt(call.name).result();
    if (call.operation == QStringLiteral("write")) return stored.write(call.name, call.secret).result();
    if (call.operation == QStringLiteral("writeWithoutPrompt")) {
      return stored.writeWithoutPrompt(call.name, call.secret).result();
    }
    return stored.remove(call.name).result();
  }

  QList<Held> held;
};

}  // namespace wendril::test
