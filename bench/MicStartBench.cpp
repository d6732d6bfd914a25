// How long after the chord's press the microphone's audio is kept: from the recorder's start
// call to its first converted sample, and to its first sample that holds sound, against a
// private PulseAudio server whose default source is the monitor of a null sink that a 440 Hz
// sine plays into (as speech would). Two recorders in one process against the same server:
// "today" opens a stream for each recording and waits for the server on the calling (main)
// thread; "ready" keeps its stream connected and corked between recordings and starts off the
// calling thread. Each is measured idle and with every core busy (one spinning process per
// core). "caller" is how long the start call held the calling thread.
//
// Release build, 8 cores shared with other developers' builds (load average 7.4 before the
// run), 60 starts per row, ms from the start call:
//   load  start  first sample p50/p95  sound p50/p95  caller p50/p95
//   idle  today      33.4 / 36.1        33.4 / 36.1     3.24 / 9.57
//   idle  ready      13.5 / 16.1        13.5 / 16.1     0.02 / 0.17
//   busy  today      34.8 / 52.1        34.8 / 52.1     1.57 / 16.11
//   busy  ready      13.7 / 25.9        13.7 / 25.9     0.02 / 0.69
// On a machine already at load 20 from others' builds, plus the spinners, 10 starts per row
// gave p95s of 172 ms (today) and 157 ms (ready): the scheduler's delay of the server dominates.
//
// Against a running server, `--starts` and `--busy` also say where a start's time goes: until the
// engine thread has sent the start, and from there until the server answered it. A suspending
// sine source, every core busy, 30 starts per row (sanitizer build, load average 17-31 from other
// builds): first sample p95 27-77 ms; the engine thread sent the start by p95 20-55 ms, the server
// answered it 10-20 ms later. Most of a busy start is the wait for the engine thread's turn.
// Since the press sends the start and installs the tap itself (and the sound threads ask for short
// time slices), in one run against the commit before, alternating, same source, Release, bench
// and 6 spinners on cores 2-7 (SPINNERS, taskset), load average 30-36, 30 starts per row, ms:
//   before  first sample p50/p95  7.9 / 125.1   3.6 / 45.2   1.5 / 13.6
//   after                         1.3 /   8.8   2.0 / 17.1   1.5 / 40.9
//
// Run: build-rel/bench/MicStartBench [starts]   (default 60 starts per row)
// Idle wakeups and the start with every core busy, this tree against an earlier commit:
// bench/mic-side-by-side.sh BASE.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/AudioRecorder.h"
#include "platform/linux/LibSampleRateConverter.h"
#include "platform/linux/PulseAudioEngine.h"

using namespace wendril;
using Steady = std::chrono::steady_clock;

namespace {

bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, arguments);
  return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A private server: the null sink "bench_speaker" plays a sine, its monitor is remapped as the
// default source "bench_mic".
bool startServer() {
  return run("pulseaudio", {"-D", "--exit-idle-time=-1", "-n", "--load=module-native-protocol-unix",
                            "--load=module-null-sink sink_name=bench_speaker",
                            "--load=module-remap-source master=bench_speaker.monitor source_name=bench_mic",
                            "--load=module-sine sink=bench_speaker frequency=440"}) &&
         run("pactl", {"set-default-source", "bench_mic"});
}

// The cores this bench may run on (`taskset -c 2-7 MicStartBench …` keeps it and its spinners
// there), as a list.
QString allowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  QStringList cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cores << QString::number(cpu);
  }
  return cores.join(',');
}

// How many spinners the busy rows start: SPINNERS, else one per core this bench may run on.
long spinnerCount() {
  if (qEnvironmentVariableIsSet("SPINNERS")) return std::max(0, qEnvironmentVariableIntValue("SPINNERS"));
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
  return sysconf(_SC_NPROCESSORS_ONLN);
}

// Spinning processes on the bench's own cores (spinnerCount of them); they die with the bench.
std::vector<pid_t> busyEveryCore() {
  std::vector<pid_t> children;
  const long spinners = spinnerCount();
  for (long i = 0; i < spinners; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) children.push_back(pid);
  }
  return children;
}

void stopAll(std::vector<pid_t>& children) {
  for (const pid_t pid : children) kill(pid, SIGKILL);
  for (const pid_t pid : children) waitpid(pid, nullptr, 0);
  children.clear();
}

void idleFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
  return values[index];
}

