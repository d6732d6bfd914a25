#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/FileIO.h"

namespace wendril {

// One running app per data folder. The first launch holds an advisory lock on a file in the data
// folder for as long as it runs, and listens on a local socket in the user's runtime folder,
// named after a hash of the data folder; a later launch for the same folder cannot take the lock,
// tells the first one through the socket when it can reach it, and ends. A launch with another
// runtime folder meets the lock all the same. Launches for other data folders never meet. A
// socket left behind by a crash is recognised (nothing listens) and replaced; one that takes the
// connection and does not answer is a Wendril stopped or busy, whose lock may be gone: the launch
// ends and leaves it. The lock goes with the process that held it. Whatever stands at the lock's path and cannot be
// locked for any reason but another app holding it (a folder, a link, a FIFO, a file of another user) is moved aside as
// it is and the lock made anew; when that fails too the claim is refused, never run without. Only
// the very thing found unusable is moved, never a lock another launch has made since. While the
// app runs, a lock deleted or replaced behind its back is made again; when another app has taken
// it meanwhile, this one hands the folder over to it. The lock file names the holder's socket, so
// that an app in another runtime folder can still be told to come forward: that socket is only
// contacted when it is the user's own, in a folder of the user's own closed to everyone else, and
// answers as this app; a lock held by anything that does not answer so is no reason to go. A lock
// that carries a Wendril's run mark and names such a socket is another Wendril's, stopped or busy:
// it is waited for, and nothing is written into the folder meanwhile, never written beside it. The
// app that goes keeps its connection to the new one until it has let go of everything, so that the
// new one knows when it may take over, and hands it the entries it could not save; only a process
// that holds a lock of the folder carrying its own run mark is heard as such. A lock naming this
// app's own socket path under another run's mark is another Wendril of this runtime folder (listening
// there once this app's socket was deleted). The lock is watched, so that a deleted lock is made
// again at once.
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
    // The socket of this app's name here took this launch's word but nothing answered (another
    // app holds the data folder, or a Wendril stopped or busy listens there, its lock perhaps
    // deleted): this launch must end without touching a store, and leaves that socket.
    anotherSilent,
    // The data folder is held, but no socket could be made here: later launches are not heard.
    unavailable,
    // The data folder could not be locked: the app must not start (`refusal()` says why).
    refused,
    // The data folder cannot be written at all (a read-only disk, a folder closed to writes): nothing
    // can be saved there, and the socket alone keeps a second launch in this runtime folder out.
    // This process is the app; `readOnlyReason()` says why for the user.
    readOnly,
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
  // Why the data folder cannot be written, after a `readOnly` claim.
  const QString& readOnlyReason() const { return readOnlyText; }
  // What the claim moved aside and why, for the debug log; each line given once.
  QStringList takeNotes();

  // Makes the lock again when its path no longer leads to the lock this app holds (deleted by a
  // clean-up, replaced); `noted` says so. When another app holds it by then and answers, tells
  // that one this app is leaving and emits `handedOver`. Runs every `lockCheckInterval` once the
  // claim is first, and whenever the lock's path changes.
  void checkLock();
  // After `handedOver`, once this app owes nothing and writes nothing more: the new app may take
  // over now.
  void letGo();
  // After `handedOver`: asks the new app to take over the clipboard this one still serves (the
  // user's copy, offered again), so that it does not go with this app; false when it cannot be
  // told.
  bool offerClipboard();
  // After `handedOver`, before `offerClipboard`: gives the new app what this one could not save
  // (at most `maxHandedOverBytes`), once; false when it cannot be told.
  bool handOverEntries(const QByteArray& entries);
  // The last time the lock was seen as this app's own (UTC): what was made since may be unsaved.
  QDateTime lockLastSeenOwn() const;
  // Whether another Wendril holds the lock and has not answered yet: nothing is written meanwhile.
  bool waitingForOther() const { return waitingForWendril; }
  // Whether the lock this app holds is the file at its path (its bytes, with this run's mark, not
  // only its inode number, which some file systems change at every look), so that what it writes
  // into the data folder is its own to write; true beside a holder that does not answer as
  // Wendril; any thread. False once the folder is handed over.
  bool lockStandsAsOwn() const;

  // How long a later launch waits for the running app to take its message.
  int answerTimeoutMs = 2000;
  // How soon another Wendril that could not be reached is asked again.
  std::chrono::milliseconds askAgainInterval{1000};
  static constexpr qint64 maxHandedOverBytes = 16 * 1024 * 1024;
  std::chrono::milliseconds lockCheckInterval{10000};
  // The most an app that is leaving is waited for: past the hold bound of a copy it keeps, and the
  // quit's own bound.
  std::chrono::milliseconds olderAppBound{90000};
  // The data folder's own lock (taken only to move a damaged lock aside) is tried this often,
  // this long apart, and never waited on: a backup tool may hold it for minutes.
  int folderLockTries = 3;
  std::chrono::milliseconds folderLockRetryPause{10};
  // Waits between tries; tests count the waits instead.
  std::function<void(std::chrono::milliseconds)> pause;

