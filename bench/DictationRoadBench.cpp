// The coordinator's own overhead on the dictation road: the wall time from the stop chord to
// the paste call, with doubles that answer at once (recorder over a fake engine, transcription
// and cleanup that return immediately, a paste target that takes the text). One second of audio
// is recorded per dictation. The trace's summary, the debug log and the pill all run as in the
// application, the debug log full and on disk; only the engines are instant.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <optional>
#include <thread>

#include "BenchQuiet.h"
#include "BenchWait.h"
#include "app/CoordinatorRig.h"
#include "app/RecordingOverlayController.h"

using namespace wendril;

namespace {

using SteadyClock = std::chrono::steady_clock;

using bench::spinUntil;

void speak(test::CoordinatorRig& rig, std::size_t samples) {
  AudioPCMBuffer buffer;
  buffer.format = rig.engines.inputFormat;
  buffer.frameLength = static_cast<uint32_t>(samples);
  buffer.floatData.assign(samples, 0.25f);
  rig.engines.current()->deliver(buffer);
}

// Argument 0: cleanup off; 1: cleanup on, its model ready, the pass answering at once.
void BM_StopChordToPasteCall(benchmark::State& bench) {
  test::CoordinatorRig rig;
  rig.quietInstantRecorder();
  rig.pasteTargetAccepts = true;
  AppState& state = rig.make();
  // The log as a user's is after a while: full to its cap, in a file on disk.
  for (int i = 0; i < rig.debugLog.maxEntries(); ++i) {
    rig.debugLog.log(DebugLogCategory::performance, QStringLiteral("An earlier dictation's summary, line %1.").arg(i));
  }
  state.scheduleOnMainQueue = [](double, std::function<void()>) {};
  state.setSpeechModel(QStringLiteral("openai_whisper-tiny.en"));
  state.setTranscriptionLabEnabled(false);
  state.transcribeAudioBufferOverride = [](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("hello world");
  };
  const bool cleanup = bench.range(0) == 1;
  state.setCleanupEnabled(cleanup);
  if (cleanup) {
    state.cleanupPass->isCleanupModelReady = [] { return true; };
    state.cleanupPass->cleanedTranscriptionResultOverride =
        [](QString raw, std::optional<QString>) -> QCoro::Task<CleanupPassResult> {
      co_return CleanupPassResult{raw + QStringLiteral("."), QStringLiteral("prompt"), true, false};
    };
    state.schedulePromptPrefill = [](const QString&, LocalCleanupModelKind) {};
  }
  state.setStatus(AppStatus::ready);

  // Wrapped after the coordinator has installed its own callback, which still runs.
  std::optional<SteadyClock::time_point> pasteCalledAt;
  auto coordinatorPasteStart = rig.textPaster.onPasteStart;
  rig.textPaster.onPasteStart = [&](auto pasteId) {
    pasteCalledAt = SteadyClock::now();
    if (coordinatorPasteStart) coordinatorPasteStart(pasteId);
  };

  for (auto _ : bench) {
    state.handleDictationChordStart(ChordAction::pushToTalk);
    if (!spinUntil([&] { return state.status() == AppStatus::recording; }, 10000)) {
      bench.SkipWithError("the recording never started");
      break;
    }
    for (int block = 0; block < 50; ++block) speak(rig, 320);

    pasteCalledAt.reset();
    const SteadyClock::time_point stopAt = SteadyClock::now();
    state.handleDictationChordStop(ChordAction::pushToTalk);
    if (!spinUntil([&] { return pasteCalledAt.has_value(); }, 10000)) {
      bench.SkipWithError("the paste was never called");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(*pasteCalledAt - stopAt).count());

    // The keystroke, the clipboard's restore and the trace's end, outside the measurement.
    spinUntil([&] { return state.status() == AppStatus::ready && !state.isTranscribing; }, 10000);
    rig.scheduler.runAll();
    spinUntil([&] { return !state.activePerformanceTrace.has_value(); }, 10000);
  }
  bench.counters["keystrokes"] = rig.keystrokes;
}
BENCHMARK(BM_StopChordToPasteCall)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
