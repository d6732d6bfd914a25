// The cleanup engine over the real language-model host and a tiny random-weight model: what
// the model writes is gibberish, the plumbing (template, prefill, continuation, cancel, time
// limit, a dying host) is real.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/CleanupPass.h"
#include "cleanup/CleanupBackendError.h"
#include "cleanup/CleanupOutcome.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/LocalLLMCleanupBackend.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "platform/EngineHostTestSupport.h"
#include "platform/linux/HostLlamaChat.h"
#include "support/Await.h"
#include "support/ScopedDataDir.h"
#include "support/TinyGguf.h"

namespace wendril {
namespace {

using Kind = LocalCleanupModelKind;

// What the cleanup engine asked of the chat engine, passed through to the real one.
struct ChatCalls {
  QStringList methods;
  QStringList evaluated;
  QStringList generatedFrom;
  QList<Result<QString>> generations;
  // Runs once a generation has been sent.
  std::function<void()> afterGenerateSent;
};

class RecordingModel final : public LlamaChatModel {
 public:
  RecordingModel(std::shared_ptr<LlamaChatModel> inner, std::shared_ptr<ChatCalls> calls)
      : inner(std::move(inner)), calls(std::move(calls)) {}

  QFuture<Result<QString>> applyChatTemplate(const QString& systemPrompt, const QString& userText,
                                             LlamaThinkingMode thinkingMode) override {
    calls->methods.append("template");
    return inner->applyChatTemplate(systemPrompt, userText, thinkingMode);
  }
  QFuture<Result<QList<int>>> tokenize(const QString& text) override { return inner->tokenize(text); }
  QFuture<Result<void>> clearContext() override {
    calls->methods.append("clear");
    return inner->clearContext();
  }
  QFuture<Result<void>> evaluate(const QString& text) override {
    calls->methods.append("evaluate");
    calls->evaluated.append(text);
    return inner->evaluate(text);
  }
  QFuture<Result<QString>> generate(const QString& text, std::shared_ptr<CancellationToken> cancellation) override {
    calls->methods.append("generate");
    calls->generatedFrom.append(text);
    auto future = inner->generate(text, std::move(cancellation));
    if (calls->afterGenerateSent) calls->afterGenerateSent();
    return future.then(QtFuture::Launch::Sync, [calls = calls](Result<QString> result) {
      calls->generations.append(result);
      return result;
    });
  }
  QFuture<Result<void>> unload() override { return inner->unload(); }

 private:
  std::shared_ptr<LlamaChatModel> inner;
  std::shared_ptr<ChatCalls> calls;
};

class RecordingChat final : public LlamaChat {
 public:
  explicit RecordingChat(LlamaChat& inner) : inner(inner) {}

  QFuture<Result<std::shared_ptr<LlamaChatModel>>> load(const LlamaModelOptions& options) override {
    using Loaded = Result<std::shared_ptr<LlamaChatModel>>;
    return inner.load(options).then(QtFuture::Launch::Sync, [calls = calls](Loaded loaded) {
      if (!loaded.ok()) return loaded;
      return Loaded(std::shared_ptr<LlamaChatModel>(std::make_shared<RecordingModel>(loaded.value(), calls)));
    });
  }
  QFuture<Result<void>> releaseBackend() override { return inner.releaseBackend(); }

  LlamaChat& inner;
  std::shared_ptr<ChatCalls> calls = std::make_shared<ChatCalls>();
};

using Outcome = test::CleanupOutcome;

class HostLlamaChatCleanupTests : public ::testing::Test {
 protected:
  static constexpr Kind kind = Kind::qwen35_0_8b_q4_k_m;
  static constexpr std::chrono::milliseconds generousTimeLimit = std::chrono::minutes(10);

  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    ASSERT_TRUE(dataDir.isValid());
    // The built-in row's file, so that the row's context size (2048 tokens) applies.
    test::TinyGgufOptions tiny;
    tiny.contextLength = 2048;
    QDir().mkpath(TextCleanupManager::modelsDirectory());
    ASSERT_TRUE(test::writeTinyGguf(
        QDir(TextCleanupManager::modelsDirectory()).filePath(QStringLiteral("Qwen3.5-0.8B-Q4_K_M.gguf")), tiny));

    host.threads = 1;  // more are slower on a model this small
    manager = std::make_unique<TextCleanupManager>(settings, &chat, nullptr, kind);
    manager->debugLogger = [this](DebugLogCategory, const QString& line) { lines.append(line); };
    // The app's limit is wall-clock time: on a loaded machine, restarting the host and loading
    // the model again alone can pass it, and the cleanup then rightly falls back to the raw text.
    // Only the test about the limit meets it.
    manager->generationTimeLimit = generousTimeLimit;
    // Starting the host and loading the model takes seconds, many more on a loaded machine.
    QCoro::Task<> load = manager->ensureModelLoaded(kind);
    ASSERT_TRUE(test::spinUntil([&] { return load.isReady(); }, 120000)) << "the model never loaded";
    ASSERT_EQ(manager->state(), CleanupModelState::ready()) << manager->errorMessage().value_or("").toStdString();
  }
  void TearDown() override { manager.reset(); }

  // Runs the event loop until the pass has finished; the deadline only keeps a hang from lasting.
  static CleanupPassResult await(QCoro::Task<CleanupPassResult>&& task) {
    EXPECT_TRUE(test::spinUntil([&] { return task.isReady(); }, 120000)) << "the cleanup pass never finished";
    return QCoro::waitFor(task);
  }

