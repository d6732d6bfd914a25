// What a paste's looks at processes cost the main thread on a machine running many of them: the
// "at work" look of the paste's target (asked on the main thread, done on a thread of its own) and
// the routing of one clipboard request (whose reads it counts as: the requester's parents, and a
// Wine session's programs), against one look at every process as the paste did before.
//
//   ProcessLooksBench [--processes N] [--rounds N]
//
// Starts N idle processes (2,000 by default; `sleep`, ended by their ids at the end), a target
// shell with two idle children, and a stand-in of a Wine program. Prints, in microseconds, the
// median and the 90th percentile of each, one tab-separated line each. Run under
// tests/support/with-x11.sh (or anywhere: the looks need no display).
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "BenchWait.h"
#include "platform/linux/WineSessionIndex.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11PasteSupport.h"

extern char** environ;

using namespace wendril;

namespace {

pid_t spawn(const char* program, std::vector<const char*> arguments, char** environment = environ) {
  arguments.insert(arguments.begin(), program);
  arguments.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, const_cast<char**>(arguments.data()), environment) != 0) return 0;
  return pid;
}

using bench::spinUntil;

void report(const char* what, std::vector<double> microseconds) {
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  const double median = microseconds[microseconds.size() / 2];
  const double p90 = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 9 / 10)];
  std::printf("%s\tmedian %.0f us\tp90 %.0f us\tn=%zu\n", what, median, p90, microseconds.size());
}

double microsecondsOf(const std::function<void()>& work) {
  QElapsedTimer timer;
  timer.start();
  work();
  return double(timer.nsecsElapsed()) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int processes = 2000;
  int rounds = 100;
  const QStringList arguments = app.arguments();
  for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == QLatin1String("--processes")) processes = arguments[i + 1].toInt();
    if (arguments[i] == QLatin1String("--rounds")) rounds = arguments[i + 1].toInt();
  }

  std::vector<pid_t> idle;
  for (int i = 0; i < processes; ++i) {
    if (const pid_t pid = spawn("/bin/sleep", {"3600"})) idle.push_back(pid);
  }
  const pid_t target = spawn("/bin/sh", {"-c", "sleep 3600 & sleep 3600 & wait"});
  // A Wine program's stand-in: `sleep` under the name of Wine's loader, in a prefix of its own.
  QTemporaryDir dir;
  const QString loader = dir.filePath(QStringLiteral("wine64-preloader"));
  QFile::copy(QStringLiteral("/bin/sleep"), loader);
  QFile(loader).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  QDir().mkpath(dir.filePath(QStringLiteral("prefix")));
  const QByteArray prefixVariable = "WINEPREFIX=" + dir.filePath(QStringLiteral("prefix")).toUtf8();
  char* wineEnvironment[] = {const_cast<char*>(prefixVariable.constData()), nullptr};
  const QByteArray loaderPath = loader.toUtf8();
  const pid_t wineProgram = spawn(loaderPath.constData(), {"3600"}, wineEnvironment);
  const pid_t wineExplorer = spawn(loaderPath.constData(), {"3600"}, wineEnvironment);
  std::printf("processes\t%lld\n", static_cast<long long>(QDir(QStringLiteral("/proc")).entryList().size()));

  X11FrontmostApplication frontmost;
  std::vector<double> lookCall;
  std::vector<double> lookDone;
  for (int i = 0; i < rounds; ++i) {
    bool answered = false;
    QElapsedTimer sinceCall;
    sinceCall.start();
    lookCall.push_back(microsecondsOf([&] { frontmost.lookAtWork(target, 5.0, [&](bool) { answered = true; }); }));
    if (!spinUntil([&] { return answered; })) break;
    lookDone.push_back(double(sinceCall.nsecsElapsed()) / 1000.0);
  }
  report("lookAtWork, main thread", lookCall);
  report("lookAtWork, call to answer (its own thread)", lookDone);

  std::vector<double> plainRoute;
  std::vector<double> wineRoute;
  std::vector<double> servedElsewhere;
  // The paste tells the index of its Wine target; the session's explorer.exe then asks.
  for (int i = 0; i < rounds; ++i) {
    servedElsewhere.push_back(microsecondsOf([&] { frontmost.clipboardServedElsewhere(wineProgram); }));
    plainRoute.push_back(microsecondsOf([&] { x11paste::readsForProcessIDs(target); }));
    wineRoute.push_back(microsecondsOf([&] { x11paste::readsForProcessIDs(wineExplorer); }));
  }
  report("clipboardServedElsewhere (a Wine program)", servedElsewhere);
  report("request routing, a plain requester", plainRoute);
  report("request routing, a Wine requester", wineRoute);

  // What one look at every process costs (the paste once did this on the main thread, per look
  // and per Wine request); now the index's own thread does it, at most once a second.
  std::vector<double> everyProcess;
  std::vector<double> sessionScan;
  for (int i = 0; i < std::max(1, rounds / 10); ++i) {
    everyProcess.push_back(microsecondsOf([] {
      for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint32 pid = entry.toInt(&number);
        if (number) x11paste::processStatus(pid);
      }
    }));
    sessionScan.push_back(microsecondsOf([] { WineSessionIndex::shared().refreshNow(); }));
  }
  report("one look at every process's state (off the main thread now)", everyProcess);
  report("the Wine sessions' look (the index's thread)", sessionScan);

  // The target's children are not ours: they are ended by their ids too.
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(target));
  if (children.open(QIODevice::ReadOnly)) {
    for (const QByteArray& child : children.readAll().split(' ')) {
      if (child.trimmed().toInt() > 0) kill(child.trimmed().toInt(), SIGKILL);
    }
  }
  for (const pid_t pid : idle) kill(pid, SIGKILL);
  for (const pid_t pid : {target, wineProgram, wineExplorer}) kill(pid, SIGKILL);
  for (const pid_t pid : idle) waitpid(pid, nullptr, 0);
  for (const pid_t pid : {target, wineProgram, wineExplorer}) waitpid(pid, nullptr, 0);
  return 0;
}
