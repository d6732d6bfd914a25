#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace wendril {

// One running app per data folder. The first launch holds an advisory lock on a file in the data
// folder for as long as it runs, and listens on a local socket in the user's runtime folder,
// named after a hash of the data folder; a later launch for the same folder cannot take the lock,
// tells the first one through the socket when it can reach it, and ends. A launch with another
// runtime folder meets the lock all the same. Launches for other data folders never meet. A
// socket left behind by a crash is recognised (nobody answers) and replaced; the lock goes with
// the process that held it.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    // This process is the app for the data folder and now listens for later launches.
    first,
    // Another process is; it has been told of this launch.
    another,
    // Another process holds the data folder but cannot be reached (it listens in another runtime
    // folder): this launch must end without touching a store.
    anotherUnreachable,
    // No socket could be made here; the app runs without the check.
    unavailable,
  };

  // `socketFolder`: where the socket lives; absent: the user's runtime folder.
  explicit SingleInstance(const QString& dataRoot, const QString& socketFolder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim();
  // The socket's path.
  const QString& serverName() const { return name; }
  // The file in the data folder whose lock marks it as in use.
  const QString& lockFilePath() const { return lockPath; }

  // How long a later launch waits for the running app to take its message.
  int answerTimeoutMs = 2000;

 signals:
  // Another launch for the same data folder happened.
  void anotherLaunch();

 private:
  bool tellRunningInstance();
  void readRequest(class QLocalSocket* socket);

  QString name;
  QString lockPath;
  int lockFd = -1;
  QLocalServer server;
};

}  // namespace wendril
