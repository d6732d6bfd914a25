// Start-up with a secret service that never answers, or whose unlock prompt never completes,
// against no secret service at all (a store that answers at once): the wall time from making
// the coordinator to its "ready", with the real keychain on a session bus of the benchmark's
// own. Goal: the same time whatever the secret service does. Then the main thread's time inside
// secret-store calls per dictation (goal: zero), and what one keychain call costs the thread
// that makes it. The user's chat key is still in the settings file, so each start also moves
// it. QtKeychain runs one job at a time for the whole process, so the secret service is chosen
// once per run: --secret-service=none (the default), silent or prompting.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <cstdio>
#include <memory>

#include "BenchQuiet.h"
#include "BenchWait.h"
#include "app/CoordinatorRig.h"
#include "app/CredentialCache.h"
#include "app/PermissionChecker.h"
#include "app/SettingsKeys.h"
#include "core/MainThread.h"
#include "platform/linux/KeychainSecretStore.h"
#include "support/TestMprisPlayer.h"
#include "support/TestSecretService.h"

using namespace wendril;

namespace {

using SteadyClock = std::chrono::steady_clock;

using bench::spinUntil;

// Counts the calls and the main thread's time inside them.
class TimedSecretStore final : public SecretStore {
 public:
  explicit TimedSecretStore(SecretStore& inner) : inner(inner) {}
  QFuture<Answer> read(const QString& name) override {
    return timed([&] { return inner.read(name); });
  }
  QFuture<Answer> readWithoutPrompt(const QString& name) override {
    return timed([&] { return inner.readWithoutPrompt(name); });
  }
  QFuture<Answer> write(const QString& name, const QString& secret) override {
    return timed([&] { return inner.write(name, secret); });
  }
  QFuture<Answer> writeWithoutPrompt(const QString& name, const QString& secret) override {
    return timed([&] { return inner.writeWithoutPrompt(name, secret); });
  }
  QFuture<Answer> remove(const QString& name) override {
    return timed([&] { return inner.remove(name); });
  }

  int calls = 0;
  std::chrono::nanoseconds mainThreadTime{0};

 private:
  QFuture<Answer> timed(const std::function<QFuture<Answer>()>& call) {
    const SteadyClock::time_point start = SteadyClock::now();
    QFuture<Answer> answer = call();
    if (isMainThread()) mainThreadTime += SteadyClock::now() - start;
    ++calls;
    return answer;
  }
  SecretStore& inner;
};

// The run's secret service, and the store the app uses with it; made once per process.
struct SecretSide {
  static SecretSide& current() {
    if (!instance) instance.reset(new SecretSide);
    return *instance;
  }
  // Ends the secret service while the application still runs.
  static void end() { instance.reset(); }
  bool ready() const { return !service || service->isRunning(); }
  SecretStore& store() { return keychain ? static_cast<SecretStore&>(*keychain) : inMemory; }

  static inline QString kind = QStringLiteral("none");
  std::unique_ptr<test::TestSecretService> service;
  std::unique_ptr<KeychainSecretStore> keychain;
  InMemorySecretStore inMemory;

