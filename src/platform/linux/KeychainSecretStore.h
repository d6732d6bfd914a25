#pragma once

#include <QHash>
#include <QString>

#include "core/DebugLog.h"
#include "core/SecretStore.h"

namespace QKeychain {
class Job;
}

namespace wendril {

// Secrets in the desktop's secret service (GNOME Keyring, KWallet) through QtKeychain.
// When no secret service answers, a written secret is kept in memory for this session only,
// the write reports that it was not stored durably, and the debug log says so once.
// Main thread only: each call waits for its job in a local event loop, up to `timeoutMs`.
class KeychainSecretStore final : public SecretStore {
 public:
  explicit KeychainSecretStore(QString service = QStringLiteral("Wendril"));

  std::optional<QString> read(const QString& name) override;
  bool write(const QString& name, const QString& secret) override;
  bool remove(const QString& name) override;

  DebugLogger debugLogger;
  int timeoutMs = 15000;

 private:
  struct Outcome {
    bool finished = false;
    int error = 0;
    QString errorString;
    QString text;
  };
  Outcome run(QKeychain::Job* job);
  void noteUnavailable(const Outcome& outcome);

  QString service;
  QHash<QString, QString> sessionSecrets;
  bool reportedUnavailable = false;
};

}  // namespace wendril
