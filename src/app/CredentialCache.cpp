#include "app/CredentialCache.h"

#include <QFutureWatcher>
#include <QStringList>

#include "core/SettingsStore.h"
#include "platform/Scheduler.h"

namespace wendril {

CredentialCache::CredentialCache(SettingsStore& settings, SecretStore& secrets, Scheduler& scheduler, QObject* parent)
    : QObject(parent), settings(settings), secrets(secrets), scheduler(scheduler) {}

// Waiters still waiting are dropped: their owners go with this object.
CredentialCache::~CredentialCache() = default;

void CredentialCache::log(const QString& line) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, line);
}

QString CredentialCache::boundText() const {
  return QStringLiteral("%1 s").arg(std::chrono::duration<double>(answerBound).count());
}

void CredentialCache::onAnswer(const QFuture<SecretStore::Answer>& future,
                               std::function<void(const SecretStore::Answer&)> handler) {
  if (future.isFinished()) {
    if (future.resultCount() > 0) handler(future.result());
    return;
  }
  auto* watcher = new QFutureWatcher<SecretStore::Answer>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [watcher, handler = std::move(handler)] {
    watcher->deleteLater();
    // A store that went away without answering leaves nothing to act on.
    if (watcher->future().resultCount() > 0) handler(watcher->future().result());
  });
  watcher->setFuture(future);
}

void CredentialCache::answerWaiters(Entry& entry, const std::optional<QString>& value) {
  std::vector<Waiter> waiting;
  waiting.swap(entry.waiters);
  for (Waiter& waiter : waiting) {
    if (waiter.context) waiter.done(value);
  }
}

void CredentialCache::migrate(const QString& name) {
  const std::optional<QString> leftover = settings.optionalString(name);
  if (!leftover) return;
  if (leftover->isEmpty()) {
    // Nothing to move; an empty copy must not blank a key the secret store holds.
    settings.remove(name);
    return;
  }
  Entry& entry = entries[name];
  const bool changed = entry.availability != Availability::known || entry.value != *leftover;
  entry.availability = Availability::known;
  entry.value = *leftover;
  const quint64 generation = ++entry.generation;
  answerWaiters(entry, *leftover);
  if (changed) emit credentialChanged(name);
  store(name, *leftover, generation, true);
}

void CredentialCache::set(const QString& name, const QString& value) {
  Entry& entry = entries[name];
  const bool changed = entry.availability != Availability::known || entry.value != value;
  entry.availability = Availability::known;
  entry.value = value;
  const quint64 generation = ++entry.generation;
  // A copy left in the settings store is the durable one until the secret store confirms, so
  // it must not go stale.
  if (settings.contains(name)) settings.setValue(name, value);
  answerWaiters(entry, value);
  if (changed) emit credentialChanged(name);
  store(name, value, generation);
}

void CredentialCache::store(const QString& name, const QString& value, quint64 generation, bool withoutPrompt) {
  const bool removal = value.isEmpty();
  auto answered = std::make_shared<bool>(false);
  const QFuture<SecretStore::Answer> answer = removal         ? secrets.remove(name)
                                              : withoutPrompt ? secrets.writeWithoutPrompt(name, value)
                                                              : secrets.write(name, value);
  onAnswer(
      answer, [this, name, value, generation, removal, withoutPrompt, answered](const SecretStore::Answer& answer) {
        // A newer value is on its way and decides where the credential ends up.
        if (entries[name].generation != generation) {
          *answered = true;
          return;
        }
        if (answer.ok() && !removal) {
          confirmStored(name, value, generation, withoutPrompt, answered);
          return;
        }
        *answered = true;
        if (removal) {
          if (answer.ok()) {
            settings.remove(name);
            log(QStringLiteral("Credential %1 is removed from the secret service.").arg(name));
          } else {
            log(QStringLiteral("Credential %1 could not be removed from the secret service (%2); it reads as "
                               "not set for this session.")
                    .arg(name, *answer.failure));
          }
          return;
        }
        // A refusal of a write that was not to prompt says why in the service's words.
        const bool stays = withoutPrompt && settings.contains(name);
        logNotStored(
            name, withoutPrompt,
            stays ? *answer.failure : QStringLiteral("the secret service did not store it (%1)").arg(*answer.failure));
      });
  if (*answered || removal) return;
  scheduler.schedule(std::chrono::duration<double>(answerBound).count(),
                     [self = QPointer(this), name, generation, answered] {
                       if (!self || *answered || self->entries[name].generation != generation) return;
                       self->log(QStringLiteral("Credential %1 %2: the secret service has not answered within %3.")
                                     .arg(name, self->whereMeanwhile(name), self->boundText()));
                     });
}