 private:
  static inline std::unique_ptr<SecretSide> instance;
  SecretSide() {
    if (kind == QStringLiteral("none")) return;
    service = std::make_unique<test::TestSecretService>(kind == QStringLiteral("silent")
                                                            ? test::TestSecretService::Kind::silent
                                                            : test::TestSecretService::Kind::prompting);
    keychain = std::make_unique<KeychainSecretStore>(QStringLiteral("Wendril benchmark"));
  }
};

void grantPermissions() {
  PermissionChecks& checks = PermissionChecker::current();
  checks.microphoneStatus = [] { return MicrophoneAuthorization::granted; };
  checks.isAccessibilityTrusted = [] { return true; };
}

void BM_StartUpToReady(benchmark::State& bench) {
  SecretSide& secrets = SecretSide::current();
  if (!secrets.ready()) return bench.SkipWithError("the secret service did not start");
  grantPermissions();
  TimedSecretStore timed(secrets.store());
  for (auto _ : bench) {
    test::CoordinatorRig rig;
    rig.settings.setValue(settingsKeys::fennowChatApiKey, QStringLiteral("chat-key"));
    const SteadyClock::time_point start = SteadyClock::now();
    auto state = std::make_unique<AppState>(rig.settings, timed, rig.debugLog, rig.services());
    auto startUp = state->initialize();
    if (!spinUntil([&] { return !state->isInitializing && state->status() == AppStatus::ready; }, 20000)) {
      bench.SkipWithError("start-up never became ready");
      break;
    }
    bench.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - start).count());
    state->shutdown();
  }
  bench.counters["secretCalls"] = benchmark::Counter(timed.calls, benchmark::Counter::kAvgIterations);
  bench.counters["mainThreadUsInSecretCalls"] = benchmark::Counter(
      std::chrono::duration<double, std::micro>(timed.mainThreadTime).count(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartUpToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// One keychain call as the main thread sees it: handing the job to the keychain thread.
void BM_KeychainCallOnTheMainThread(benchmark::State& bench) {
  SecretSide& secrets = SecretSide::current();
  if (!secrets.ready()) return bench.SkipWithError("the secret service did not start");
  SecretStore& store = secrets.store();
  for (auto _ : bench) benchmark::DoNotOptimize(store.read(QStringLiteral("trelloToken")));
}
BENCHMARK(BM_KeychainCallOnTheMainThread)->Unit(benchmark::kMicrosecond);

void speak(test::CoordinatorRig& rig, std::size_t samples) {
  AudioPCMBuffer buffer;
  buffer.format = rig.engines.inputFormat;
  buffer.frameLength = static_cast<uint32_t>(samples);
  buffer.floatData.assign(samples, 0.25f);
  rig.engines.current()->deliver(buffer);
}

void BM_SecretServiceTimePerDictation(benchmark::State& bench) {
  SecretSide& secrets = SecretSide::current();
  if (!secrets.ready()) return bench.SkipWithError("the secret service did not start");
  grantPermissions();
  TimedSecretStore timed(secrets.store());
  test::CoordinatorRig rig;
  rig.quietInstantRecorder();
  rig.pasteTargetAccepts = true;
  rig.settings.setValue(settingsKeys::fennowChatApiKey, QStringLiteral("chat-key"));
  AppState state(rig.settings, timed, rig.debugLog, rig.services());
  state.scheduleOnMainQueue = [](double, std::function<void()>) {};
  state.setCleanupEnabled(false);
  state.transcribeAudioBufferOverride = [](std::vector<float>) -> QCoro::Task<std::optional<QString>> {
    co_return QStringLiteral("hello world");
  };
  state.setStatus(AppStatus::ready);
  // What start-up asks for is asked before the dictations.
  state.isTrelloConfigured();
  const int callsBefore = timed.calls;
  const std::chrono::nanoseconds timeBefore = timed.mainThreadTime;
  int dictations = 0;
  for (auto _ : bench) {
    state.handleDictationChordStart(ChordAction::pushToTalk);
    if (!spinUntil([&] { return state.status() == AppStatus::recording; }, 20000)) {
      bench.SkipWithError("the recording never started");
      break;
    }
    for (int block = 0; block < 20; ++block) speak(rig, 320);
    state.handleDictationChordStop(ChordAction::pushToTalk);
    if (!spinUntil([&] { return state.status() == AppStatus::ready && !state.isTranscribing; }, 20000)) {
      bench.SkipWithError("the dictation never ended");
      break;
    }
    rig.scheduler.runAll();
    ++dictations;
  }
  const double count = std::max(dictations, 1);
  bench.counters["secretCallsPerDictation"] = (timed.calls - callsBefore) / count;
  bench.counters["mainThreadUsInSecretCallsPerDictation"] =
      std::chrono::duration<double, std::micro>(timed.mainThreadTime - timeBefore).count() / count;
  bench.counters["keystrokes"] = rig.keystrokes;
  state.shutdown();
}
BENCHMARK(BM_SecretServiceTimePerDictation)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A session bus of the benchmark's own, so the desktop's keyring is never touched.
  test::PrivateSessionBus bus;
  if (bus.address().isEmpty()) return 1;
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  QApplication app(argc, argv);
  bench::silencePlatformNoise();
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    if (argument.startsWith(QStringLiteral("--secret-service="))) {
      SecretSide::kind = argument.section(QLatin1Char('='), 1);
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      --i;
    }
  }
  if (!QStringList{QStringLiteral("none"), QStringLiteral("silent"), QStringLiteral("prompting")}.contains(
          SecretSide::kind)) {
    std::fprintf(stderr, "--secret-service= takes none, silent or prompting\n");
    return 1;
  }
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SecretSide::end();
  return 0;
}
