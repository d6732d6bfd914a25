#pragma once

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace wendril::test {

// The private PulseAudio server of tests/support/with-x11.sh, stopped and started again as a
// desktop's sound server may be.

// Whether the server runs, as `pulseaudio --check` says.
inline bool pulseServerRuns() {
  return QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("--check")}) == 0;
}

// Asks the server to stop; it may take a moment to be gone.
inline bool stopPulseServer() { return QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("-k")}) == 0; }

// Starts the server as with-x11.sh does, with its 440 Hz sine microphone.
inline bool startPulseServer() {
  return QProcess::execute(QStringLiteral("pulseaudio"),
                           {QStringLiteral("-D"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                            QStringLiteral("--load=module-native-protocol-unix"),
                            QStringLiteral("--load=module-sine-source frequency=440 rate=48000")}) == 0;
}

// The server's process id, from the pid file in the runtime directory; 0 when unknown.
inline pid_t pulseServerPid() {
  QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return pid_t(file.readAll().trimmed().toLongLong());
}

// Pauses the server (SIGSTOP), as a loaded desktop's server stalls, until resume or the end
// of the scope.
class PausedPulseServer {
 public:
  PausedPulseServer() : pid(pulseServerPid()) {
    if (pid > 0) ::kill(pid, SIGSTOP);
  }
  ~PausedPulseServer() { resume(); }
  PausedPulseServer(const PausedPulseServer&) = delete;
  PausedPulseServer& operator=(const PausedPulseServer&) = delete;
  bool paused() const { return pid > 0; }
  void resume() {
    if (pid > 0) ::kill(pid, SIGCONT);
    pid = 0;
  }

 private:
  pid_t pid;
};

// Starts the server again when a test leaves it stopped, whatever happened in the test.
struct PulseServerRestart {
  ~PulseServerRestart() {
    if (!pulseServerRuns()) startPulseServer();
  }
};

}  // namespace wendril::test
