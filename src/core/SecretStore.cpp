#include "core/SecretStore.h"

#include <QMutexLocker>

namespace wendril {

QFuture<SecretStore::Answer> InMemorySecretStore::read(const QString& name) {
  {
    QMutexLocker lock(&mutex);
    if (locked && secrets.contains(name)) {
      if (declinesUnlock) return QtFuture::makeReadyFuture(Answer{std::nullopt, std::nullopt, true});
      locked = false;
    }
  }
  return QtFuture::makeReadyFuture(Answer{stored(name), std::nullopt});
}

QFuture<SecretStore::Answer> InMemorySecretStore::readWithoutPrompt(const QString& name) {
  {
    QMutexLocker lock(&mutex);
    if (locked && secrets.contains(name)) return QtFuture::makeReadyFuture(Answer{std::nullopt, std::nullopt, true});
  }
  return QtFuture::makeReadyFuture(Answer{stored(name), std::nullopt});
}

QFuture<SecretStore::Answer> InMemorySecretStore::write(const QString& name, const QString& secret) {
  QMutexLocker lock(&mutex);
  if (failWrites) return QtFuture::makeReadyFuture(Answer{std::nullopt, QStringLiteral("writes fail in this test")});
  if (!forgetsWrites) secrets.insert(name, secret);
  return QtFuture::makeReadyFuture(Answer{});
}

QFuture<SecretStore::Answer> InMemorySecretStore::writeWithoutPrompt(const QString& name, const QString& secret) {
  {
    QMutexLocker lock(&mutex);
    if (wouldPrompt) return QtFuture::makeReadyFuture(Answer{std::nullopt, *wouldPrompt});
    if (locked) {
      return QtFuture::makeReadyFuture(
          Answer{std::nullopt, QStringLiteral("the keyring is locked, and unlocking it asks for a password")});
    }
  }
  return write(name, secret);
}

QFuture<SecretStore::Answer> InMemorySecretStore::remove(const QString& name) {
  QMutexLocker lock(&mutex);
  secrets.remove(name);
  return QtFuture::makeReadyFuture(Answer{});
}

std::optional<QString> InMemorySecretStore::stored(const QString& name) const {
  QMutexLocker lock(&mutex);
  const auto it = secrets.constFind(name);
  if (it == secrets.constEnd()) return std::nullopt;
  return *it;
}

}  // namespace wendril
