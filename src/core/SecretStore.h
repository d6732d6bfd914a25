#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <optional>

namespace wendril {

// Where credentials live (chat API key, Trello key and token); never the settings store
// and never the log.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret stored under this name, if any.
  virtual std::optional<QString> read(const QString& name) = 0;
  // Stores the secret; true only when it was stored durably. On false the implementation
  // may still hold it for this session, but the caller must keep its own copy.
  virtual bool write(const QString& name, const QString& secret) = 0;
  // Deletes the secret; true when it is gone (or never was there).
  virtual bool remove(const QString& name) = 0;
};

// Secrets kept for the life of the object; the test double and the fallback when no
// secret service runs.
class InMemorySecretStore final : public SecretStore {
 public:
  std::optional<QString> read(const QString& name) override;
  bool write(const QString& name, const QString& secret) override;
  bool remove(const QString& name) override;

  // Tests make writes fail to check that nothing is lost.
  bool failWrites = false;

 private:
  QMutex mutex;
  QHash<QString, QString> secrets;
};

}  // namespace wendril
