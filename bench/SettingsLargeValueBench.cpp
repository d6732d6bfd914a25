// What a settings file holding one big value costs the start and the session.
//
// At start-up: the oversized usage statistics are capped, the store is opened, the keys start-up
// reads are read, the keys start-up writes back are written and the event loop turns once (when
// the store hands its changes on), as the app does before its tray shows. Each start runs in a
// fresh process of its own, as the app's does, so its memory is what that start leaves behind:
// "rss_mb" is the process's resident memory once started (the store still open), "peak_mb" its
// high-water mark; "x_none" the start's time over that of a start without a big value, measured in
// the same run. Argument 0: no big value; 1: 100 MB under a key start-up never reads; 2: 100 MB
// under a correction draft, which start-up reads; 3: 20 MB under that draft (past what a setting
// may hold, within what a settings file is read up to: read, dropped, kept aside). Besides the wall
// time, "main_cpu_ms" is the main thread's own processor time, which a loaded machine does not
// inflate.
//
// The first dictation and the quit: the coordinator over the test doubles (engines that answer
// at once, cleanup off, as most users have it) on a store whose file holds the 100 MB value as
// the cleanup prompt (argument 1) or no big value (0). The time is release -> paste call of the
// first dictation after start; "quit_ms" is the coordinator's and the store's end, the store's
// last write included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "BenchQuiet.h"
#include "BenchWait.h"
#include "app/CoordinatorRig.h"
#include "app/SettingsKeys.h"
#include "app/UsageStatsStore.h"
#include "core/OversizedSettingsCap.h"
#include "core/SettingsStore.h"

using namespace wendril;

namespace {

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

const QStringList startUpReads = {"hasCompletedOnboarding",
                                  "onboardingCompleted",
                                  "speechModel",
                                  "preferredLanguage",
                                  "cleanupEnabled",
                                  "cleanupPrompt",
                                  "selectedCleanupModelKind",
                                  "cleanupBackend",
                                  "frontmostWindowContextEnabled",
                                  "postPasteLearningEnabled",
                                  "ignoreOtherSpeakers",
                                  "playSounds",
                                  "selectedInputDeviceUID",
                                  "preferredTranscriptionsDraft",
                                  "commonlyMisheardDraft",
                                  "usageStats.events.v1",
                                  "chordBinding.pushToTalk",
                                  "chordBinding.toggleToTalk",
                                  "chordBinding.fennowChat",
                                  "chordBinding.copyHistory",
                                  "transcriptionLabEnabled",
                                  "fennowChatEnabled",
                                  "hasSetLaunchAtLogin"};

const QStringList startUpWrites = {"cleanupBackend", "frontmostWindowContextEnabled", "postPasteLearningEnabled",
                                   "ignoreOtherSpeakers", "playSounds"};

// About `bytes` of correction lines, as a user who pasted a word list a few thousand times might hold.
QString bigText(qsizetype bytes = 100'000'000) {
  const QString line = QStringLiteral("Kubernetes, kubernetes -> Kubernetes; Wendril = wendril\n");
  QString text;
  text.reserve(bytes / line.size() * line.size() + line.size());
  while (text.size() < bytes) text += line;
  return text;
}

double mainThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Where the settings file holds its 100 MB value, if anywhere; or a 20 MB one.
enum class BigValue { none, unreadKey, draft, cleanupPrompt, droppedDraft };

const QString& pristineFile(BigValue where) {
  static QString paths[5];
  QString& path = paths[int(where)];
  if (path.isEmpty()) {
    path = folder().filePath(QStringLiteral("pristine%1.ini").arg(int(where)));
    IniSettingsStore settings(path);
    settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
    settings.setValue(QStringLiteral("onboardingCompleted"), true);
    settings.setValue(QStringLiteral("cleanupPrompt"), QStringLiteral("Rewrite the transcript, fix punctuation."));
    for (int i = 0; i < 20; ++i)
      settings.setValue(QStringLiteral("vocabulary/word%1").arg(i), QStringLiteral("w%1").arg(i));
    switch (where) {
      case BigValue::none:
        break;
      case BigValue::unreadKey:
        settings.setValue(QStringLiteral("archive/notes"), bigText());
        break;
      case BigValue::draft:
        settings.setValue(QStringLiteral("commonlyMisheardDraft"), bigText());
        break;
      case BigValue::cleanupPrompt:
        settings.setValue(QStringLiteral("cleanupPrompt"), bigText());
        break;
      case BigValue::droppedDraft:
        settings.setValue(QStringLiteral("commonlyMisheardDraft"), bigText(20'000'000));
        break;
    }
  }
  return path;
}

QString freshCopy(BigValue where) {
  static int run = 0;
  const QString path = folder().filePath(QStringLiteral("run%1.ini").arg(++run));
  QFile::copy(pristineFile(where), path);
  return path;
}

// The process's resident memory now and at its highest, in kB.
std::pair<qint64, qint64> residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return {0, 0};
  qint64 now = 0;
  qint64 peak = 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 2) continue;
    if (fields[0] == "VmRSS:") now = fields[1].toLongLong();
    if (fields[0] == "VmHWM:") peak = fields[1].toLongLong();
  }
  return {now, peak};
}

