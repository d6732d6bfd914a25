#include "platform/linux/X11PasteSupport.h"

#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <set>

#include "platform/linux/WineSessionIndex.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
// clang-format on

namespace wendril::x11paste {

namespace {

// Displays under a trap (traps may nest) and the handler that was there before the first.
std::vector<Display*> trappedDisplays;
int trappedErrors = 0;
XErrorHandler outerHandler = nullptr;

int countError(Display* display, XErrorEvent* event) {
  for (Display* trapped : trappedDisplays) {
    if (trapped == display) {
      ++trappedErrors;
      return 0;
    }
  }
  return outerHandler ? outerHandler(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display(display), errorsBefore(trappedErrors) {
  XSync(display, False);
  if (trappedDisplays.empty()) outerHandler = XSetErrorHandler(countError);
  trappedDisplays.push_back(display);
}

ErrorTrap::~ErrorTrap() {
  XSync(display, False);
  for (auto it = trappedDisplays.begin(); it != trappedDisplays.end(); ++it) {
    if (*it == display) {
      trappedDisplays.erase(it);
      break;
    }
  }
  if (trappedDisplays.empty()) XSetErrorHandler(outerHandler);
}

bool ErrorTrap::failed() {
  XSync(display, False);
  return trappedErrors != errorsBefore;
}

std::vector<unsigned long> readLongs(Display* display, unsigned long window, unsigned long property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &remaining,
                         &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit properties over as longs.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

// Asks X-Resource about the client that owns `resource`, by `mask`; `take` sees each answer until it
// returns true.
void queryClientIds(Display* display, unsigned long resource, unsigned int mask,
                    const std::function<bool(XResClientIdValue&)>& take) {
  int eventBase = 0;
  int errorBase = 0;
  if (resource == None || !XResQueryExtension(display, &eventBase, &errorBase)) return;
  XResClientIdSpec clientId;
  clientId.client = resource;
  clientId.mask = mask;
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(display, 1, &clientId, &count, &ids) != Success) return;
  for (long i = 0; i < count; ++i) {
    if (take(ids[i])) break;
  }
  XResClientIdsDestroy(count, ids);
}

std::optional<qint32> clientProcessID(Display* display, unsigned long resource) {
  std::optional<qint32> processID;
  queryClientIds(display, resource, XRES_CLIENT_ID_PID_MASK, [&](XResClientIdValue& id) {
    const pid_t pid = XResGetClientPid(&id);
    if (pid > 0) processID = static_cast<qint32>(pid);
    return processID.has_value();
  });
  return processID;
}

std::optional<ProcessStatus> processStatus(qint32 processID) {
  return processStatusAt(QStringLiteral("/proc/%1/stat").arg(processID));
}

std::optional<ProcessStatus> processStatusAt(const QString& statPath) {
  QFile stat(statPath);
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
  const QByteArray line = stat.read(4096);
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
  bool ok = false;
  const qint32 parent = fields.size() > 1 ? fields.at(1).toInt(&ok) : 0;
  if (!ok || fields.at(0).isEmpty()) return std::nullopt;
  // The start time is the 22nd field, in clock ticks since boot.
  static const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
  const double startedAt = fields.size() > 19 && ticksPerSecond > 0 ? fields.at(19).toDouble() / ticksPerSecond : 0;
  const qint32 session = fields.size() > 3 ? fields.at(3).toInt() : 0;
  return ProcessStatus{fields.at(0).at(0), parent, startedAt, session};
}

double secondsSinceBoot() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

namespace {

bool atWorkState(char state) { return state == 'R' || state == 'D'; }

// The processes the threads of a process started, from each thread's `children` list.
void appendChildren(qint32 processID, std::vector<qint32>& into) {
  const QString tasks = QStringLiteral("/proc/%1/task").arg(processID);
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile children(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
    if (!children.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& field : children.readAll().split(' ')) {
      bool ok = false;
      const qint32 child = field.trimmed().toInt(&ok);
      if (ok && child > 0) into.push_back(child);
    }
  }
}

bool anyThreadAtWork(qint32 processID) {
  const QString tasks = QStringLiteral("/proc/%1/task").arg(processID);
  for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const std::optional<ProcessStatus> status =
        processStatusAt(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
    if (status && atWorkState(status->state)) return true;
  }
  return false;
}

// The program a process runs: its executable where that may be read, else the first word of its
// command line (a sandboxed page hides its executable from other users, not its command line).
QString programOf(qint32 processID) {
  const QString proc = QStringLiteral("/proc/%1/").arg(processID);
  const QString executable = QFile::symLinkTarget(proc + QStringLiteral("exe"));
  if (!executable.isEmpty()) return executable;
  QFile command(proc + QStringLiteral("cmdline"));
  if (!command.open(QIODevice::ReadOnly)) return {};
  // A process that set its title may have joined its arguments with spaces.
  const QByteArray first = command.read(4096).split('\0').value(0).split(' ').value(0);
  if (first.isEmpty()) return {};
  return QFileInfo(QString::fromLocal8Bit(first)).canonicalFilePath();
}

}  // namespace

bool processAtWork(qint32 processID, double startedWithinSeconds, double now) {
  if (processID <= 0) return false;
  if (anyThreadAtWork(processID)) return true;
  // Inside a PID namespace a session whose leader is outside it reads as 0. A descendant only
  // leaves its parent's session by leading a new one, which it sees by its own number, so the
  // numbers are compared as read, 0 too.
  const std::optional<ProcessStatus> target = processStatus(processID);
  const std::optional<qint32> session = target ? std::optional<qint32>(target->session) : std::nullopt;
  // Its descendants, each looked at once; a tree of more than a few thousand is cut short.
  constexpr std::size_t mostLooked = 4096;
  std::vector<qint32> pending;
  appendChildren(processID, pending);
  std::set<qint32> seen{processID};
  // Read once, and only once a descendant of another session needs it.
  std::optional<QString> program;
  while (!pending.empty() && seen.size() < mostLooked) {
    const qint32 pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;
    const std::optional<ProcessStatus> status = processStatus(pid);
    if (!status) continue;
    // A browser's page runs in an older child of the browser's own, and its paste work is there. A
    // terminal's shell runs in a session of its own: its older jobs (stopped, or a busy sibling)
    // are passed over, but what it started since counts.
    const bool ownSession = session && status->session == *session;
    if (anyThreadAtWork(pid)) {
      if (ownSession || now - status->startedAt < startedWithinSeconds) return true;
      // A browser's page is its own program again, even where its sandbox gave it a session of its own.
      if (!program) program = programOf(processID);
      if (!program->isEmpty() && programOf(pid) == *program) return true;
    }
    appendChildren(pid, pending);
  }
  return false;
}

QList<qint32> parentProcessIDs(qint32 processID, int depth) {
  QList<qint32> parents;
  qint32 pid = processID;
  while (parents.size() < depth && pid > 1) {
    const std::optional<ProcessStatus> status = processStatus(pid);
    if (!status || status->parent <= 1) break;
    parents.append(status->parent);
    pid = status->parent;
  }
  return parents;
}

std::optional<QString> wineSessionOf(qint32 processID) {
  const QString proc = QStringLiteral("/proc/%1/").arg(processID);
  // Wine's loader runs every program of a session, Windows or not.
  const QString program = QFileInfo(QFile::symLinkTarget(proc + QStringLiteral("exe"))).fileName();
  if (!program.startsWith(QStringLiteral("wine"))) return std::nullopt;
  QFile environ(proc + QStringLiteral("environ"));
  if (!environ.open(QIODevice::ReadOnly)) return std::nullopt;
  QString prefix;
  QString home;
  for (const QByteArray& entry : environ.readAll().split('\0')) {
    if (entry.startsWith("WINEPREFIX=")) prefix = QString::fromLocal8Bit(entry.mid(11));
    if (entry.startsWith("HOME=")) home = QString::fromLocal8Bit(entry.mid(5));
  }
  // One wine server per prefix: the prefix names the session.
  if (prefix.isEmpty() && !home.isEmpty()) prefix = home + QStringLiteral("/.wine");
  if (prefix.isEmpty()) return std::nullopt;
  const QString canonical = QFileInfo(prefix).canonicalFilePath();
  return canonical.isEmpty() ? prefix : canonical;
}

QList<qint32> readsForProcessIDs(qint32 processID) {
  QList<qint32> readsFor = parentProcessIDs(processID);
  const std::optional<QString> session = wineSessionOf(processID);
  if (!session) return readsFor;
  for (const qint32 other : WineSessionIndex::shared().membersOf(*session)) {
    if (other != processID && !readsFor.contains(other)) readsFor.append(other);
  }
  // Programs started since the last look are seen at the next request.
  WineSessionIndex::shared().refreshSoon();
  return readsFor;
}

std::optional<quint64> clientOf(Display* display, unsigned long resource) {
  std::optional<quint64> client;
  queryClientIds(display, resource, XRES_CLIENT_ID_XID_MASK, [&](XResClientIdValue& id) {
    // Each answer names the client it is about and which of its ids it holds.
    const auto& [answered, length, value] = id;
    if (answered.mask == XRES_CLIENT_ID_XID_MASK && answered.client != 0) client = answered.client;
    return client.has_value();
  });
  return client;
}

std::optional<quint64> focusedClient(Display* display) {
  ErrorTrap trap(display);  // the window may be gone by the time it is asked about
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  const Window root = DefaultRootWindow(display);
  if (focus == None || focus == PointerRoot || focus == root) {
    const std::vector<unsigned long> active =
        readLongs(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
    focus = active.empty() ? None : active.front();
  }
  if (focus == None) return std::nullopt;
  std::optional<quint64> client = clientOf(display, focus);
  if (trap.failed()) return std::nullopt;
  return client;
}

}  // namespace wendril::x11paste
