// The first start's settings read with a usage-statistics value of a million time stamps (a
// settings file of about 35 MB): QSettings parsing the file as it is, against capping the value
// ahead and then parsing. Each run reads a fresh copy, so that neither QSettings' own cache
// nor an earlier capping helps it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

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

// The settings of the app's own at the top of a file that grew past the read bound: 70 MB of
// another program's short lines, or a runaway file of 64 GiB (sparse). The start caps with the
// app's own keys, then reads; the goal for the runaway file is well under 3 s.
QString grownFile(qint64 size, bool sparse) {
  static int n = 0;
  const QString path = folder().filePath(QStringLiteral("grown%1.ini").arg(++n));
  {
    IniSettingsStore settings(path);
    settings.setValue(settingsKeys::onboardingCompleted, true);
    settings.setValue(settingsKeys::speechModel, QStringLiteral("openai_whisper-base"));
  }
  QFile file(path);
  file.open(QIODevice::Append);
  if (sparse) {
    file.resize(size);
    return path;
  }
  QByteArray lines;
  for (int i = 0; lines.size() < (1 << 20); ++i) lines += "otherTool.k" + QByteArray::number(i) + "=value\n";
  while (file.size() < size) file.write(lines);
  return path;
}

void startWithGrownFile(benchmark::State& state, qint64 size, bool sparse) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = grownFile(size, sparse);
    state.ResumeTiming();
    OversizedSettingsCap::apply(
        path, {{UsageStatsStore::storageKey, UsageStatsStore::maxCappedLineBytes, &UsageStatsStore::capStoredValue}}, 0,
        settingsKeys::isKnown);
    readSettings(path);
    state.PauseTiming();
    for (const QString& name : QDir(folder().path()).entryList({QStringLiteral("grown*")})) {
      QFile::remove(folder().filePath(name));
    }
    state.ResumeTiming();
  }
}

void BM_StartWith70MBOfOtherKeys(benchmark::State& state) { startWithGrownFile(state, 70'000'000, false); }
void BM_StartWithRunawayFile(benchmark::State& state) { startWithGrownFile(state, qint64(64) << 30, true); }

BENCHMARK(BM_StartWith70MBOfOtherKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartWithRunawayFile)->Unit(benchmark::kMillisecond)->Iterations(3);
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