// One start over the settings file at `path`, in this process: prints "<wall ms> <main cpu ms>
// <rss kB> <peak kB>".
int startOnce(const QString& path) {
  const auto begin = std::chrono::steady_clock::now();
  const double cpuStart = mainThreadCpuMs();
  OversizedSettingsCap::apply(
      path, {{UsageStatsStore::storageKey, UsageStatsStore::maxCappedLineBytes, &UsageStatsStore::capStoredValue}});
  IniSettingsStore store(path, false, settingsKeys::isKnown);
  for (const QString& key : startUpReads) benchmark::DoNotOptimize(store.value(key));
  for (const QString& key : startUpWrites) store.setValue(key, true);
  QCoreApplication::processEvents();
  const double cpuMs = mainThreadCpuMs() - cpuStart;
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  const auto [rss, peak] = residentKb();
  std::printf("%f %f %lld %lld\n", wallMs, cpuMs, qlonglong(rss), qlonglong(peak));
  std::fflush(stdout);
  return 0;
}

// Means of the start without a big value, for the others' ratio.
double noneWallMs = 0;

void BM_StartUpWithBigSettingsValue(benchmark::State& state) {
  static const BigValue byArgument[] = {BigValue::none, BigValue::unreadKey, BigValue::draft, BigValue::droppedDraft};
  const BigValue where = byArgument[state.range(0)];
  pristineFile(where);
  double wallMs = 0;
  double cpuMs = 0;
  double rssKb = 0;
  double peakKb = 0;
  for (auto _ : state) {
    const QString path = freshCopy(where);
    QProcess start;
    start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    start.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start-once"), path});
    if (!start.waitForFinished(120000) || start.exitCode() != 0) return state.SkipWithError("the start failed");
    const QList<QByteArray> figures = start.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 4) return state.SkipWithError("the start gave no figures");
    state.SetIterationTime(figures[0].toDouble() / 1000);
    wallMs += figures[0].toDouble();
    cpuMs += figures[1].toDouble();
    rssKb += figures[2].toDouble();
    peakKb += figures[3].toDouble();
    QFile::remove(path);
    for (const QString& aside : QDir(folder().path()).entryList({QStringLiteral("run*.damaged-*")})) {
      QFile::remove(folder().filePath(aside));
    }
  }
  const double n = double(state.iterations());
  if (where == BigValue::none) noneWallMs = wallMs / n;
  state.counters["main_cpu_ms"] = benchmark::Counter(cpuMs / n);
  state.counters["rss_mb"] = benchmark::Counter(rssKb / n / 1024);
  state.counters["peak_mb"] = benchmark::Counter(peakKb / n / 1024);
  if (noneWallMs > 0) state.counters["x_none"] = benchmark::Counter(wallMs / n / noneWallMs);
}
BENCHMARK(BM_StartUpWithBigSettingsValue)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

using SteadyClock = std::chrono::steady_clock;

using bench::spinUntil;

void BM_FirstDictationAndQuitWithBigSettingsValue(benchmark::State& bench) {
  const BigValue where = bench.range(0) == 1 ? BigValue::cleanupPrompt : BigValue::none;
  pristineFile(where);
  double quitMs = 0;
  for (auto _ : bench) {
    const QString path = freshCopy(where);
    auto store = std::make_unique<IniSettingsStore>(path);
    auto rig = std::make_unique<test::CoordinatorRig>(store.get());
    rig->quietInstantRecorder();
    rig->pasteTargetAccepts = true;
    AppState& state = rig->make();
    state.scheduleOnMainQueue = [](double, std::function<void()>) {};
    state.setSpeechModel(QStringLiteral("openai_whisper-tiny.en"));
    state.setTranscriptionLabEnabled(false);
    state.setCleanupEnabled(false);
    state.transcribeAudioBufferOverride = [](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
      co_return QStringLiteral("hello world");
    };
    state.setStatus(AppStatus::ready);
    std::optional<SteadyClock::time_point> pasteCalledAt;
    auto coordinatorPasteStart = rig->textPaster.onPasteStart;
    rig->textPaster.onPasteStart = [&](auto pasteId) {
      pasteCalledAt = SteadyClock::now();
      if (coordinatorPasteStart) coordinatorPasteStart(pasteId);
    };

    state.handleDictationChordStart(ChordAction::pushToTalk);
    if (!spinUntil([&] { return state.status() == AppStatus::recording; }, 120000)) {
      return bench.SkipWithError("the recording never started");
    }
    AudioPCMBuffer buffer;
    buffer.format = rig->engines.inputFormat;
    buffer.frameLength = 320;
    buffer.floatData.assign(320, 0.25f);
    for (int block = 0; block < 50; ++block) rig->engines.current()->deliver(buffer);
    const SteadyClock::time_point releasedAt = SteadyClock::now();
    state.handleDictationChordStop(ChordAction::pushToTalk);
    if (!spinUntil([&] { return pasteCalledAt.has_value(); }, 120000)) return bench.SkipWithError("the paste was never called");
    bench.SetIterationTime(std::chrono::duration<double>(*pasteCalledAt - releasedAt).count());
    spinUntil([&] { return state.status() == AppStatus::ready && !state.isTranscribing; }, 120000);
    rig->scheduler.runAll();

    const SteadyClock::time_point quitAt = SteadyClock::now();
    rig.reset();
    store.reset();
    quitMs += std::chrono::duration<double, std::milli>(SteadyClock::now() - quitAt).count();
    QFile::remove(path);
  }
  bench.counters["quit_ms"] = benchmark::Counter(quitMs / double(bench.iterations()));
}
BENCHMARK(BM_FirstDictationAndQuitWithBigSettingsValue)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && QByteArray(argv[1]) == "--start-once") {
    QCoreApplication app(argc, argv);
    return startOnce(QString::fromLocal8Bit(argv[2]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::silencePlatformNoise();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
