#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

namespace wendril {

// One running app per data folder. The first launch holds an advisory lock on a file in the data
// folder for as long as it runs, and listens on a local socket in the user's runtime folder,
// named after a hash of the data folder; a later launch for the same folder cannot take the lock,
// tells the first one through the socket when it can reach it, and ends. A launch with another
// runtime folder meets the lock all the same. Launches for other data folders never meet. A
// socket left behind by a crash is recognised (nobody answers) and replaced; the lock goes with
// the process that held it. Whatever stands at the lock's path and cannot be locked for any reason
// but another app holding it (a folder, a link, a FIFO, a file of another user) is moved aside as
// it is and the lock made anew; when that fails too the claim is refused, never run without.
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
    // The data folder is held, but no socket could be made here: later launches are not heard.
    unavailable,
    // The data folder could not be locked: the app must not start (`refusal()` says why).
    refused,
  };

  // `socketFolder`: where the socket lives; absent: the user's runtime folder.
  explicit SingleInstance(const QString& dataRoot, const QString& socketFolder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim();
  // The socket's path.
  const QString& serverName() const { return name; }
  // The file in the data folder whose lock marks it as in use.
  const QString& lockFilePath() const { return lockPath; }
  // Why the claim was refused, for the user.
  const QString& refusal() const { return refusalText; }
  // What the claim moved aside and why, for the debug log; each line given once.
  QStringList takeNotes();

  // How long a later launch waits for the running app to take its message.
  int answerTimeoutMs = 2000;

 signals:
  // Another launch for the same data folder happened.
  void anotherLaunch();

 private:
  enum class Lock { taken, held, unusable };
  // Opens and locks the lock file; `problem` says why it is unusable.
  Lock takeLock(QString* problem);
  bool tellRunningInstance();
  void readRequest(class QLocalSocket* socket);

  QString name;
  QString lockPath;
  QString refusalText;
  QStringList notes;
  int lockFd = -1;
  QLocalServer server;
};

}  // namespace wendril
