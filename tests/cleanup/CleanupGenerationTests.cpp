#include "CleanupModelTestSupport.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/WithTimeout.h"

namespace wendril::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kSmall = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
constexpr auto kMedium = LocalCleanupModelKind::qwen35_2b_q4_k_m;
const QString kSmallName = QStringLiteral("Qwen 3.5 0.8B Q4_K_M (Very fast)");
const QString kPrompt = QStringLiteral("Clean this.");

QCoro::Task<> enterGate(std::shared_ptr<CleanupProbeExecutionGate> gate, QStringList* order, QString name) {
  co_await gate->acquire();
  order->append(name);
}

TEST(CleanupProbeExecutionGateTest, HandsTheGateOnInArrivalOrder) {
  auto gate = std::make_shared<CleanupProbeExecutionGate>();
  QStringList order;
  QCoro::Task<> first = enterGate(gate, &order, "first");
  ASSERT_TRUE(first.isReady());
  QCoro::Task<> second = enterGate(gate, &order, "second");
  QCoro::Task<> third = enterGate(gate, &order, "third");
  EXPECT_EQ(gate->waiterCount(), 2);

  // While the gate passes to the second caller, a newcomer cannot slip in: it queues last.
  gate->release();
  QCoro::Task<> fourth = enterGate(gate, &order, "fourth");
  EXPECT_FALSE(fourth.isReady());
  EXPECT_TRUE(gate->isRunning());
  ASSERT_TRUE(spinUntil([&] { return second.isReady(); }));
  EXPECT_FALSE(third.isReady());

  gate->release();
  ASSERT_TRUE(spinUntil([&] { return third.isReady(); }));
  EXPECT_FALSE(fourth.isReady());
  gate->release();
  ASSERT_TRUE(spinUntil([&] { return fourth.isReady(); }));
  EXPECT_EQ(order, (QStringList{"first", "second", "third", "fourth"}));
  gate->release();
  EXPECT_FALSE(gate->isRunning());
}

class CleanupGenerationTest : public CleanupModelTest {
 protected:
  void SetUp() override {
    CleanupModelTest::SetUp();
    installModel(kSmall);
    load(kSmall);
    model = llama.lastModel();
    ASSERT_TRUE(model);
    lines.clear();
    engineCalls();
  }

  static QString rendering(const QString& system, const QString& user) {
    return FakeLlamaChatModel::chatMl(system, user, LlamaThinkingMode::suppressed);
  }
  // Events of the chat engine since the last call.
  QStringList engineCalls() {
    const QStringList all = llama.log->events();
    const QStringList fresh = all.mid(seenEngineCalls);
    seenEngineCalls = all.size();
    return fresh;
  }
  void prefill(const QString& prompt, std::optional<LocalCleanupModelKind> kind = std::nullopt) {
    manager->schedulePromptPrefill(prompt, kind);
    ASSERT_TRUE(spinUntil([&] { return manager->preparedPromptContext().has_value(); }));
  }

  std::shared_ptr<FakeLlamaChatModel> model;
  qsizetype seenEngineCalls = 0;
};

TEST_F(CleanupGenerationTest, AnswersAreTrimmedAndUnusableOnesRefused) {
  struct Case {
    QString answer;
    std::optional<QString> text;  // none: refused as unusable
  };
  const QList<Case> cases{
      {"  Fixed text.\n", "Fixed text."}, {"...", std::nullopt}, {" ... \n", std::nullopt}, {"....", "...."},
      {" \n\t\n", std::nullopt},
  };
  for (const Case& c : cases) {
    lines.clear();
    model->reply = [answer = c.answer](const QString&) { return Result<QString>(answer); };
    const Outcome outcome = cleanup("hello");
    EXPECT_EQ(outcome.text, c.text) << c.answer.toStdString();
    if (c.text) {
      EXPECT_EQ(lines, QStringList{"Local cleanup finished in 0.00s using " + kSmallName + "."});
    } else {
      EXPECT_EQ(outcome.error, CleanupBackendError::unusableOutput(c.answer)) << c.answer.toStdString();
      EXPECT_EQ(lines, (QStringList{"Local cleanup finished in 0.00s using " + kSmallName + ".",
                                    "Discarded local cleanup output from " + kSmallName +
                                        " because it was unusable:\n" + c.answer}));
    }
  }
  EXPECT_EQ(categories.mid(2), QList<DebugLogCategory>(categories.size() - 2, DebugLogCategory::cleanup));
}

TEST_F(CleanupGenerationTest, PlainGenerationRendersTheWholeConversationFromAClearedContext) {
  model->context = QStringLiteral("left over");
  const Outcome withDefault = cleanup("hello", std::nullopt);
  EXPECT_EQ(withDefault.text, "Cleaned text.");
  EXPECT_EQ(model->generationContexts.last(), rendering(TextCleaner::defaultCleanupPrompt(), "hello"));
  EXPECT_EQ(engineCalls(), (QStringList{"llm.template", "llm.clear", "llm.generate"}));
}