QString CredentialCache::whereMeanwhile(const QString& name) const {
  return settings.contains(name) ? QStringLiteral("is still in the settings file")
                                 : QStringLiteral("is kept in memory for this session only");
}

void CredentialCache::logNotStored(const QString& name, bool withoutPrompt, const QString& why) const {
  if (withoutPrompt && settings.contains(name)) {
    log(QStringLiteral("Credential %1 stays in the settings file: %2. Moving it to the secret service is tried again "
                       "at the next start.")
            .arg(name, why));
  } else {
    log(QStringLiteral("Credential %1 %2: %3.").arg(name, whereMeanwhile(name), why));
  }
}

void CredentialCache::confirmStored(const QString& name, const QString& value, quint64 generation, bool withoutPrompt,
                                    std::shared_ptr<bool> answered) {
  // Some services acknowledge a write and keep nothing: only a read that gives the value back
  // lets the settings copy go.
  onAnswer(secrets.readWithoutPrompt(name), [this, name, value, generation, withoutPrompt,
                                             answered](const SecretStore::Answer& readBack) {
    *answered = true;
    if (entries[name].generation != generation) return;
    QString why;
    if (readBack.locked) {
      why =
          QStringLiteral("the secret service says it stored it, but its keyring is locked and it cannot be read back");
    } else if (!readBack.ok()) {
      why = QStringLiteral("the secret service says it stored it, but reading it back failed (%1)")
                .arg(*readBack.failure);
    } else if (!readBack.secret) {
      why = QStringLiteral("the secret service says it stored it, but a read finds nothing");
    } else if (*readBack.secret != value) {
      why = QStringLiteral("the secret service says it stored it, but a read gives back another value");
    }
    if (!why.isEmpty()) return logNotStored(name, withoutPrompt, why);
    const bool hadCopy = settings.contains(name);
    settings.remove(name);
    log(hadCopy ? QStringLiteral("Credential %1 is now in the secret service; the copy in the settings file "
                                 "is removed.")
                      .arg(name)
                : QStringLiteral("Credential %1 is stored in the secret service.").arg(name));
  });
}

QString CredentialCache::value(const QString& name) {
  if (!entries[name].readStarted && entries[name].availability == Availability::pending) startRead(name);
  const Entry& entry = entries[name];
  return entry.availability == Availability::known ? entry.value : QString();
}

CredentialCache::Availability CredentialCache::availability(const QString& name) const {
  const auto it = entries.constFind(name);
  return it == entries.constEnd() ? Availability::pending : it->availability;
}