  Outcome cleanup(const QString& user) {
    QCoro::Task<QString> task = manager->cleanup(user, prompt, kind);
    return test::waitForCleanupOutcome(task, 120000);
  }

  void prefill() {
    manager->schedulePromptPrefill(prompt, kind);
    ASSERT_TRUE(test::spinUntil([&] { return manager->preparedPromptContext().has_value(); }, 120000));
  }

  bool logged(const QString& start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(start); });
  }

  ChatCalls& calls() { return *chat.calls; }

  // Long enough that the prefill saves real work, short enough to leave the answer room.
  const QString prompt = TextCleaner::defaultCleanupPrompt().left(1200);
  ::wendril::test::ScopedDataDir dataDir;
  InMemorySettingsStore settings;
  HostLlamaChat host;
  RecordingChat chat{host};
  std::unique_ptr<TextCleanupManager> manager;
  QStringList lines;
};

TEST_F(HostLlamaChatCleanupTests, CleanupRunsInFullAndThenFromThePrefilledPrompt) {
  // Gibberish may trim to nothing; either way the model answered.
  const Outcome full = cleanup("hello world this is the transcript");
  EXPECT_FALSE(full.unavailable());
  EXPECT_EQ(calls().methods, QStringList({"template", "clear", "generate"}));
  ASSERT_EQ(calls().generations.size(), 1);
  EXPECT_TRUE(calls().generations[0].ok());
  EXPECT_TRUE(logged("Local cleanup finished in"));

  prefill();
  const QString contextPrefix = manager->preparedPromptContext()->plan.contextPrefix;
  EXPECT_EQ(calls().evaluated, QStringList{contextPrefix});
  calls().methods.clear();
  const Outcome prefilled = cleanup("hello world this is the transcript");
  EXPECT_FALSE(prefilled.unavailable());
  // Only the rest is fed: no new template, no clear.
  EXPECT_EQ(calls().methods, QStringList{"generate"});
  ASSERT_EQ(calls().generations.size(), 2);
  EXPECT_TRUE(calls().generations[1].ok());
  EXPECT_FALSE(manager->preparedPromptContext().has_value());

  // The model's own template agrees with the cut: prefix + continuation is the whole rendering.
  auto model = test::awaitFuture(host.load(
      LlamaModelOptions{QDir(TextCleanupManager::modelsDirectory()).filePath("Qwen3.5-0.8B-Q4_K_M.gguf"), 2048, {}}));
  ASSERT_TRUE(model.ok());
  auto whole = test::awaitFuture(
      model.value()->applyChatTemplate(prompt, "hello world this is the transcript", LlamaThinkingMode::suppressed));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(contextPrefix + calls().generatedFrom.last(), whole.value());
}

TEST_F(HostLlamaChatCleanupTests, TimeLimitCancelsTheGenerationOnTheHostAndTheNextCleanupRuns) {
  prefill();
  // The prefilled path sends its generation at once, so the limit always meets it running.
  manager->generationTimeLimit = std::chrono::milliseconds(1);
  const Outcome late = cleanup("hello world");
  EXPECT_TRUE(late.unavailable());
  // The dictation had its answer at the limit; the generation, asked to stop, ends on its own.
  ASSERT_TRUE(test::spinUntil([&] { return calls().generations.size() == 1; }, 120000));
  ASSERT_FALSE(calls().generations[0].ok());
  EXPECT_TRUE(calls().generations[0].error().isNetwork(DomainError::cancelledCode))
      << calls().generations[0].error().message.toStdString();
  EXPECT_TRUE(logged("Local cleanup failed after"));
  EXPECT_TRUE(logged("Local cleanup probe failed before producing usable output: The generation took longer than"));

  manager->generationTimeLimit = generousTimeLimit;
  EXPECT_FALSE(cleanup("hello world").unavailable());
  ASSERT_EQ(calls().generations.size(), 2);
  EXPECT_TRUE(calls().generations[1].ok());
}

TEST_F(HostLlamaChatCleanupTests, HostDyingMidCleanupGivesTheDictationItsRawText) {
  CorrectionStore corrections(settings);
  TextCleaner cleaner(std::make_shared<LocalLLMCleanupBackend>(*manager), &corrections);
  CleanupPass pass(cleaner, corrections);
  pass.cleanupEnabled = [] { return true; };
  pass.cleanupPrompt = [this] { return prompt; };
  pass.isCleanupModelReady = [this] { return manager->state() == CleanupModelState::ready(); };
  pass.selectedCleanupModelKind = [] { return kind; };

  const qint64 firstHost = host.engineHost().hostProcessId();
  calls().afterGenerateSent = [&] { ::kill(pid_t(host.engineHost().hostProcessId()), SIGKILL); };
  CleanupPassResult result = await(pass.cleanupTranscription("the raw words", std::nullopt));
  EXPECT_EQ(result.text, "the raw words");
  EXPECT_TRUE(result.cleanupUsedFallback);
  ASSERT_EQ(calls().generations.size(), 1);
  EXPECT_EQ(calls().generations[0].error().code, int(EngineErrorCode::hostDied));

  // The next dictation's cleanup runs on a new host that loaded the model again.
  calls().afterGenerateSent = nullptr;
  await(pass.cleanupTranscription("the raw words", std::nullopt));
  ASSERT_EQ(calls().generations.size(), 2);
  EXPECT_TRUE(calls().generations[1].ok()) << calls().generations[1].error().message.toStdString();
  EXPECT_NE(host.engineHost().hostProcessId(), firstHost);
  EXPECT_EQ(manager->state(), CleanupModelState::ready());
}

}  // namespace
}  // namespace wendril
