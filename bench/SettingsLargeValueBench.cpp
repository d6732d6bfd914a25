// What a settings file holding one 100 MB value costs the main thread at start-up: the store is
// opened, the keys start-up reads are read, the keys start-up writes back are written and the
// event loop turns once (when the store hands its changes on). Argument 0: the big value sits
// under a key start-up never reads; 1: under a correction draft, which start-up reads. The quit
// (the store's last write) is left out of the time. Besides the wall time, "main_cpu_ms" is the
// main thread's own processor time, which a loaded machine does not inflate.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <optional>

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

const QString& pristineFile(bool draft) {
  static QString paths[2];
  QString& path = paths[draft ? 1 : 0];
  if (path.isEmpty()) {
    path = folder().filePath(draft ? QStringLiteral("draft.ini") : QStringLiteral("unread.ini"));
    QSettingsStore settings(path);
    settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
    settings.setValue(QStringLiteral("onboardingCompleted"), true);
    settings.setValue(QStringLiteral("cleanupPrompt"), QStringLiteral("Rewrite the transcript, fix punctuation."));
    for (int i = 0; i < 20; ++i)
      settings.setValue(QStringLiteral("vocabulary/word%1").arg(i), QStringLiteral("w%1").arg(i));
    settings.setValue(draft ? QStringLiteral("commonlyMisheardDraft") : QStringLiteral("archive/notes"), bigText());
  }
  return path;
}

void BM_StartUpWithBigSettingsValue(benchmark::State& state) {
  const bool draft = state.range(0) == 1;
  const QString pristine = pristineFile(draft);
  int run = 0;
  double cpuMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = folder().filePath(QStringLiteral("run%1.ini").arg(++run));
    QFile::copy(pristine, path);
    std::optional<QSettingsStore> store;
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
