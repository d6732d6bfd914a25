#include "core/SecretStore.h"

#include <QMutexLocker>

namespace wendril {

std::optional<QString> InMemorySecretStore::read(const QString& name) {
  QMutexLocker lock(&mutex);
  const auto it = secrets.constFind(name);
  if (it == secrets.constEnd()) return std::nullopt;
  return *it;
}

bool InMemorySecretStore::write(const QString& name, const QString& secret) {
  QMutexLocker lock(&mutex);
  if (failWrites) return false;
  secrets.insert(name, secret);
  return true;
}

bool InMemorySecretStore::remove(const QString& name) {
  QMutexLocker lock(&mutex);
  secrets.remove(name);
  return true;
}

}  // namespace wendril
