// Time to the first token of a cleanup through the chat engine over the language-model host,
// with the default cleanup prompt on the tiny test model: the whole rendering from an empty
// context, against only what follows a prefilled system prompt. The context is sized to leave
// room for one or two tokens, so the generation ends right after its first.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include "BenchWait.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "platform/linux/HostLlamaChat.h"
#include "support/TinyGguf.h"

namespace wendril {
namespace {

using bench::waitFor;

const QString transcript = QStringLiteral("so um the meeting is moved to thursday at three and bring the report");

struct Setup {
  QTemporaryDir folder;
  HostLlamaChat chat;
  std::shared_ptr<LlamaChatModel> model;
  QString prefix;        // evaluated while the user speaks
  QString continuation;  // what the generation feeds after it
  QString error;

  bool make() {
    test::TinyGgufOptions options;
    options.contextLength = 8192;
    const QString path = folder.filePath("tiny.gguf");
    if (!test::writeTinyGguf(path, options)) return fail("cannot write the model");
    chat.threads = 1;
    const QString prompt = TextCleaner::defaultCleanupPrompt();
    // The cut the prompt prefill makes, from the model's own template.
    auto probe = load(path, 8192);
    if (!probe) return false;
    auto rendered =
        waitFor(probe->applyChatTemplate(prompt + TextCleanupManager::systemPrefillMarker,
                                         TextCleanupManager::userPrefillMarker, LlamaThinkingMode::suppressed));
    if (!rendered.ok()) return fail(rendered.error().message);
    const QString& text = rendered.value();
    const qsizetype system = text.indexOf(TextCleanupManager::systemPrefillMarker);
    const QString rest = text.mid(system + TextCleanupManager::systemPrefillMarker.size());
    const qsizetype user = rest.indexOf(TextCleanupManager::userPrefillMarker);
    if (system < 0 || user < 0) return fail("the template lost a marker");
    prefix = text.left(system);
    continuation = rest.left(user) + transcript + rest.mid(user + TextCleanupManager::userPrefillMarker.size());
    auto tokens = waitFor(probe->tokenize(prefix + continuation));
    if (!tokens.ok()) return fail(tokens.error().message);
    probe.reset();
    // The start token, the prompt, and room for one or two more.
    model = load(path, int(tokens.value().size()) + 3);
    return bool(model);
  }

  std::shared_ptr<LlamaChatModel> load(const QString& path, int contextSize) {
    LlamaModelOptions options;
    options.modelPath = path;
    options.contextSize = contextSize;
    options.sampler.temperature = 0.1;
    options.sampler.repeatPenalty = 1.2;
    auto loaded = waitFor(chat.load(options));
    if (!loaded.ok()) {
      fail(loaded.error().message);
      return {};
    }
    return loaded.value();
  }

  bool fail(const QString& why) {
    error = why;
    return false;
  }
};

void firstToken(benchmark::State& state, bool prefilled) {
  Setup setup;
  if (!setup.make()) {
    state.SkipWithError(qPrintable("engine host or model unavailable: " + setup.error));
    return;
  }
  for (auto _ : state) {
    waitFor(setup.model->clearContext());
    if (prefilled) waitFor(setup.model->evaluate(setup.prefix));
    QElapsedTimer timer;
    timer.start();
    auto result = waitFor(setup.model->generate(prefilled ? setup.continuation : setup.prefix + setup.continuation,
                                                std::make_shared<CancellationToken>()));
    state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    if (!result.ok()) state.SkipWithError(qPrintable(result.error().message));
  }
  state.counters["promptChars"] = double((setup.prefix + setup.continuation).size());
  state.counters["fedChars"] = double((prefilled ? setup.continuation : setup.prefix + setup.continuation).size());
}
BENCHMARK_CAPTURE(firstToken, full_prompt, false)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(firstToken, prefilled, true)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wendril

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
