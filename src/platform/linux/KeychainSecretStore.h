#pragma once

#include <QString>
#include <chrono>

#include "core/SecretStore.h"

namespace wendril {

// Secrets in the desktop's secret service (GNOME Keyring, KWallet) through QtKeychain.
// Nothing waits here: every call goes to one keychain thread and returns at once. QtKeychain
// runs one job at a time for the whole process, some of its backends make blocking D-Bus
// calls, and a keyring that asks the user to unlock it may answer late or never; none of
// that reaches the thread that asked. The jobs of every instance share that thread, in order.
class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("Wendril"));

  QFuture<Answer> read(const QString& name) override;
  // Looks at the store QtKeychain uses on this desktop without unlocking anything: in the Secret
  // Service, the item with QtKeychain's attributes and whether its keyring is locked; in KWallet,
  // the wallet's index, and an entry reads as locked unless the wallet is open and lets the app in
  // without asking.
  QFuture<Answer> readWithoutPrompt(const QString& name) override;
  QFuture<Answer> write(const QString& name, const QString& secret) override;
  // Asks the store QtKeychain uses on this desktop first, on the keychain thread: only a Secret
  // Service whose default keyring exists and is unlocked takes a write without a dialog; KWallet
  // may always ask.
  QFuture<Answer> writeWithoutPrompt(const QString& name, const QString& secret) override;
  QFuture<Answer> remove(const QString& name) override;

  // At quit: ends the keychain thread that every instance shares without waiting (later calls
  // fail at once), then waits for it until `deadline`; false when a job still holds it.
  static void stopThread();
  static bool waitForThread(std::chrono::steady_clock::time_point deadline);

 private:
  enum class Operation { read, readWithoutPrompt, write, writeWithoutPrompt, remove };
  QFuture<Answer> run(Operation operation, const QString& name, const QString& secret);

  QString service;
};

}  // namespace wendril
