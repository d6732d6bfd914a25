// The first start's settings read with a usage-statistics value of a million time stamps (a
// settings file of about 35 MB): QSettings parsing the file as it is, against capping the value
// ahead and then parsing. Each run reads a fresh copy, so that neither QSettings' own cache
// nor an earlier capping helps it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "app/UsageStatsStore.h"
#include "core/OversizedSettingsCap.h"
#include "core/SettingsStore.h"

using namespace wendril;

namespace {

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

// A settings file as a year of heavy use with an unbounded store would have left it.
const QString& pristineFile() {
  static const QString path = [] {
    const QString file = folder().filePath(QStringLiteral("pristine.ini"));
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(QStringLiteral("speechModel"), QStringLiteral("openai_whisper-base"));
    settings.setValue(QStringLiteral("hasCompletedOnboarding"), true);
    QVariantList stamps;
    stamps.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) stamps.append(1.7e9 + i * 31.7);
    settings.setValue(UsageStatsStore::storageKey, QVariantMap{{QStringLiteral("dictation"), stamps}});
    settings.sync();
    return file;
  }();
  return path;
}

QString freshCopy() {
  static int n = 0;
  const QString copy = folder().filePath(QStringLiteral("run%1.ini").arg(++n));
  QFile::copy(pristineFile(), copy);
  return copy;
}

// What start-up reads of the settings before the tray shows: the store and the usage statistics.
void readSettings(const QString& path) {
  IniSettingsStore settings(path);
  benchmark::DoNotOptimize(settings.stringValue(QStringLiteral("speechModel")));
  UsageStatsStore usage(settings);
  benchmark::DoNotOptimize(usage.events().size());
}

void BM_FirstStartSettingsAsTheyAre(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = freshCopy();
    state.ResumeTiming();
    readSettings(path);
    state.PauseTiming();
    QFile::remove(path);
    state.ResumeTiming();
  }
}

void BM_FirstStartSettingsCappedAhead(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = freshCopy();
    state.ResumeTiming();
    OversizedSettingsCap::apply(
        path, {{UsageStatsStore::storageKey, UsageStatsStore::maxCappedLineBytes, &UsageStatsStore::capStoredValue}});
    readSettings(path);
    state.PauseTiming();
    QFile::remove(path);
    state.ResumeTiming();
  }
}

// The check every later start makes of a settings file of normal size.
void BM_LaterStartCheck(benchmark::State& state) {
  const QString path = freshCopy();
  OversizedSettingsCap::apply(
      path, {{UsageStatsStore::storageKey, UsageStatsStore::maxCappedLineBytes, &UsageStatsStore::capStoredValue}});
  for (auto _ : state) {
    benchmark::DoNotOptimize(OversizedSettingsCap::apply(
        path, {{UsageStatsStore::storageKey, UsageStatsStore::maxCappedLineBytes, &UsageStatsStore::capStoredValue}}));
  }
}

BENCHMARK(BM_FirstStartSettingsAsTheyAre)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstStartSettingsCappedAhead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LaterStartCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
