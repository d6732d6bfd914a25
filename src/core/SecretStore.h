#pragma once

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QString>
#include <optional>

namespace wendril {

// Where credentials live (chat API key, Trello key and token); never the settings store
// and never the log. Every call returns at once; its answer comes through the future, on
// another thread maybe, late or never (a secret service that hangs or waits for the user
// to unlock it), so callers bound their own wait and never block on it.
class SecretStore {
 public:
  // How the secret store answered one call.
  struct Answer {
    // The secret that was read; absent when none is stored and for writes and removals.
    std::optional<QString> secret;
    // Why it could not be done, in the secret store's own words (never the secret); absent
    // when it was done durably.
    std::optional<QString> failure;
    // For reads: a secret is stored under the name, in a keyring that stays locked until the
    // user gives its password; nothing was read.
    bool locked = false;

    bool ok() const { return !failure.has_value(); }
  };

  virtual ~SecretStore() = default;

  // The secret stored under this name, if any. May make the store ask the user for the password
  // of the keyring that holds it; `locked` when the keyring stays locked.
  virtual QFuture<Answer> read(const QString& name) = 0;
  // As read(), but only where the store gives the secret without asking the user anything; a
  // secret kept in a locked keyring answers `locked`. For what the app reads on its own.
  virtual QFuture<Answer> readWithoutPrompt(const QString& name) = 0;
  // Stores the secret; ok only once it is stored durably. May make the store ask the user for
  // a password (to create or unlock a keyring).
  virtual QFuture<Answer> write(const QString& name, const QString& secret) = 0;
  // As write(), but only where the store takes the secret without asking the user anything;
  // otherwise stores nothing and fails with the reason. For what the app moves on its own.
  virtual QFuture<Answer> writeWithoutPrompt(const QString& name, const QString& secret) = 0;
  // Deletes the secret; ok when it is gone (or never was there).
  virtual QFuture<Answer> remove(const QString& name) = 0;
};

// Secrets kept for the life of the object, answering at once; the test double.
class InMemorySecretStore final : public SecretStore {
 public:
  QFuture<Answer> read(const QString& name) override;
  QFuture<Answer> readWithoutPrompt(const QString& name) override;
  QFuture<Answer> write(const QString& name, const QString& secret) override;
  QFuture<Answer> writeWithoutPrompt(const QString& name, const QString& secret) override;
  QFuture<Answer> remove(const QString& name) override;

  // What is stored now, for tests.
  std::optional<QString> stored(const QString& name) const;

  // Tests make writes fail to check that nothing is lost.
  bool failWrites = false;
  // Tests make the store acknowledge writes that it does not keep.
  bool forgetsWrites = false;
  // Tests make the store one that would ask the user: why writes without a prompt fail.
  std::optional<QString> wouldPrompt;
  // Tests lock the keyring: reads without a prompt find the secrets locked, and a read unlocks
  // it, as the user giving the password does, unless the user declines.
  bool locked = false;
  bool declinesUnlock = false;

 private:
  mutable QMutex mutex;
  QHash<QString, QString> secrets;
};

}  // namespace wendril