 signals:
  // Another launch for the same data folder happened.
  void anotherLaunch();
  // What the running app's lock check did, for the debug log.
  void noted(const QString& line);
  // Another app holds the data folder now: this one must quit without writing on, and call
  // `letGo()` once it has let go of what it still holds.
  void handedOver();
  // An older app on this data folder is leaving: until `olderAppGone`, it still has the chords
  // and what it owes.
  void olderAppLeaving();
  void olderAppGone();
  // The older app asks this one to take over the clipboard it serves before it goes.
  void olderAppOffersClipboard();
  // Something that does not answer as Wendril holds the lock at `lockPath` now; the app goes on
  // saving beside it: for the pill.
  void silentHolder(const QString& lockPath);
  // Another Wendril holds the lock at `lockPath` and has not answered yet: the app waits for it and
  // writes nothing into the folder: for the pill.
  void waitingForOtherWendril(const QString& lockPath);
  // The older app hands over the entries it could not save (as `handOverEntries` gave them);
  // `leavingSince`: when that app started, so that nothing older or newer than its time is taken.
  void olderAppHandsOverEntries(const QByteArray& entries, const QDateTime& leavingSince);

 private:
  enum class Lock { taken, held, unusable };
  // Opens and locks the lock file into `fd`; `problem` says why it is unusable, and `found` is
  // what was found unusable (when something was).
  Lock takeLock(int* fd, QString* problem, std::optional<FileStamp>* found);
  // Takes the lock, moving aside what is found unusable; `moved` says what was moved and why.
  Lock lockAnew(int* fd, QString* problem, QStringList* moved);
  // Moves `found` aside when it still stands at the lock's path. An empty name: nothing moved.
  std::optional<QString> moveAsideIfStill(const FileStamp& found, QString* error);
  enum class Told { answered, silent, unreachable };
  // Asks the app behind `target` to come forward; only an answer says an app heard it.
  Told tellRunningInstance(const QString& target);
  // Tells the app behind a socket named in the lock that this one leaves, and keeps the connection
  // open until `letGo()`; false when it is not plainly this app of this user, or does not answer.
  // `wendril`: the holder is plainly another Wendril, waited for rather than given up on.
  bool tellSuccessor(const QString& target, const QString& what, bool wendril);
  // Checks the lock every `lockCheckInterval`, and whenever its path changes.
  void startWatchingLock();
  // Writes this app's socket into the lock it holds.
  void nameSocketInLock();
  // The socket the lock's holder named, when it is a Wendril socket for this data folder;
  // `marked`: whether the lock also carries a Wendril's run mark.
  std::optional<QString> socketNamedInLock(bool* marked = nullptr) const;
  void readRequest(class QLocalSocket* socket);
  // Says once that the lock is held by something that does not answer as this app.
  void noteSilentHolder(const QString& what);
  // On stderr, where a launch from a terminal shows it, and in the log.
  void sayEverywhere(const QString& line);
  // Says once that another Wendril holds the lock and is waited for; asks it again soon.
  void waitForOther(const QString& what);
  void seenOwn() const;
  void readLeaving(class QLocalSocket* socket);
  // This run's contents of the lock: the socket it listens on, and its mark.
  void writeLockContents(int fd) const;
  // Closes the lock's descriptor (under its mutex) and stops checking it.
  void releaseLock();
  // Whether the socket path still leads to the socket this app listens on.
  bool socketPathIsOwn() const;
  // Closes the server without deleting another Wendril's socket that now stands at its path.
  void closeServerKeepingOthersSocket();

  QString name;
  QString lockPath;
  QString refusalText;
  QString readOnlyText;
  QStringList notes;
  int lockFd = -1;
  // What `lockStandsAsOwn` looks at, from any thread; `lockFd` changes under the mutex.
  QByteArray lockPathBytes;
  QByteArray runMark;
  mutable std::mutex lockFdMutex;
  std::atomic<bool> holding{false};
  // A holder that does not answer as Wendril took the lock: the app saves on beside it.
  std::atomic<bool> besideSilentHolder{false};
  QTimer lockCheck;
  // Made on the first turn of the event loop, not with the claim.
  std::unique_ptr<QFileSystemWatcher> lockWatch;
  // Said once while a lock of something that does not answer as this app stands.
  bool notedSilentHolder = false;
  // Another Wendril holds the lock and has not answered yet.
  bool waitingForWendril = false;
  QTimer askAgain;
  // Milliseconds since the epoch (UTC) of the last look that found the lock this app's own.
  mutable std::atomic<qint64> lastSeenOwnMs{0};
  bool entriesHandedOver = false;
  class QLocalSocket* successor = nullptr;
  // The socket file this app listens on: its device, inode number and time made (ns), as a new
  // file may be given the number of a deleted one.
  std::optional<std::array<qint64, 3>> ownSocket;
  QLocalServer server;
};

}  // namespace wendril