struct Row {
  std::vector<double> firstSample, sound, caller;
  // Where a start's time goes: from the press until the start was done on the engine thread
  // (where the start is sent unless the press sent it itself: then within `caller`), and from
  // the start's sending until the server answered it.
  std::vector<double> engineStarted, serverAnswered;
  int missed = 0;
};

// The server's answer to the last start, in ms after it was sent, where the recorder says it.
template <typename Recorder>
std::optional<double> serverAnswerMs(Recorder& recorder) {
  if constexpr (requires { recorder.lastStartFacts(); }) {
    const auto facts = recorder.lastStartFacts();
    if (facts.serverAnswered) return facts.serverAnswerSeconds * 1000;
  }
  return std::nullopt;
}

// Starts and stops `recorder` `starts` times; `background` starts it off the calling thread.
// `gapMs` apart (plus a little), else 120-200 ms apart as a user pauses.
Row measure(AudioRecorder& recorder, bool background, int starts, int gapMs = 0) {
  Row row;
  std::mutex mutex;
  std::condition_variable arrived;
  Steady::time_point pressed, first, sound;
  bool haveFirst = false, haveSound = false;
  recorder.onConvertedAudioChunk = [&](const std::vector<float>& chunk) {
    const Steady::time_point now = Steady::now();
    double power = 0;
    for (const float s : chunk) power += double(s) * s;
    const bool loud = !chunk.empty() && std::sqrt(power / double(chunk.size())) > 0.01;
    std::lock_guard lock(mutex);
    if (!haveFirst) first = now, haveFirst = true;
    if (loud && !haveSound) sound = now, haveSound = true;
    arrived.notify_all();
  };
  const auto ms = [](Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (int i = 0; i < starts; ++i) {
    {
      std::lock_guard lock(mutex);
      haveFirst = haveSound = false;
    }
    pressed = Steady::now();
    std::optional<AudioRecorderError> error;
    if (background) {
      QFuture<std::optional<AudioRecorderError>> started = recorder.startInBackground();
      row.caller.push_back(ms(Steady::now() - pressed));
      started.waitForFinished();
      row.engineStarted.push_back(ms(Steady::now() - pressed));
      error = started.result();
    } else {
      error = recorder.start();
      row.caller.push_back(ms(Steady::now() - pressed));
    }
    if (error) {
      std::fprintf(stderr, "start failed: %s\n", qPrintable(error->localizedDescription()));
      ++row.missed;
      continue;
    }
    {
      std::unique_lock lock(mutex);
      if (!arrived.wait_for(lock, std::chrono::seconds(3), [&] { return haveSound; })) {
        ++row.missed;
      } else {
        row.firstSample.push_back(ms(first - pressed));
        row.sound.push_back(ms(sound - pressed));
      }
    }
    QCoro::waitFor(recorder.stop());
    if (const std::optional<double> answer = serverAnswerMs(recorder)) row.serverAnswered.push_back(*answer);
    // Between dictations, as a user pauses; the event loop runs meanwhile.
    idleFor(gapMs + 120 + (i % 5) * 20);
  }
  recorder.onConvertedAudioChunk = nullptr;
  return row;
}

void print(const char* load, const char* name, const Row& row) {
  std::printf("%-5s %-6s %4zu  %7.1f / %7.1f   %7.1f / %7.1f   %7.2f / %7.2f%s\n", load, name, row.sound.size(),
              percentile(row.firstSample, 0.5), percentile(row.firstSample, 0.95), percentile(row.sound, 0.5),
              percentile(row.sound, 0.95), percentile(row.caller, 0.5), percentile(row.caller, 0.95),
              row.missed ? qPrintable(QStringLiteral("  (%1 without sound)").arg(row.missed)) : "");
  std::fflush(stdout);
}

// Context switches of every thread of `pid` so far: each is the process waking or being woken.
long long wakeupsOf(pid_t pid) {
  long long total = 0;
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile status(tasks.filePath(task + QStringLiteral("/status")));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.contains("ctxt_switches:")) total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
  }
  return total;
}

pid_t serverPid() {
  QFile file(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return pid_t(file.readAll().trimmed().toLongLong());
}

// The server's wakeups per second over `seconds` while this process only waits.
double serverWakeupsPerSecond(int seconds) {
  const pid_t pid = serverPid();
  const long long before = wakeupsOf(pid);
  idleFor(seconds * 1000);
  return double(wakeupsOf(pid) - before) / seconds;
}

QString loadAverage() {
  QFile file("/proc/loadavg");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).section(' ', 0, 2);
}

}  // namespace