void CredentialCache::startRead(const QString& name) {
  Entry& entry = entries[name];
  entry.readStarted = true;
  const quint64 generation = entry.generation;
  auto answered = std::make_shared<bool>(false);
  auto reportedLate = std::make_shared<bool>(false);
  onAnswer(secrets.readWithoutPrompt(name), [this, name, generation, answered,
                                             reportedLate](const SecretStore::Answer& answer) {
    *answered = true;
    Entry& entry = entries[name];
    // A value taken meanwhile is newer than anything the read found.
    if (entry.generation != generation || entry.availability == Availability::known) return;
    if (answer.locked) {
      if (entry.availability == Availability::locked) return;
      entry.availability = Availability::locked;
      log(QStringLiteral("Credential %1 is kept in a locked keyring; it is read at its first use, which asks for the "
                         "keyring's password.")
              .arg(name));
      answerWaiters(entry, std::nullopt);
    } else if (answer.ok()) {
      entry.availability = Availability::known;
      entry.value = answer.secret.value_or(QString());
      if (*reportedLate) log(QStringLiteral("Credential %1 was read from the secret service after all.").arg(name));
      answerWaiters(entry, entry.value);
    } else {
      markUnreadable(entry, name, *answer.failure);
    }
    emit credentialChanged(name);
  });
  if (*answered) return;
  scheduler.schedule(std::chrono::duration<double>(answerBound).count(),
                     [self = QPointer(this), name, answered, reportedLate] {
                       if (!self || *answered || self->availability(name) != Availability::pending) return;
                       *reportedLate = true;
                       self->log(QStringLiteral("Credential %1: the secret service has not answered within %2; it "
                                                "reads as not set until it does.")
                                     .arg(name, self->boundText()));
                     });
}

void CredentialCache::markUnreadable(Entry& entry, const QString& name, const QString& failure) {
  entry.availability = Availability::unreadable;
  log(QStringLiteral("Credential %1 could not be read from the secret service (%2); it reads as not set for "
                     "this session.")
          .arg(name, failure));
  answerWaiters(entry, std::nullopt);
}

void CredentialCache::unlock(const QString& name) {
  Entry& entry = entries[name];
  if (entry.availability != Availability::locked || entry.unlocking) return;
  entry.unlocking = true;
  const quint64 generation = entry.generation;
  log(QStringLiteral("Credential %1 is read from the locked keyring for its use; the keyring asks for its password.")
          .arg(name));
  onAnswer(secrets.read(name), [this, name, generation](const SecretStore::Answer& answer) {
    Entry& entry = entries[name];
    entry.unlocking = false;
    // A value taken meanwhile is newer than anything the read found.
    if (entry.generation != generation || entry.availability != Availability::locked) return;
    if (answer.locked) {
      log(QStringLiteral("Credential %1 stays in the locked keyring: it was not unlocked. It is asked for again at "
                         "its next use.")
              .arg(name));
      answerWaiters(entry, std::nullopt);
      return;
    }
    if (!answer.ok()) {
      markUnreadable(entry, name, *answer.failure);
      emit credentialChanged(name);
      return;
    }
    entry.availability = Availability::known;
    entry.value = answer.secret.value_or(QString());
    log(QStringLiteral("Credential %1 was read from the keyring, now unlocked.").arg(name));
    answerWaiters(entry, entry.value);
    emit credentialChanged(name);
    // The keyring is open now: what else it holds is read without a prompt.
    QStringList stillLocked;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
      if (it->availability == Availability::locked && !it->unlocking) stillLocked.append(it.key());
    }
    for (const QString& other : stillLocked) startRead(other);
  });
}

void CredentialCache::whenKnown(const QString& name, std::optional<std::chrono::milliseconds> bound, QObject* context,
                                std::function<void(std::optional<QString>)> done) {
  value(name);
  const Entry& entry = entries[name];
  if (entry.availability == Availability::known) return done(entry.value);
  if (entry.availability == Availability::unreadable) return done(std::nullopt);
  if (entry.availability == Availability::locked && !entry.unlocking) return done(std::nullopt);
  const quint64 id = nextWaiterID++;
  entries[name].waiters.push_back({id, QPointer(context), std::move(done)});
  if (!bound) return;
  scheduler.schedule(std::chrono::duration<double>(*bound).count(), [self = QPointer(this), name, id] {
    if (!self) return;
    std::vector<Waiter>& waiters = self->entries[name].waiters;
    const auto it =
        std::find_if(waiters.begin(), waiters.end(), [id](const Waiter& waiter) { return waiter.id == id; });
    if (it == waiters.end()) return;
    Waiter waiter = std::move(*it);
    waiters.erase(it);
    if (waiter.context) waiter.done(std::nullopt);
  });
}

}  // namespace wendril
