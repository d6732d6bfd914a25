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
// What /proc says of a process: its state letter (R running or runnable, S waiting, T stopped...)
// and its parent.
struct ProcessStatus {
  char state = 0;
  qint32 parent = 0;
};
std::optional<ProcessStatus> processStatus(qint32 processID);
// The parents of a process, nearest first, up to `depth` of them; stops at the first it cannot read.
QList<qint32> parentProcessIDs(qint32 processID, int depth = 4);
// The Wine session a process belongs to (its prefix), or none for a process that is not Wine's.
std::optional<QString> wineSessionOf(qint32 processID);
// The processes a client's process may read the clipboard for: its parents; and, for a process of
// a Wine session (whose `explorer.exe` reads the clipboard for every program of the session),
// every process of that session.
QList<qint32> readsForProcessIDs(qint32 processID);
// The client that created a resource, as the server names it (its resource base), from the
// X-Resource extension: the same for every window of one connection, sandboxed or not.
std::optional<quint64> clientOf(Display* display, unsigned long resource);
// The client whose window has the input focus (the active window where the focus is on the root
// or follows the pointer).
std::optional<quint64> focusedClient(Display* display);

}  // namespace wendril::x11paste
