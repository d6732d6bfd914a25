#include "platform/linux/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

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
    case QKeychain::AccessDenied:
      // The keyring stayed locked, or the user did not let the app in.
      if (qobject_cast<QKeychain::ReadPasswordJob*>(job)) {
        answer.locked = true;
        break;
      }
      answer.failure = job->errorString().isEmpty() ? QStringLiteral("access denied") : job->errorString();
      break;
    default:
      answer.failure = job->errorString().isEmpty() ? QStringLiteral("error %1").arg(job->error()) : job->errorString();
      break;
  }
  return answer;
}

// The store QtKeychain's jobs reach on this desktop, found as QtKeychain 0.13 finds it (its
// choice is not published; the build warns at another version): every question asked here
// without a prompt goes to that store. QtKeychain 0.13 knows no Plasma 6: a KDE session of
// version 6 is an unknown desktop to it, so its jobs go to the Secret Service (which Plasma 6's
// kwalletd6 serves itself), never to org.kde.kwalletd6.
struct KeychainBackend {
  enum class Kind {
    // The Secret Service (GNOME Keyring, KeePassXC …) through libsecret.
    secretService,
    // KWallet's own D-Bus interface.
    kwallet,
    // QtKeychain's older GNOME Keyring library, or nothing it can use: nothing can be asked
    // without a prompt.
    other,
  };
  Kind kind = Kind::other;
  QString kwalletService;
  QString kwalletPath;
};

enum class Desktop { plasma5, kde4, other };

Desktop kdeVersion() {
  const QByteArray version = qgetenv("KDE_SESSION_VERSION");
  if (version == "5") return Desktop::plasma5;
  if (version == "4") return Desktop::kde4;
  // Plasma 6 among them.
  return Desktop::other;
}

Desktop desktop() {
  const QByteArray current = qgetenv("XDG_CURRENT_DESKTOP");
  if (current == "GNOME" || current == "Unity" || current == "XFCE") return Desktop::other;
  if (current == "KDE") return kdeVersion();
  const QByteArray session = qgetenv("DESKTOP_SESSION");
  if (session == "gnome" || session.contains("xfce") || session == "xubuntu") return Desktop::other;
  if (session == "kde") return kdeVersion();
  if (session == "kde4") return Desktop::kde4;
  if (!qgetenv("GNOME_DESKTOP_SESSION_ID").isEmpty()) return Desktop::other;
  if (!qgetenv("KDE_FULL_SESSION").isEmpty()) return kdeVersion();
  return Desktop::other;
}

KeychainBackend kwallet(const char* service, const char* path) {
  return {KeychainBackend::Kind::kwallet, QString::fromLatin1(service), QString::fromLatin1(path)};
}

// QtKeychain's own test: its daemon names the network wallet within half a second.
bool kwallet5Answers() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.kde.kwalletd5"), QStringLiteral("/modules/kwalletd5"),
                                     QStringLiteral("org.kde.KWallet"), QStringLiteral("networkWallet"));
  return QDBusConnection::sessionBus().call(call, QDBus::Block, 500).type() == QDBusMessage::ReplyMessage;
}

KeychainBackend detectBackend() {
  // Loaded by the names QtKeychain loads them by: with the version, since the unversioned name
  // is only there where the library's development files are installed.
  const bool libsecret = QLibrary(QStringLiteral("secret-1"), 0).load();
  const bool gnomeKeyring = !libsecret && QLibrary(QStringLiteral("gnome-keyring"), 0).load();
  switch (desktop()) {
    case Desktop::kde4:
      return kwallet("org.kde.kwalletd", "/modules/kwalletd");
    case Desktop::plasma5:
      if (kwallet5Answers()) return kwallet("org.kde.kwalletd5", "/modules/kwalletd5");
      if (libsecret) return {KeychainBackend::Kind::secretService, {}, {}};
      if (gnomeKeyring) return {};
      return kwallet("org.kde.kwalletd5", "/modules/kwalletd5");
    case Desktop::other:
      break;
  }
  if (libsecret) return {KeychainBackend::Kind::secretService, {}, {}};
  if (!gnomeKeyring && kwallet5Answers()) return kwallet("org.kde.kwalletd5", "/modules/kwalletd5");
  return {};
}

// Found once, on the keychain thread, as QtKeychain finds it at its first job.
const KeychainBackend& backend() {
  static const KeychainBackend found = detectBackend();
  return found;
}