TEST_F(CleanupGenerationTest, EngineFailureIsUnavailableWithBothLines) {
  model->generateFailure = DomainError(QStringLiteral("Engine"), 7, QStringLiteral("Decoding failed."));
  const Outcome outcome = cleanup("hello");
  EXPECT_EQ(outcome.error, CleanupBackendError::unavailable());
  EXPECT_EQ(lines, (QStringList{"Local cleanup failed after 0.00s: Decoding failed.",
                                "Local cleanup probe failed before producing usable output: Decoding failed."}));
}

TEST_F(CleanupGenerationTest, CallsAreAnsweredInTheOrderTheyReachedTheGate) {
  model->holdGenerations = true;
  QCoro::Task<QString> first = manager->cleanup("one", kPrompt, std::nullopt);
  QCoro::Task<QString> second = manager->cleanup("two", kPrompt, std::nullopt);
  QCoro::Task<QString> third = manager->cleanup("three", kPrompt, std::nullopt);
  ASSERT_EQ(model->heldGenerations(), 1);

  for (const QString& user : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
    ASSERT_TRUE(spinUntil([&] { return model->heldGenerations() == 1; })) << user.toStdString();
    EXPECT_EQ(model->generationContexts.last(), rendering(kPrompt, user));
    model->finishGeneration(Result<QString>(user.toUpper()));
  }
  EXPECT_EQ(outcomeOf(first).text, "ONE");
  EXPECT_EQ(outcomeOf(second).text, "TWO");
  EXPECT_EQ(outcomeOf(third).text, "THREE");
}

TEST_F(CleanupGenerationTest, AtTheTimeLimitTheCallerHasItsAnswerAtOnceWhateverTheEngineDoes) {
  const QString limitText = TimeLimitExceeded(15s).description();
  for (const bool ignoresCancellation : {false, true}) {
    SCOPED_TRACE(ignoresCancellation ? "engine ignores cancellation" : "engine stops at once");
    lines.clear();
    engineCalls();
    model->holdGenerations = true;
    model->ignoreCancellation = ignoresCancellation;
    const qsizetype seen = model->cancellations.size();
    QCoro::Task<QString> slow = manager->cleanup("slow", kPrompt, std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return model->heldGenerations() == 1; }));
    // A second dictation five seconds later waits at the gate, under a limit of its own.
    advance(5);
    QCoro::Task<QString> next = manager->cleanup("next", kPrompt, std::nullopt);

    // Fifteen seconds, and not a moment more: the answer comes whether or not the engine stopped.
    advance(10);
    EXPECT_EQ(outcomeOf(slow).error, CleanupBackendError::unavailable());
    EXPECT_TRUE(model->cancellations.at(seen)->isCancelled());
    EXPECT_EQ(lines.mid(0, 2),
              (QStringList{"Local cleanup failed after 15.00s: " + limitText,
                           "Local cleanup probe failed before producing usable output: " + limitText}));

    if (!ignoresCancellation) {
      // The engine let go at once: the second dictation has the model, and ten seconds left.
      ASSERT_TRUE(spinUntil([&] { return model->heldGenerations() == 1; }));
      EXPECT_EQ(model->generationContexts.last(), rendering(kPrompt, "next"));
      model->finishGeneration(Result<QString>(QStringLiteral("Next.")));
      EXPECT_EQ(outcomeOf(next).text, "Next.");
      EXPECT_FALSE(engineCalls().contains("llm.releaseBackend"));
    } else {
      // The engine still holds the model at the second dictation's limit: that one has its
      // answer too, and the engine is restarted rather than waited for again.
      EXPECT_FALSE(next.isReady());
      advance(5);
      EXPECT_EQ(outcomeOf(next).error, CleanupBackendError::unavailable());
      EXPECT_EQ(engineCalls().count("llm.releaseBackend"), 1);
      // A dictation that comes while the stopped generation still runs has the engine restarted at
      // once, and gets the model as soon as the old generation has ended (as a killed host ends it).
      QCoro::Task<QString> third = manager->cleanup("third", kPrompt, std::nullopt);
      EXPECT_EQ(engineCalls().count("llm.releaseBackend"), 1);
      EXPECT_TRUE(manager->isGenerating());
      model->finishGeneration(Result<QString>(
          DomainError(QStringLiteral("Wendril.EngineHost"), 15, QStringLiteral("The engine host was stopped"))));
      ASSERT_TRUE(spinUntil([&] { return model->heldGenerations() == 1; }));
      EXPECT_EQ(model->generationContexts.last(), rendering(kPrompt, "third"));
      model->finishGeneration(Result<QString>(QStringLiteral("Third.")));
      EXPECT_EQ(outcomeOf(third).text, "Third.");
      // Past their limits, neither the old generation nor the waiting dictation logged twice.
      EXPECT_EQ(lines.filter("Local cleanup failed after").size(), 2);
      model->holdGenerations = false;
      EXPECT_EQ(cleanup("after").text, "Cleaned text.");
    }
  }
}

