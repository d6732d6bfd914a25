/*
 * Drives HostLlamaChat and the models it loads against a real engine host, using tiny GGUF models
 * written into a temporary folder. The fixture's load gives a shared model whose calls return
 * futures, and finished runs the event loop until a call's result is in. A model keeps a context
 * between calls: evaluate puts text into it for a later generate to continue, and clearContext
 * empties it, so the order of calls matters. Some tests take the host away, by signal, stop or
 * release, and check that it comes back when needed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "EngineHostTestSupport.h"
#include "platform/EngineFailure.h"
#include "platform/linux/HostLlamaChat.h"
#include "platform/linux/HostLlamaChatModel.h"
#include "support/TinyGguf.h"

namespace wendril {
namespace {

// The call's result, running the event loop until it is there.
template <typename T>
Result<T> finished(QFuture<Result<T>> future) {
  if (!future.isFinished()) {
    QEventLoop loop;
    QFutureWatcher<Result<T>> watcher;
    // Connected before setFuture, so a result that arrives straight away is not missed. The
    // watcher signals through the event loop, so a future that finishes after the check below
    // still ends exec().
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer guard;  // only keeps a broken build from blocking the run
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    guard.start(180000);
    if (!future.isFinished()) loop.exec();
  }
  // After the guard has fired the future is still open. Returning an error keeps result() from
  // blocking the run and lets the test fail by its own checks.
  if (!future.isFinished()) return Result<T>(DomainError(QStringLiteral("test"), 0, QStringLiteral("never finished")));
  return future.result();
}

std::string describe(const DomainError& error) { return error.message.toStdString(); }

// The chat's errors carry the enumerator's value itself, whereas the speech engines' errors are
// expected to carry it plus one.
int engineCode(EngineErrorCode code) { return int(code); }

// chat is declared after folder and so is destroyed first, while the model files still exist.
class HostLlamaChatTests : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    ASSERT_TRUE(folder.isValid());
    // Each test gets a fresh model file, so a test may delete it.
    ASSERT_TRUE(test::writeTinyGguf(modelPath()));
    chat.threads = 1;  // more are slower on a model this small
  }

  QString modelPath() const { return folder.filePath("tiny.gguf"); }

  // An empty path means the tiny model. The fixed seed and low temperature serve to make a
  // generation repeatable, which the comparison of two generations needs. The default context of
  // 256 tokens is small enough for a test to overfill.
  LlamaModelOptions options(QString path = {}, int contextSize = 256) const {
    LlamaModelOptions o;
    o.modelPath = path.isEmpty() ? modelPath() : path;
    o.contextSize = contextSize;
    o.sampler.seed = 7;
    o.sampler.temperature = 0.1;
    o.sampler.repeatPenalty = 1.2;
    return o;
  }

  // On failure this records the error and returns null, so a caller must check the model before
  // using it.
  std::shared_ptr<LlamaChatModel> load(LlamaModelOptions o) {
    auto result = finished(chat.load(o));
    if (!result.ok()) {
      ADD_FAILURE() << describe(result.error());
      return {};
    }
    return result.value();
  }
  std::shared_ptr<LlamaChatModel> load() { return load(options()); }

  // Asked anew each time, as the id changes when the host is started again.
  qint64 hostPid() { return chat.engineHost().hostProcessId(); }

  QTemporaryDir folder;
  HostLlamaChat chat;
};

TEST_F(HostLlamaChatTests, RendersTheModelsTemplateForEachThinkingModeAndTokenizes) {
  auto model = load();
  ASSERT_TRUE(model);
  // The rendering ends with an opened assistant turn, where the model's answer is to go on.
  const QString conversation =
      "<|im_start|>system\nFix the text.<|im_end|>\n<|im_start|>user\nhello world<|im_end|>\n<|im_start|>assistant\n";
  // Only the suppressed mode adds anything: a think block that is already closed, so the answer
  // starts behind it. The modes none and enabled are expected to render alike.
  const struct {
    LlamaThinkingMode mode;
    QString rendering;
  } cases[] = {
      {LlamaThinkingMode::none, conversation},
      {LlamaThinkingMode::suppressed, conversation + "<think>\n\n</think>\n\n"},
      {LlamaThinkingMode::enabled, conversation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mode));
    auto rendered = finished(model->applyChatTemplate("Fix the text.", "hello world", c.mode));
    ASSERT_TRUE(rendered.ok()) << describe(rendered.error());
    EXPECT_EQ(rendered.value(), c.rendering);
  }

  auto tokens = finished(model->tokenize("<|im_start|>"));
  ASSERT_TRUE(tokens.ok()) << describe(tokens.error());
  EXPECT_EQ(tokens.value().size(), 1);  // a special token, recognised
}

TEST_F(HostLlamaChatTests, ContinuingAnEvaluatedPrefixGivesWhatTheWholePromptGives) {
  auto model = load();
  ASSERT_TRUE(model);
  const QString prefix = "<|im_start|>system\nFix the text.";
  const QString rest = "<|im_end|>\n<|im_start|>user\nhello world<|im_end|>\n<|im_start|>assistant\n";

  // Both runs start from an empty context, so the text of one cannot carry over into the other.
  ASSERT_TRUE(finished(model->clearContext()).ok());
  auto whole = finished(model->generate(prefix + rest, nullptr));
  ASSERT_TRUE(whole.ok()) << describe(whole.error());

  ASSERT_TRUE(finished(model->clearContext()).ok());
  ASSERT_TRUE(finished(model->evaluate(prefix)).ok());
  // A token that nobody cancels must not change the text: the first run had none at all.
  auto continued = finished(model->generate(rest, std::make_shared<CancellationToken>()));
  ASSERT_TRUE(continued.ok()) << describe(continued.error());
  EXPECT_EQ(continued.value(), whole.value());

  // Nothing to evaluate, or more than the context holds, is an error.
  EXPECT_FALSE(finished(model->evaluate(QString())).ok());
  // 300 characters against a context of 256 tokens.
  auto tooLong = finished(model->evaluate(QString(300, 'x')));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().code, engineCode(EngineErrorCode::contextFull));
}

TEST_F(HostLlamaChatTests, CancellingEndsTheGenerationWithACancelledErrorFromAnyThread) {
  test::TinyGgufOptions longer;
  // Both the model and the options allow 4096 tokens, so that the generation is long enough to be
  // still running when it is cancelled.
  longer.contextLength = 4096;
  ASSERT_TRUE(test::writeTinyGguf(folder.filePath("long.gguf"), longer));
  auto model = load(options(folder.filePath("long.gguf"), 4096));
  ASSERT_TRUE(model);
  const auto cancelHere = [](CancellationToken& token) { token.cancel(); };
  const struct {
    const char* name;
    bool beforeTheCall;
    std::function<void(CancellationToken&)> cancel;
  } cases[] = {
      {"before the call", true, cancelHere},
      {"this thread", false, cancelHere},
      {"another thread", false, [](CancellationToken& token) { std::thread([&token] { token.cancel(); }).join(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left part of a generation in the context.
    ASSERT_TRUE(finished(model->clearContext()).ok());
    auto token = std::make_shared<CancellationToken>();
    // A token cancelled before generate sees it must still lead to the cancelled error, not to
    // text.
    if (c.beforeTheCall) c.cancel(*token);
    // Without a cancel this runs until 4095 tokens fill the context.
    auto generation = model->generate("hello", token);
    // generate has returned but nobody has waited for its result, so the cancel comes after the
    // request. The other-thread case joins its thread, so cancel() has returned before the wait
    // begins.
    if (!c.beforeTheCall) c.cancel(*token);
    auto result = finished(generation);
    ASSERT_FALSE(result.ok());
    // A cancel is recognised by isNetwork, like a cancelled network call, and not by an engine
    // error code.
    EXPECT_TRUE(result.error().isNetwork(DomainError::cancelledCode)) << describe(result.error());
  }
  ASSERT_TRUE(finished(model->clearContext()).ok());
  EXPECT_TRUE(finished(model->evaluate("the model is usable again")).ok());
}

TEST_F(HostLlamaChatTests, AfterUnloadEveryCallFailsWhileAGenerationInFlightKeepsItsModel) {
  auto model = load();
  ASSERT_TRUE(model);
  ASSERT_TRUE(finished(model->unload()).ok());
  // unload is in the list too: a second unload is an error, not a silent success.
  const struct {
    const char* name;
    std::function<bool()> succeeds;
  } calls[] = {
      {"template", [&] { return finished(model->applyChatTemplate("s", "u", LlamaThinkingMode::none)).ok(); }},
      {"tokenize", [&] { return finished(model->tokenize("hello")).ok(); }},
      {"clear", [&] { return finished(model->clearContext()).ok(); }},
      {"evaluate", [&] { return finished(model->evaluate("hello")).ok(); }},
      {"generate", [&] { return finished(model->generate("hello", nullptr)).ok(); }},
      {"unload", [&] { return finished(model->unload()).ok(); }},
  };
  for (const auto& call : calls) EXPECT_FALSE(call.succeeds()) << call.name;

  // The last reference goes while a generation runs: the generation still ends with its text.
  auto other = load();
  ASSERT_TRUE(other);
  auto generation = other->generate("hello", nullptr);
  other.reset();
  auto result = finished(generation);
  ASSERT_TRUE(result.ok()) << describe(result.error());
  // The host lives on for the next model.
  EXPECT_TRUE(load());
}

TEST_F(HostLlamaChatTests, MissingAndDamagedModelFilesAreClearErrors) {
  const test::DamagedModelFiles damaged = test::writeDamagedModelFiles(QDir(folder.path()));
  test::TinyGgufOptions withoutTemplate;
  // The file is a tiny GGUF like the others except for its chat template, so the load fails for
  // that alone.
  withoutTemplate.chatTemplate.clear();
  const QString plain = folder.filePath("plain.gguf");
  ASSERT_TRUE(test::writeTinyGguf(plain, withoutTemplate));
  const struct {
    QString path;
    EngineErrorCode code;
    // The kind of file fault to look for among the error's causes; for an absent file none is
    // looked for.
    std::optional<EngineFailure::Code> fileFault;
  } cases[] = {
      {folder.filePath("absent.gguf"), EngineErrorCode::modelFileMissing, std::nullopt},
      {damaged.notWeights, EngineErrorCode::modelFileInvalid, EngineFailure::modelFileDamaged},
      {damaged.truncated, EngineErrorCode::modelFileInvalid, EngineFailure::modelFileDamaged},
      {plain, EngineErrorCode::noChatTemplate, EngineFailure::noChatTemplate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    auto result = finished(chat.load(options(c.path)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, HostLlamaChatModel::errorDomain);
    EXPECT_EQ(result.error().code, engineCode(c.code));
    EXPECT_TRUE(result.error().message.contains(c.path)) << describe(result.error());
    if (c.fileFault) {
      // The outer error's message only has to contain the path. The cause found here must have the
      // path as its whole message, so a caller can use it as a file name.
      const DomainError* cause = EngineFailure::find(result.error(), *c.fileFault);
      ASSERT_NE(cause, nullptr);
      EXPECT_EQ(cause->message, c.path);  // the file to replace
    }
  }
  EXPECT_TRUE(load());
}

TEST_F(HostLlamaChatTests, HostThatDiesOrHangsFailsTheCallAndTheModelComesBackOnANewHost) {
  const struct {
    const char* name;
    int signal;
    EngineErrorCode code;
  } cases[] = {
      {"killed", SIGKILL, EngineErrorCode::hostDied},
      {"hung", SIGSTOP, EngineErrorCode::timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = load();
    ASSERT_TRUE(model);
    ASSERT_TRUE(finished(model->evaluate("<|im_start|>system\nFix the text.")).ok());
    const qint64 pid = hostPid();
    // SIGSTOP leaves the process alive but silent, so it takes the call timeout to end the wait.
    // It is shortened only after the load and the evaluate, which would otherwise have to meet the
    // 300 ms as well.
    if (c.signal == SIGSTOP) chat.engineHost().timeouts.call = std::chrono::milliseconds(300);

    auto generation = model->generate("hello", nullptr);
    // The generation has been asked for and its result not yet awaited, so the signal hits a call
    // in flight.
    ASSERT_EQ(::kill(pid_t(pid), c.signal), 0);
    auto result = finished(generation);
    // Back to the defaults before the next calls, since loading the model on a new host may take
    // longer than 300 ms.
    chat.engineHost().timeouts = {};
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, engineCode(c.code)) << describe(result.error());

    // The evaluated prefix died with the host: continuing from it is refused until a clear.
    auto continued = finished(model->generate("rest", nullptr));
    ASSERT_FALSE(continued.ok());
    EXPECT_TRUE(continued.error().message.contains("clear the context")) << describe(continued.error());

    // Calls made together run in order on a new host that loaded the model again.
    auto cleared = model->clearContext();
    // None of the four calls is waited for before the next is made. The generate depends on the
    // clear having run first, as it would be refused until then.
    auto evaluated = model->evaluate("<|im_start|>system\nFix the text.");
    auto generated = model->generate("<|im_end|>\n", nullptr);
    auto tokens = model->tokenize("hello");
    EXPECT_TRUE(finished(cleared).ok());
    EXPECT_TRUE(finished(evaluated).ok());
    auto text = finished(generated);
    EXPECT_TRUE(text.ok()) << describe(text.error());
    EXPECT_TRUE(finished(tokens).ok());
    // This holds for the hung host too: the stopped process is not used again.
    EXPECT_NE(hostPid(), pid);
  }
}

TEST_F(HostLlamaChatTests, ModelThatCannotBeLoadedAgainAfterARestartSaysSo) {
  auto model = load();
  ASSERT_TRUE(model);
  // With the host stopped, the next call needs a new host and a new load of the model, and the
  // file for that load is removed.
  chat.engineHost().stop();
  ASSERT_TRUE(QFile::remove(modelPath()));

  auto tokens = finished(model->tokenize("hello"));
  ASSERT_FALSE(tokens.ok());
  // The code is that of the failed load, while the message adds that it was a repeated one.
  EXPECT_EQ(tokens.error().code, engineCode(EngineErrorCode::modelFileMissing));
  EXPECT_TRUE(tokens.error().message.contains("could not load the model again")) << describe(tokens.error());

  // Once the file is back the model works again.
  ASSERT_TRUE(test::writeTinyGguf(modelPath()));
  EXPECT_TRUE(finished(model->tokenize("hello")).ok());
}

TEST_F(HostLlamaChatTests, ReleasingTheBackendStopsTheHostAndALaterLoadStartsIt) {
  EXPECT_TRUE(finished(chat.releaseBackend()).ok());  // never started
  ASSERT_TRUE(load());
  EXPECT_TRUE(chat.engineHost().isRunning());
  EXPECT_TRUE(finished(chat.releaseBackend()).ok());
  // The release stops the process but leaves chat itself usable, as the load after it shows.
  EXPECT_FALSE(chat.engineHost().isRunning());
  EXPECT_TRUE(load());
}

}  // namespace
}  // namespace wendril
