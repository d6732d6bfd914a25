#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/DebugLog.h"
#include "core/SecretStore.h"

namespace wendril {

class Scheduler;
class SettingsStore;

// The credentials (chat API key, Trello key and token), read from the secret store once, at
// first need, and kept for the session. Nothing here waits for the secret service: a value
// that has not come yet reads as empty and `availability` says so, and its arrival, however
// late, is signalled. A value left in the settings store is used at once and moved to the
// secret store in the background; the settings copy goes only once the secret store has
// taken it durably and gives it back on a read. Nothing here makes the secret service ask for a password on its own: a
// credential in a locked keyring stays unread until a use the user started asks for it. The
// debug log says where each credential really is. Main thread only.
class CredentialCache : public QObject {
  Q_OBJECT

 public:
  enum class Availability {
    // Its read has not answered yet (or was never needed).
    pending,
    // Read, found in the settings store, or set.
    known,
    // Kept in a keyring that is locked; read by unlock().
    locked,
    // The secret store answered that it could not read it; empty for this session.
    unreadable,
  };

  CredentialCache(SettingsStore& settings, SecretStore& secrets, Scheduler& scheduler, QObject* parent = nullptr);
  ~CredentialCache() override;

  // Moves a value left under `name` in the settings store to the secret store, but only where
  // that needs no password from the user (the app moves it on its own, at start); otherwise it
  // stays where it is until a later start. It is known from now on. An empty leftover is
  // dropped and never blanks what the secret store holds.
  void migrate(const QString& name);
  // The value as known now, empty until it is; starts its read at the first call.
  QString value(const QString& name);
  Availability availability(const QString& name) const;
  // Reads a credential kept in a locked keyring, which makes the keyring ask the user for its
  // password: only for a use the user started. Once the keyring is unlocked, the other locked
  // credentials are read again, without a prompt.
  void unlock(const QString& name);
  // Calls `done` with the value once it is known, or with nothing once it is unreadable, locked
  // with no unlock() under way, or after `bound` (none: no time limit); dropped when `context` is
  // gone first. Called at once when the answer is already there. Starts the read when needed.
  void whenKnown(const QString& name, std::optional<std::chrono::milliseconds> bound, QObject* context,
                 std::function<void(std::optional<QString>)> done);
  // Takes a new value at once and stores it in the background (an empty one removes the
  // secret); a copy in the settings store follows it until the secret store has it.
  void set(const QString& name, const QString& value);

  DebugLogger debugLogger;
  // How long the secret service may take before the log says it has not answered.
  std::chrono::milliseconds answerBound{15000};

 signals:
  // `name` became known or unreadable, or its value changed.
  void credentialChanged(const QString& name);

 private:
  struct Waiter {
    quint64 id;
    QPointer<QObject> context;
    std::function<void(std::optional<QString>)> done;
  };
  struct Entry {
    Availability availability = Availability::pending;
    bool readStarted = false;
    // An unlock() read is under way.
    bool unlocking = false;
    QString value;
    // Counts the values taken (migrated or set); an answer about an older one is stale.
    quint64 generation = 0;
    std::vector<Waiter> waiters;
  };

  void startRead(const QString& name);
  // `withoutPrompt`: only where the secret store takes it without asking the user.
  void store(const QString& name, const QString& value, quint64 generation, bool withoutPrompt = false);
  // Reads back what the secret store acknowledged; the settings copy goes only when the read gives
  // the value back. `answered` is set once it is decided.
  void confirmStored(const QString& name, const QString& value, quint64 generation, bool withoutPrompt,
                     std::shared_ptr<bool> answered);
  void logNotStored(const QString& name, bool withoutPrompt, const QString& why) const;
  // Where the value is while the secret store has not taken it.
  QString whereMeanwhile(const QString& name) const;
  // Runs `handler` with the answer on this object's thread, at once when it is already there.
  void onAnswer(const QFuture<SecretStore::Answer>& future, std::function<void(const SecretStore::Answer&)> handler);
  void answerWaiters(Entry& entry, const std::optional<QString>& value);
  void markUnreadable(Entry& entry, const QString& name, const QString& failure);
  void log(const QString& line) const;
  QString boundText() const;

  SettingsStore& settings;
  SecretStore& secrets;
  Scheduler& scheduler;
  QHash<QString, Entry> entries;
  quint64 nextWaiterID = 1;
};

}  // namespace wendril