TEST_F(CleanupGenerationTest, ModelUnloadedWhileWaitingAtTheGate) {
  model->holdGenerations = true;
  QCoro::Task<QString> first = manager->cleanup("one", kPrompt, std::nullopt);
  QCoro::Task<QString> second = manager->cleanup("two", kPrompt, std::nullopt);
  manager->unloadModels();
  // The running generation keeps its own model.
  model->finishGeneration(Result<QString>(QStringLiteral("One.")));
  EXPECT_EQ(outcomeOf(first).text, "One.");
  EXPECT_EQ(outcomeOf(second).error, CleanupBackendError::unavailable());
  EXPECT_EQ(lines.last(), "Skipped local cleanup probe because model qwen35_0_8b_q4_k_m was not ready.");
}

TEST_F(CleanupGenerationTest, PrefilledGenerationContinuesFromThePreparedPrefixOnce) {
  prefill(kPrompt);
  const CleanupPromptPrefillPlan plan = manager->preparedPromptContext()->plan;
  EXPECT_EQ(plan.systemPromptPrefix, kPrompt);
  EXPECT_EQ(plan.contextPrefix + plan.promptSuffixAfterPrefix + "X" + plan.suffixAfterUserInput,
            rendering(kPrompt, "X"));
  EXPECT_EQ(model->context, plan.contextPrefix);
  EXPECT_EQ(manager->preparedPromptContext()->modelKind, kSmall);
  engineCalls();

  // The window text after the prefilled prompt is fed with the rest of the conversation.
  const QString withWindow = kPrompt + QStringLiteral("\nWINDOW: Mail");
  EXPECT_EQ(cleanup("hello", withWindow).text, "Cleaned text.");
  EXPECT_EQ(engineCalls(), QStringList{"llm.generate"});
  EXPECT_EQ(model->generationContexts.last(), rendering(withWindow, "hello"));
  EXPECT_FALSE(manager->preparedPromptContext());

  // The prefix is used up: the next generation starts over.
  EXPECT_EQ(cleanup("again", withWindow).text, "Cleaned text.");
  EXPECT_EQ(engineCalls(), (QStringList{"llm.template", "llm.clear", "llm.generate"}));
  EXPECT_EQ(model->generationContexts.last(), rendering(withWindow, "again"));
}

// Anything that changes the model's context or replaces the model drops the prepared prefix,
// so no generation continues from a context that no longer holds it.
TEST_F(CleanupGenerationTest, PreparedPrefixIsDroppedByAnythingElseThatTouchesTheModel) {
  installModel(kMedium);
  struct Case {
    const char* name;
    std::function<void()> event;
  };
  const QList<Case> cases{
      {"a generation with another prompt", [&] { EXPECT_TRUE(cleanup("other", "Another prompt.").text); }},
      {"a generation for another kind", [&] { EXPECT_EQ(cleanup("other", kPrompt, kMedium).text, "Cleaned text."); }},
      {"unload and load again",
       [&] {
         manager->unloadModels();
         load(kSmall);
       }},
      {"another kind loaded and back",
       [&] {
         load(kMedium);
         load(kSmall);
       }},
      {"file deleted and loaded again",
       [&] {
         manager->deleteModel(kSmall);
         installModel(kSmall);
         load(kSmall);
       }},
  };
  for (const Case& c : cases) {
    load(kSmall);
    prefill(kPrompt);
    c.event();
    EXPECT_FALSE(manager->preparedPromptContext()) << c.name;
    EXPECT_EQ(cleanup("hello").text, "Cleaned text.") << c.name;
    const std::shared_ptr<FakeLlamaChatModel> used = llama.lastModel();
    ASSERT_TRUE(used) << c.name;
    EXPECT_EQ(used->generationContexts.last(), rendering(kPrompt, "hello")) << c.name;
  }
}

