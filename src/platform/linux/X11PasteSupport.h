#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace wendril::x11paste {

// Errors caused by the requests of one connection while it lives are counted instead of
// ending the process (windows of other clients can vanish at any time). Main thread only.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Whether any request so far failed (waits for the server's answers).
  bool failed();

 private:
  Display* display;
  int errorsBefore;
};

// The 32-bit values of a window property (CARDINAL, WINDOW, ATOM...), empty when absent.
std::vector<unsigned long> readLongs(Display* display, unsigned long window, unsigned long property);
// The process of the client that created a resource (a window), from the X-Resource extension.
std::optional<qint32> clientProcessID(Display* display, unsigned long resource);
// What /proc says of a process: its state letter (R running or runnable, S waiting, T stopped...),
// its parent and when it started (seconds since boot).
struct ProcessStatus {
  char state = 0;
  qint32 parent = 0;
  double startedAt = 0;
  qint32 session = 0;
};
std::optional<ProcessStatus> processStatus(qint32 processID);
// The same from a stat file's path (a thread's: /proc/<pid>/task/<tid>/stat).
std::optional<ProcessStatus> processStatusAt(const QString& statPath);
// Seconds since boot, on the clock /proc gives start times by.
double secondsSinceBoot();
// Whether a process is at work now: one of its own threads running, waiting for a processor or
// for the disk, or a process it started (at any depth) doing so that is of its own session or runs
// its own program (a browser's page, sandboxed or not) or started less than `startedWithinSeconds`
// before `now` (seconds since boot). Stopped processes and older ones of other programs and other
// sessions are passed over (a terminal shell's stopped job, a busy sibling started before). Found
// through the `children` lists of
// the process's threads, never a look at every process; reads /proc, so never on the main thread.
bool processAtWork(qint32 processID, double startedWithinSeconds, double now);
// The parents of a process, nearest first, up to `depth` of them; stops at the first it cannot read.
QList<qint32> parentProcessIDs(qint32 processID, int depth = 4);
// The Wine session a process belongs to (its prefix), or none for a process that is not Wine's.
std::optional<QString> wineSessionOf(qint32 processID);
// The processes a client's process may read the clipboard for: its parents; and, for a process of
// a Wine session (whose `explorer.exe` reads the clipboard for every program of the session),
// the processes of that session that `WineSessionIndex::shared()` knows. A few small reads of
// /proc: fit for each clipboard request on the main thread.
QList<qint32> readsForProcessIDs(qint32 processID);
// The client that created a resource, as the server names it (its resource base), from the
// X-Resource extension: the same for every window of one connection, sandboxed or not.
std::optional<quint64> clientOf(Display* display, unsigned long resource);
// The client whose window has the input focus (the active window where the focus is on the root
// or follows the pointer).
std::optional<quint64> focusedClient(Display* display);

}  // namespace wendril::x11paste
