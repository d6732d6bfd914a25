// What a settings file holding one 100 MB value costs the main thread.
//
// At start-up: the store is opened, the keys start-up reads are read, the keys start-up writes
// back are written and the event loop turns once (when the store hands its changes on).
// Argument 0: the big value sits under a key start-up never reads; 1: under a correction draft,
// which start-up reads. The quit (the store's last write) is left out of the time. Besides the
// wall time, "main_cpu_ms" is the main thread's own processor time, which a loaded machine does
// not inflate.
//
// The first dictation and the quit: the coordinator over the test doubles (engines that answer
// at once, cleanup off, as most users have it) on a store whose file holds the 100 MB value as
// the cleanup prompt (argument 1) or no big value (0). The time is release -> paste call of the
// first dictation after start; "quit_ms" is the coordinator's and the store's end, the store's
// last write included.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <ctime>
#include <optional>

#include "BenchQuiet.h"
#include "app/CoordinatorRig.h"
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

// About 100 MB of correction lines, as a user who pasted a word list a few thousand times might hold.
QString bigText() {
  const QString line = QStringLiteral("Kubernetes, kubernetes -> Kubernetes; Wendril = wendril\n");
  QString text;
  text.reserve(100'000'000 / line.size() * line.size() + line.size());
  while (text.size() < 100'000'000) text += line;
  return text;
}

double mainThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Where the settings file holds its 100 MB value, if anywhere.
enum class BigValue { none, unreadKey, draft, cleanupPrompt };

const QString& pristineFile(BigValue where) {
  static QString paths[4];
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

void BM_StartUpWithBigSettingsValue(benchmark::State& state) {
  const BigValue where = state.range(0) == 1 ? BigValue::draft : BigValue::unreadKey;
  double cpuMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = freshCopy(where);
    std::optional<IniSettingsStore> store;
    state.ResumeTiming();
    const double cpuStart = mainThreadCpuMs();

    store.emplace(path);
    for (const QString& key : startUpReads) benchmark::DoNotOptimize(store->value(key));
    for (const QString& key : startUpWrites) store->setValue(key, true);
    QCoreApplication::processEvents();

    cpuMs += mainThreadCpuMs() - cpuStart;
    state.PauseTiming();
    store.reset();
    QFile::remove(path);
    state.ResumeTiming();
  }
  state.counters["main_cpu_ms"] = benchmark::Counter(cpuMs / double(state.iterations()));
}
BENCHMARK(BM_StartUpWithBigSettingsValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

using SteadyClock = std::chrono::steady_clock;

bool spinUntil(const std::function<bool()>& done, int deadlineMs = 120000) {
  QDeadlineTimer deadline(deadlineMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  return true;
}

void BM_FirstDictationAndQuitWithBigSettingsValue(benchmark::State& bench) {
  const BigValue where = bench.range(0) == 1 ? BigValue::cleanupPrompt : BigValue::none;
  pristineFile(where);
  double quitMs = 0;
  for (auto _ : bench) {
    const QString path = freshCopy(where);
    auto store = std::make_unique<IniSettingsStore>(path);
    auto rig = std::make_unique<test::CoordinatorRig>(store.get());
    rig->engines.inputFormat = AudioFormat{16000, 1, AudioCommonFormat::float32, true};
    rig->audioRecorder.sleep = [](std::chrono::nanoseconds) -> QCoro::Task<> { co_return; };
    rig->audioRecorder.printLine = [](const QString&) {};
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
    if (!spinUntil([&] { return state.status() == AppStatus::recording; })) {
      return bench.SkipWithError("the recording never started");
    }
    AudioPCMBuffer buffer;
    buffer.format = rig->engines.inputFormat;
    buffer.frameLength = 320;
    buffer.floatData.assign(320, 0.25f);
    for (int block = 0; block < 50; ++block) rig->engines.current()->deliver(buffer);
    const SteadyClock::time_point releasedAt = SteadyClock::now();
    state.handleDictationChordStop(ChordAction::pushToTalk);
    if (!spinUntil([&] { return pasteCalledAt.has_value(); })) return bench.SkipWithError("the paste was never called");
    bench.SetIterationTime(std::chrono::duration<double>(*pasteCalledAt - releasedAt).count());
    spinUntil([&] { return state.status() == AppStatus::ready && !state.isTranscribing; });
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
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::silencePlatformNoise();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