TEST_F(CleanupGenerationTest, SchedulingReusesOrDropsThePreparedPrefix) {
  prefill(kPrompt);
  manager->schedulePromptPrefill(kPrompt, std::nullopt);
  manager->schedulePromptPrefill(kPrompt, kSmall);
  EXPECT_EQ(llama.log->count("llm.evaluate"), 1);
  EXPECT_TRUE(manager->preparedPromptContext());

  manager->schedulePromptPrefill(QString(), std::nullopt);
  EXPECT_FALSE(manager->preparedPromptContext());
  EXPECT_FALSE(manager->hasPromptPrefillTask());
  EXPECT_EQ(llama.log->count("llm.evaluate"), 1);

  // A template that loses the user text leaves nothing prepared.
  model->renderTemplate = [](const QString& system, const QString&, LlamaThinkingMode mode) {
    return FakeLlamaChatModel::chatMl(system, QString(), mode);
  };
  manager->schedulePromptPrefill(kPrompt, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return llama.log->count("llm.template") == 2; }));
  EXPECT_FALSE(manager->preparedPromptContext());
  EXPECT_EQ(llama.log->count("llm.evaluate"), 1);

  // A prefix too long for the context fails to evaluate.
  model->renderTemplate = FakeLlamaChatModel::chatMl;
  model->contextCapacity = 10;
  manager->schedulePromptPrefill(kPrompt, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return llama.log->count("llm.evaluate") == 2; }));
  EXPECT_FALSE(manager->preparedPromptContext());
}

TEST_F(CleanupGenerationTest, PrefillForAnotherKindLoadsItFirst) {
  installModel(kMedium);
  prefill(kPrompt, kMedium);
  EXPECT_EQ(manager->activeLoadedModelKind(), kMedium);
  EXPECT_EQ(manager->preparedPromptContext()->modelKind, kMedium);
  EXPECT_EQ(llama.lastModel()->context, manager->preparedPromptContext()->plan.contextPrefix);
}

TEST_F(CleanupGenerationTest, PrefillWaitsAtTheGateBehindAGenerationAndSurvivesCancellation) {
  model->holdGenerations = true;
  QCoro::Task<QString> running = manager->cleanup("one", kPrompt, std::nullopt);
  manager->schedulePromptPrefill(kPrompt, std::nullopt);
  // The generation that came first runs without the prefix the prefill is about to make.
  EXPECT_EQ(llama.log->count("llm.evaluate"), 0);
  manager->cancelPromptPrefill();
  EXPECT_FALSE(manager->hasPromptPrefillTask());

  model->finishGeneration(Result<QString>(QStringLiteral("One.")));
  EXPECT_EQ(outcomeOf(running).text, "One.");
  // A cancelled prefill still runs to its end and leaves its prefix.
  ASSERT_TRUE(spinUntil([&] { return manager->preparedPromptContext().has_value(); }));
  EXPECT_EQ(model->context, manager->preparedPromptContext()->plan.contextPrefix);

  // A generation arriving while a prefill is queued waits for it and then uses it.
  const QString longer = kPrompt + QStringLiteral(" Keep names.");
  QCoro::Task<QString> blocker = manager->cleanup("one", "Another prompt.", std::nullopt);
  manager->schedulePromptPrefill(longer, std::nullopt);
  QCoro::Task<QString> queued = manager->cleanup("two", longer, std::nullopt);
  model->finishGeneration(Result<QString>(QStringLiteral("One.")));
  EXPECT_EQ(outcomeOf(blocker).text, "One.");
  ASSERT_TRUE(spinUntil([&] { return model->heldGenerations() == 1; }));
  const QStringList calls = llama.log->events();
  EXPECT_EQ(calls.mid(calls.size() - 4), (QStringList{"llm.template", "llm.clear", "llm.evaluate", "llm.generate"}));
  model->finishGeneration(Result<QString>(QStringLiteral("Two.")));
  EXPECT_EQ(outcomeOf(queued).text, "Two.");
  EXPECT_EQ(model->generationContexts.last(), rendering(longer, "two"));
  EXPECT_FALSE(manager->preparedPromptContext());
}

// A dictation never waits for a model download: a model that is not on disk yet, or still
// downloading, means the raw text at once.
TEST_F(CleanupGenerationTest, CleanupNeverWaitsForADownload) {
  EXPECT_EQ(cleanup("hello", kPrompt, kMedium).error, CleanupBackendError::unavailable());
  EXPECT_EQ(lines, QStringList{"Skipped local cleanup because model qwen35_2b_q4_k_m was not ready."});
  EXPECT_EQ(hub.listings, QStringList());
  EXPECT_EQ(manager->state(), CleanupModelState::ready());

  hub.offer(manager->descriptor(kMedium), ggufBytes());
  QCoro::Task<> download = manager->ensureModelLoaded(kMedium);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  EXPECT_EQ(cleanup("hello", kPrompt, kMedium).error, CleanupBackendError::unavailable());
  // The model already loaded keeps serving meanwhile.
  EXPECT_EQ(cleanup("hello", kPrompt, kSmall).text, "Cleaned text.");
  EXPECT_EQ(hub.downloadCount, 1);
  hub.finish();
  awaitTask(download);
  EXPECT_EQ(cleanup("hello", kPrompt, kMedium).text, "Cleaned text.");
}

}  // namespace
}  // namespace wendril::test
