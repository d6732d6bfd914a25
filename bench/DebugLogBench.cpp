// What one debug-log line costs the thread that logs it (the main thread) when the log is full
// at its cap of 250 entries and mirrored to a file on disk. The file's own write is not counted
// unless it runs on the calling thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/DebugLogStore.h"

using namespace wendril;

namespace {

void BM_DebugLogLineAtCap(benchmark::State& state) {
  // Beside the build, not in memory: the disk is what the app writes to.
  QTemporaryDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/debug-log-bench-XXXXXX"));
  DebugLogStore store(250, dir.filePath(QStringLiteral("debug-log.json")));
  for (int i = 0; i < 250; ++i) {
    store.log(DebugLogCategory::performance,
              QStringLiteral("Dictation %1 finished: transcription 412 ms, cleanup 0 ms, paste 31 ms.").arg(i));
  }
  QCoreApplication::processEvents();
  int line = 0;
  for (auto _ : state) {
    store.log(DebugLogCategory::hotkey, QStringLiteral("Recording stopped. Starting transcription. %1").arg(++line));
  }
  state.counters["entries"] = static_cast<double>(store.entries().size());
}
BENCHMARK(BM_DebugLogLineAtCap)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
