#include "platform/linux/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QThread>
#include <chrono>
#include <memory>
#include <optional>

// GLib names a struct member after a Qt keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace wendril {

namespace {

// The one thread every keychain job runs on. QtKeychain binds its process-wide job queue to
// the thread of the first job, so the thread lives as long as the application; when the
// application ends it is stopped, unless a backend is stuck in a blocking call, in which
// case it is left to the end of the process.
class KeychainThread {
 public:
  // An object living on the thread, or none once the application has ended.
  static QObject* context() {
    QMutexLocker lock(&mutex);
    if (ended) return nullptr;
    if (!thread) {
      thread = new QThread;
      thread->setObjectName(QStringLiteral("Keychain"));
      threadContext = new QObject;
      threadContext->moveToThread(thread);
      thread->start();
      qAddPostRoutine(&KeychainThread::end);
    }
    return threadContext;
  }

  // Ends the thread without waiting; jobs asked from now on fail at once.
  static void stop() {
    QMutexLocker lock(&mutex);
    ended = true;
    if (thread) thread->quit();
  }

  // Waits for the thread to end until `deadline`; after a false answer it is left to the end of
  // the process, and nothing waits for it again.
  static bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    QMutexLocker lock(&mutex);
    if (!thread) return true;
    if (leftBehind || !thread->wait(QDeadlineTimer(deadline))) {
      leftBehind = true;
      return false;
    }
    delete threadContext;
    delete thread;
    thread = nullptr;
    threadContext = nullptr;
    return true;
  }

 private:
  static void end() {
    stop();
    waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(2));
  }

  static inline QMutex mutex;
  static inline QThread* thread = nullptr;
  static inline QObject* threadContext = nullptr;
  static inline bool ended = false;
  static inline bool leftBehind = false;
};

SecretStore::Answer answerOf(QKeychain::Job* job) {
  SecretStore::Answer answer;
  switch (job->error()) {
    case QKeychain::NoError:
      if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(job)) answer.secret = reader->textData();
      break;
    case QKeychain::EntryNotFound:
      // Nothing stored: a read finds none and a removal has nothing to do.
      if (qobject_cast<QKeychain::WritePasswordJob*>(job)) answer.failure = job->errorString();
      break;
    default:
      answer.failure = job->errorString().isEmpty() ? QStringLiteral("error %1").arg(job->error()) : job->errorString();
      break;
  }
  return answer;
}

// Why a write would make the secret service ask the user for a password; none when it would
// not. Nothing here prompts: it only reads the default alias and its collection's state.
std::optional<QString> whyAWriteWouldPrompt() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    const QString why = QStringLiteral("the secret service cannot be reached: %1")
                            .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("no answer"));
    if (error) g_error_free(error);
    return why;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  if (error) {
    const QString why = QStringLiteral("the secret service's default keyring cannot be read: %1")
                            .arg(QString::fromUtf8(error->message));
    g_error_free(error);
    if (collection) g_object_unref(collection);
    return why;
  }
  if (!collection) {
    return QStringLiteral("the secret service has no default keyring yet, and making one asks for a password");
  }
  const bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  if (locked) return QStringLiteral("the default keyring is locked, and unlocking it asks for a password");
  return std::nullopt;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : service(std::move(service)) {}

void KeychainSecretStore::stopThread() { KeychainThread::stop(); }

bool KeychainSecretStore::waitForThread(std::chrono::steady_clock::time_point deadline) {
  return KeychainThread::waitUntil(deadline);
}

QFuture<SecretStore::Answer> KeychainSecretStore::read(const QString& name) { return run(Operation::read, name, {}); }

QFuture<SecretStore::Answer> KeychainSecretStore::write(const QString& name, const QString& secret) {
  return run(Operation::write, name, secret);
}

QFuture<SecretStore::Answer> KeychainSecretStore::writeWithoutPrompt(const QString& name, const QString& secret) {
  return run(Operation::writeWithoutPrompt, name, secret);
}

QFuture<SecretStore::Answer> KeychainSecretStore::remove(const QString& name) {
  return run(Operation::remove, name, {});
}

QFuture<SecretStore::Answer> KeychainSecretStore::run(Operation operation, const QString& name, const QString& secret) {
  auto promise = std::make_shared<QPromise<Answer>>();
  promise->start();
  QFuture<Answer> future = promise->future();
  QObject* context = KeychainThread::context();
  if (!context) {
    promise->addResult(Answer{std::nullopt, QStringLiteral("the application is quitting")});
    promise->finish();
    return future;
  }
  // On the keychain thread; a job that never finishes leaves its future unfinished.
  QMetaObject::invokeMethod(
      context,
      [promise, operation, service = service, name, secret] {
        if (operation == Operation::writeWithoutPrompt) {
          if (const std::optional<QString> why = whyAWriteWouldPrompt()) {
            promise->addResult(Answer{std::nullopt, *why});
            promise->finish();
            return;
          }
        }
        QKeychain::Job* job = nullptr;
        switch (operation) {
          case Operation::read:
            job = new QKeychain::ReadPasswordJob(service);
            break;
          case Operation::write:
          case Operation::writeWithoutPrompt: {
            auto* writer = new QKeychain::WritePasswordJob(service);
            writer->setTextData(secret);
            job = writer;
            break;
          }
          case Operation::remove:
            job = new QKeychain::DeletePasswordJob(service);
            break;
        }
        job->setKey(name);
        // The backends call back into the job, so it is never deleted before it finishes.
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job* finished) {
          promise->addResult(answerOf(finished));
          promise->finish();
        });
        job->start();
      },
      Qt::QueuedConnection);
  return future;
}

}  // namespace wendril