// Against a server bench/mic-side-by-side.sh started: `--idle SECONDS` prints the server's wakeups
// per second while a recorder that has recorded once waits between dictations ("none": no
// recorder at all); `--starts STARTS [GAP_MS]` prints press to first sample, and `--busy STARTS
// [GAP_MS]` the same with every core busy; GAP_MS of idle between starts lets a suspending source
// fall asleep before each.
int againstRunningServer(const QString& mode, int count, bool withRecorder, int gapMs) {
  const auto quiet = [](const QString&) {};
  if (mode == QLatin1String("--idle") && !withRecorder) {
    std::printf("%.1f\n", serverWakeupsPerSecond(count));
    return 0;
  }
  AudioRecorder recorder(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
  recorder.printLine = quiet;
  recorder.resetEngine();
  recorder.waitUntilIdle();
  measure(recorder, true, 2);
  if (mode == QLatin1String("--idle")) {
    idleFor(3000);  // past the stop's own traffic
    std::printf("%.1f\n", serverWakeupsPerSecond(count));
    return 0;
  }
  std::vector<pid_t> spinners;
  if (mode == QLatin1String("--busy")) spinners = busyEveryCore();
  idleFor(500 + gapMs);
  const Row row = measure(recorder, true, count, gapMs);
  stopAll(spinners);
  std::printf(
      "%.1f / %.1f  (start call returned %.2f / %.2f, done %.1f / %.1f; server answered %.1f / %.1f after the start "
      "was sent; %ld spinners, cores %s, load %s)%s\n",
      percentile(row.firstSample, 0.5), percentile(row.firstSample, 0.95), percentile(row.caller, 0.5),
      percentile(row.caller, 0.95), percentile(row.engineStarted, 0.5), percentile(row.engineStarted, 0.95),
      percentile(row.serverAnswered, 0.5), percentile(row.serverAnswered, 0.95),
      mode == QLatin1String("--busy") ? spinnerCount() : 0L, qPrintable(allowedCores()), qPrintable(loadAverage()),
      row.missed ? qPrintable(QStringLiteral("  (%1 without sound)").arg(row.missed)) : "");
  return 0;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 2 && argv[1][0] == '-') {
    const bool none = argc > 3 && QByteArray(argv[3]) == "none";
    return againstRunningServer(QString::fromLatin1(argv[1]), std::max(1, atoi(argv[2])), !none,
                                argc > 3 && !none ? std::max(0, atoi(argv[3])) : 0);
  }
  const int starts = argc > 1 ? std::max(1, atoi(argv[1])) : 60;

  QTemporaryDir runtime;
  if (!runtime.isValid()) return 1;
  QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  qputenv("HOME", runtime.path().toUtf8());
  qunsetenv("PULSE_SERVER");
  if (!startServer()) {
    std::fprintf(stderr, "the private PulseAudio server did not start\n");
    return 1;
  }

  {
    const auto quiet = [](const QString&) {};
    AudioRecorder today(
        [] {
          auto engine = std::make_unique<PulseAudioEngine>();
          engine->keepStreamBetweenRecordings = false;
          return std::unique_ptr<AudioEngine>(std::move(engine));
        },
        LibSampleRateConverter::factory());
    AudioRecorder ready(PulseAudioEngine::factory(), LibSampleRateConverter::factory());
    today.printLine = quiet;
    ready.printLine = quiet;
    // As at the app's start-up.
    today.resetEngine();
    ready.resetEngine();
    ready.waitUntilIdle();
    // One of each first, so the connections are up as after the app's first dictation.
    measure(today, false, 2);
    measure(ready, true, 2);

    std::printf("load average %s, %d starts per row, times in ms from the start call\n", qPrintable(loadAverage()),
                starts);
    std::printf("load  start  runs  first sample p50/p95  sound p50/p95       caller p50/p95\n");
    for (const bool busy : {false, true}) {
      std::vector<pid_t> spinners;
      if (busy) {
        spinners = busyEveryCore();
        idleFor(500);  // let the scheduler see them
      }
      const char* load = busy ? "busy" : "idle";
      print(load, "today", measure(today, false, starts));
      print(load, "ready", measure(ready, true, starts));
      if (busy) std::printf("load average after the busy rows: %s\n", qPrintable(loadAverage()));
      stopAll(spinners);
    }
  }
  run("pulseaudio", {"-k"});
  return 0;
}