const QString cannotAskWithoutPrompt =
    QStringLiteral("this desktop's keychain cannot be asked anything without a possible password dialog");

// A call to KWallet's daemon that shows nothing; none when it does not answer.
std::optional<QVariant> askKWallet(const QString& method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(backend().kwalletService, backend().kwalletPath,
                                                     QStringLiteral("org.kde.KWallet"), method);
  call.setArguments(arguments);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  return reply.arguments().constFirst();
}

// The wallet QtKeychain opens, or why KWallet cannot tell.
std::variant<QString, SecretStore::Answer> kwalletWallet() {
  const std::optional<QVariant> wallet = askKWallet(QStringLiteral("networkWallet"), {});
  if (!wallet) return SecretStore::Answer{std::nullopt, QStringLiteral("KWallet does not answer")};
  return wallet->toString();
}

// QtKeychain's schema and attributes, so that what is looked at here is what its jobs read and write.
const SecretSchema* keychainSchema() {
  static const SecretSchema schema = {"org.qt.keychain",
                                      SECRET_SCHEMA_NONE,
                                      {{"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

QString messageOf(GError* error) {
  const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("no answer");
  if (error) g_error_free(error);
  return message;
}

// The item QtKeychain keeps `name` in, looked at without unlocking anything: its secret when its
// keyring is unlocked (`loadSecret`), `locked` when there is one only in a locked keyring.
SecretStore::Answer lookInTheSecretService(const QString& service, const QString& name, bool loadSecret) {
  GError* error = nullptr;
  SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!secretService) {
    return {std::nullopt, QStringLiteral("the secret service cannot be reached: %1").arg(messageOf(error))};
  }
  const QByteArray user = name.toUtf8();
  const QByteArray server = service.toUtf8();
  GHashTable* attributes = secret_attributes_build(keychainSchema(), "user", user.constData(), "server",
                                                   server.constData(), "type", "plaintext", nullptr);
  // No SECRET_SEARCH_UNLOCK: a locked item stays locked, and nothing is shown.
  const int flags = SECRET_SEARCH_ALL | (loadSecret ? SECRET_SEARCH_LOAD_SECRETS : 0);
  GList* items = secret_service_search_sync(secretService, keychainSchema(), attributes, SecretSearchFlags(flags),
                                            nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(secretService);
  if (error) {
    return {std::nullopt, QStringLiteral("the secret service cannot be searched: %1").arg(messageOf(error))};
  }
  SecretStore::Answer answer;
  for (GList* each = items; each; each = each->next) {
    auto* item = static_cast<SecretItem*>(each->data);
    if (secret_item_get_locked(item)) {
      answer.locked = true;
      continue;
    }
    if (SecretValue* value = loadSecret ? secret_item_get_secret(item) : nullptr) {
      answer.secret = QString::fromUtf8(secret_value_get_text(value));
      secret_value_unref(value);
      answer.locked = false;
      break;
    }
  }
  g_list_free_full(items, g_object_unref);
  return answer;
}

// Whether KWallet lets this application into its open wallet without asking: it is in already,
// or the daemon is not set to ask applications that come to an open wallet ("Prompt on Open",
// off unless set).
bool kwalletLetsInWithoutAsking(const QString& wallet, const QString& appID) {
  const std::optional<QVariant> users = askKWallet(QStringLiteral("users"), {wallet});
  if (users && users->toStringList().contains(appID)) return true;
  QStringList files{QStringLiteral("/etc/xdg/kwalletrc")};
  files.append(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kwalletrc"));
  for (const QString& file : files) {
    QSettings config(file, QSettings::IniFormat);
    if (config.value(QStringLiteral("Wallet/Prompt on Open"), false).toBool()) return false;
  }
  return true;
}

// A closed wallet asks for its password when opened, so its entries read as locked; an open one
// is read as QtKeychain reads it, under the service's name.
SecretStore::Answer readFromKWalletWithoutPrompt(const QString& service, const QString& name) {
  const auto found = kwalletWallet();
  if (const auto* failed = std::get_if<SecretStore::Answer>(&found)) return *failed;
  const QString wallet = std::get<QString>(found);
  // Answered from the wallet file's index, without opening the wallet.
  const std::optional<QVariant> missing = askKWallet(QStringLiteral("keyDoesNotExist"), {wallet, service, name});
  if (!missing) return {std::nullopt, QStringLiteral("KWallet does not answer")};
  if (missing->toBool()) return {};
  const std::optional<QVariant> open = askKWallet(QStringLiteral("isOpen"), {wallet});
  if (!open) return {std::nullopt, QStringLiteral("KWallet does not answer")};
  const SecretStore::Answer locked{std::nullopt, std::nullopt, true};
  if (!open->toBool() || !kwalletLetsInWithoutAsking(wallet, service)) return locked;
  // A wallet closed in the moment since would ask for its password here; KWallet has no open that
  // never asks.
  const std::optional<QVariant> handle = askKWallet(QStringLiteral("open"), {wallet, qlonglong(0), service});
  if (!handle) return {std::nullopt, QStringLiteral("KWallet does not answer")};
  if (handle->toInt() < 0) return locked;
  const std::optional<QVariant> type =
      askKWallet(QStringLiteral("entryType"), {handle->toInt(), service, name, service});
  if (!type) return {std::nullopt, QStringLiteral("KWallet does not answer")};
  // KWallet's entry types: unknown 0, password 1.
  if (type->toInt() == 0) return {};
  if (type->toInt() != 1) return {std::nullopt, QStringLiteral("KWallet holds it as something other than a password")};
  const std::optional<QVariant> secret =
      askKWallet(QStringLiteral("readPassword"), {handle->toInt(), service, name, service});
  if (!secret) return {std::nullopt, QStringLiteral("KWallet does not answer")};
  return {secret->toString(), std::nullopt};
}

SecretStore::Answer readWithoutPromptNow(const QString& service, const QString& name) {
  switch (backend().kind) {
    case KeychainBackend::Kind::secretService:
      return lookInTheSecretService(service, name, true);
    case KeychainBackend::Kind::kwallet:
      return readFromKWalletWithoutPrompt(service, name);
    case KeychainBackend::Kind::other:
      break;
  }
  return {std::nullopt, cannotAskWithoutPrompt};
}

// Why a write would make the store ask the user anything; none when it would not. Nothing here
// prompts: it only reads the store's state.
std::optional<QString> whyAWriteWouldPrompt() {
  switch (backend().kind) {
    case KeychainBackend::Kind::secretService:
      break;
    case KeychainBackend::Kind::kwallet: {
      const auto wallet = kwalletWallet();
      if (const auto* failed = std::get_if<SecretStore::Answer>(&wallet)) return failed->failure;
      const QString name = std::get<QString>(wallet);
      const std::optional<QVariant> open = askKWallet(QStringLiteral("isOpen"), {name});
      if (open && open->toBool()) {
        return QStringLiteral(
                   "this desktop keeps secrets in KWallet, which may ask whether Wendril may use the "
                   "wallet %1")
            .arg(name);
      }
      return QStringLiteral(
                 "this desktop keeps secrets in KWallet, whose wallet %1 is closed, and opening it asks "
                 "for its password")
          .arg(name);
    }
    case KeychainBackend::Kind::other:
      return cannotAskWithoutPrompt;
  }
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) return QStringLiteral("the secret service cannot be reached: %1").arg(messageOf(error));
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  if (error) {
    if (collection) g_object_unref(collection);
    return QStringLiteral("the secret service's default keyring cannot be read: %1").arg(messageOf(error));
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

QFuture<SecretStore::Answer> KeychainSecretStore::readWithoutPrompt(const QString& name) {
  return run(Operation::readWithoutPrompt, name, {});
}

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
        if (operation == Operation::readWithoutPrompt) {
          promise->addResult(readWithoutPromptNow(service, name));
          promise->finish();
          return;
        }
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
          case Operation::readWithoutPrompt:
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
        QObject::connect(job, &QKeychain::Job::finished, job, [promise, service, name](QKeychain::Job* finished) {
          Answer answer = answerOf(finished);
          // libsecret finds nothing when the user dismisses the unlock dialog: the item is still there,
          // in the keyring that stayed locked.
          if (answer.ok() && !answer.secret && qobject_cast<QKeychain::ReadPasswordJob*>(finished) &&
              backend().kind == KeychainBackend::Kind::secretService) {
            answer.locked = lookInTheSecretService(service, name, false).locked;
          }
          promise->addResult(answer);
          promise->finish();
        });
        job->start();
      },
      Qt::QueuedConnection);
  return future;
}

}  // namespace wendril
