// What the settings writes of start-up cost the main thread: the dozen keys the app writes back
// when it starts, into an INI file on disk that already holds a user's settings. Argument 0: as
// the store does it, one write of the file for the whole change set (on the next turn of the
// event loop); 1: a write of the file after every key, for comparison.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/SettingsStore.h"

using namespace wendril;

namespace {

const QStringList startUpKeys = {
    "selectedCleanupModelKind",      "cleanupBackend",
    "frontmostWindowContextEnabled", "postPasteLearningEnabled",
    "ignoreOtherSpeakers",           "playSounds",
    "chordBinding.pushToTalk",       "chordBinding.toggleToTalk",
    "chordBinding.fennowChat",       "chordBinding.copyHistory",
    "hasSetLaunchAtLogin",
};

void BM_StartUpSettingsWrites(benchmark::State& state) {
  const bool everyKey = state.range(0) == 1;
  QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/settings-bench-XXXXXX"));
  const QString path = dir.filePath(QStringLiteral("Wendril.conf"));
  {
    IniSettingsStore seed(path);
    for (int i = 0; i < 200; ++i)
      seed.setValue(QStringLiteral("vocabulary/word%1").arg(i), QStringLiteral("w%1").arg(i));
  }
  IniSettingsStore store(path);
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (const QString& key : startUpKeys) {
      store.setValue(key, QStringLiteral("value %1").arg(round));
      if (everyKey) store.flush();
    }
    QCoreApplication::processEvents();
  }
  state.counters["keys"] = startUpKeys.size();
}
BENCHMARK(BM_StartUpSettingsWrites)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
