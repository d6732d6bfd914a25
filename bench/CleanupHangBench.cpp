// What a language-model host that stops answering costs a dictation, with the app's own time
// limits: a host that never ends a generation (the first host only: the one started after it
// answers), and one that never finishes loading the model. Each line is the time from the
// cleanup's start until the dictation has its text. A plain timing program: it takes about a
// minute and prints one line per dictation.

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "cleanup/LocalLLMCleanupBackend.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "platform/linux/HostLlamaChat.h"
#include "support/TinyGguf.h"

namespace wendril {
namespace {

constexpr auto kKind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;

template <typename T>
T finish(QCoro::Task<T>& task) {
  while (!task.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return QCoro::waitFor(task);
}

void finish(QCoro::Task<>& task) {
  while (!task.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A folder the client accepts as a host: the stub script beside a node_modules folder.
QString stubHost(const QTemporaryDir& folder) {
  QDir(folder.path()).mkpath(QStringLiteral("node_modules"));
  const QString script = folder.filePath(QStringLiteral("host.mjs"));
  QFile::copy(QStringLiteral(WENDRIL_SOURCE_DIR "/tests/support/stub-llm-host.mjs"), script);
  return script;
}

double dictation(TextCleaner& cleaner, const char* label) {
  QElapsedTimer timer;
  timer.start();
  QCoro::Task<TextCleanerResult> cleaning = cleaner.clean(QStringLiteral("so the meeting moved to thursday"));
  const TextCleanerResult result = finish(cleaning);
  const double seconds = double(timer.nsecsElapsed()) / 1e9;
  std::printf("%-58s %6.2f s  %s\n", label, seconds, result.usedFallback ? "raw text" : "cleaned");
  std::fflush(stdout);
  return seconds;
}

struct Rig {
  QTemporaryDir data;
  QTemporaryDir hostFolder;
  InMemorySettingsStore settings;
  HostLlamaChat chat;
  std::unique_ptr<TextCleanupManager> manager;
  std::unique_ptr<TextCleaner> cleaner;

  explicit Rig(const char* hang) {
    qputenv("WENDRIL_DATA_DIR", data.path().toUtf8());
    qputenv("WENDRIL_STUB_HANG", hang);
    QDir().mkpath(TextCleanupManager::modelsDirectory());
    test::writeTinyGguf(QDir(TextCleanupManager::modelsDirectory()).filePath("Qwen3.5-0.8B-Q4_K_M.gguf"));
    chat.engineHost().hostScript = stubHost(hostFolder);
    manager = std::make_unique<TextCleanupManager>(settings, &chat, nullptr, kKind);
    cleaner = std::make_unique<TextCleaner>(std::make_shared<LocalLLMCleanupBackend>(*manager), nullptr);
  }
};

void hungGeneration() {
  Rig rig("generate");
  const QString marker = rig.hostFolder.filePath(QStringLiteral("hang-once"));
  QFile(marker).open(QIODevice::WriteOnly);
  qputenv("WENDRIL_STUB_HANG_ONCE", marker.toUtf8());
  QCoro::Task<> loading = rig.manager->ensureModelLoaded(kKind);
  finish(loading);
  dictation(*rig.cleaner, "host never ends the generation: dictation 1");
  dictation(*rig.cleaner, "host never ends the generation: dictation 2 (at once)");
  qunsetenv("WENDRIL_STUB_HANG_ONCE");
}

void hungLoad() {
  Rig rig("load");
  QCoro::Task<> loading = rig.manager->ensureModelLoaded(kKind);
  dictation(*rig.cleaner, "host never finishes the load: dictation 1");
  dictation(*rig.cleaner, "host never finishes the load: dictation 2");
  dictation(*rig.cleaner, "host never finishes the load: dictation 3");
}

}  // namespace
}  // namespace wendril

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  wendril::hungGeneration();
  wendril::hungLoad();
  return 0;
}
