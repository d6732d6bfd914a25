#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace wendril {

// One running app per data folder. The first launch listens on a local socket in the user's
// runtime folder, named after a hash of the data folder; a later launch for the same folder
// finds it there, tells it, and ends. Launches for other data folders never meet. A socket
// left behind by a crash is recognised (nobody answers) and replaced.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    // This process is the app for the data folder and now listens for later launches.
    first,
    // Another process is; it has been told of this launch.
    another,
    // No socket could be made here; the app runs without the check.
    unavailable,
  };

  // `socketFolder`: where the socket lives; absent: the user's runtime folder.
  explicit SingleInstance(const QString& dataRoot, const QString& socketFolder = {}, QObject* parent = nullptr);

  Claim claim();
  // The socket's path.
  const QString& serverName() const { return name; }

  // How long a later launch waits for the running app to take its message.
  int answerTimeoutMs = 2000;

 signals:
  // Another launch for the same data folder happened.
  void anotherLaunch();

 private:
  bool tellRunningInstance();
  void readRequest(class QLocalSocket* socket);

  QString name;
  QLocalServer server;
};

}  // namespace wendril
