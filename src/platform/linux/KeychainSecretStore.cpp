#include "platform/linux/KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace wendril {

KeychainSecretStore::KeychainSecretStore(QString service) : service(std::move(service)) {}

KeychainSecretStore::Outcome KeychainSecretStore::run(QKeychain::Job* job) {
  // Declared before the loop so the finished handler, bound to the loop, never outlives it.
  Outcome outcome;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&outcome, &loop](QKeychain::Job* finishedJob) {
    outcome.finished = true;
    outcome.error = finishedJob->error();
    outcome.errorString = finishedJob->errorString();
    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finishedJob)) outcome.text = reader->textData();
    loop.quit();
  });
  // The job deletes itself once finished, also when it finishes after the time-out.
  job->setAutoDelete(true);
  job->start();
  if (!outcome.finished) {
    timer.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }
  if (!outcome.finished) {
    outcome.error = QKeychain::OtherError;
    outcome.errorString = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
  }
  return outcome;
}

void KeychainSecretStore::noteUnavailable(const Outcome& outcome) {
  if (reportedUnavailable) return;
  reportedUnavailable = true;
  if (debugLogger) {
    debugLogger(DebugLogCategory::model,
                QStringLiteral("Keychain: no secret service answered (%1); credentials are kept in memory for this "
                               "session only.")
                    .arg(outcome.errorString));
  }
}

std::optional<QString> KeychainSecretStore::read(const QString& name) {
  // A secret kept for the session is newer than anything the secret service may hold.
  if (const auto it = sessionSecrets.constFind(name); it != sessionSecrets.constEnd()) return *it;
  auto* job = new QKeychain::ReadPasswordJob(service);
  job->setKey(name);
  const Outcome outcome = run(job);
  if (outcome.error == QKeychain::NoError) return outcome.text;
  if (outcome.error != QKeychain::EntryNotFound) noteUnavailable(outcome);
  return std::nullopt;
}

bool KeychainSecretStore::write(const QString& name, const QString& secret) {
  auto* job = new QKeychain::WritePasswordJob(service);
  job->setKey(name);
  job->setTextData(secret);
  const Outcome outcome = run(job);
  if (outcome.error == QKeychain::NoError) {
    sessionSecrets.remove(name);
    return true;
  }
  sessionSecrets.insert(name, secret);
  noteUnavailable(outcome);
  return false;
}

bool KeychainSecretStore::remove(const QString& name) {
  sessionSecrets.remove(name);
  auto* job = new QKeychain::DeletePasswordJob(service);
  job->setKey(name);
  const Outcome outcome = run(job);
  if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound) return true;
  noteUnavailable(outcome);
  return false;
}

}  // namespace wendril
