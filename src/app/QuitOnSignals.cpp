#include "app/QuitOnSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <csignal>
#include <vector>

namespace wendril {

namespace {
// [0] is written by the handler, [1] is read on the main thread.
int signalPipe[2] = {-1, -1};
}  // namespace

QuitOnSignals::QuitOnSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QuitOnSignals(std::vector<int>(signalNumbers), parent) {}

std::vector<int> QuitOnSignals::terminationSignals() { return {SIGTERM, SIGINT, SIGHUP}; }

QuitOnSignals::QuitOnSignals(const std::vector<int>& signalNumbers, QObject* parent) : QObject(parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
    qWarning("Wendril: cannot watch for termination signals");
    return;
  }
  notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &QuitOnSignals::drain);
  struct sigaction action = {};
  action.sa_handler = &QuitOnSignals::handle;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : signalNumbers) {
    ::sigaction(number, &action, nullptr);
    handledSignals.push_back(number);
  }
}

QuitOnSignals::~QuitOnSignals() {
  for (const int number : handledSignals) ::signal(number, SIG_DFL);
  if (signalPipe[0] >= 0) {
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
  }
}

void QuitOnSignals::handle(int) {
  const char byte = 1;
  // Only async-signal-safe calls here; a full pipe already holds a pending quit.
  const ssize_t ignored = ::write(signalPipe[0], &byte, 1);
  (void)ignored;
}

void QuitOnSignals::drain() {
  char buffer[16];
  while (::read(signalPipe[1], buffer, sizeof buffer) > 0) {
  }
  if (isSignalConnected(QMetaMethod::fromSignal(&QuitOnSignals::quitRequested))) {
    emit quitRequested();
  } else {
    // Nothing to wind down yet: a window that refuses to close must not keep the app up.
    QCoreApplication::exit(0);
  }
}

}  // namespace wendril
