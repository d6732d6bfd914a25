/*
 * Drives the app's cleanup switch and quit path against a fake chat engine and checks when a model
 * is loaded and freed. Each test writes a small model file, flips the setting and awaits the
 * coordinator's apply task, which brings the cleanup manager in line with it. The fake's shared
 * event log then shows how often, and in what order, loads and releases happened.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include "CoordinatorRig.h"
#include "cleanup/CleanupBackendError.h"
#include "cleanup/TextCleanupManager.h"
#include "support/Await.h"
#include "support/FakeLlamaChat.h"

namespace wendril::test {
namespace {

// The coordinator over a real cleanup engine and a fake chat engine.
class TextCleanupModelLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppServices services = rig.services();
    services.cleanupModel = nullptr;
    services.llamaChat = &llama;
    services.cleanupModelHub = &rig.hub;
    state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, std::move(services));
  }

  void installSelectedModel() {
    TextCleanupManager& manager = *state->textCleanupManager;
    const QString path = QDir(TextCleanupManager::modelsDirectory())
                             .filePath(manager.descriptor(manager.selectedCleanupModelKind()).fileName);
    QDir().mkpath(TextCleanupManager::modelsDirectory());
    QFile file(path);
    // A failed assertion here returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length 8 is given because the literal holds zero bytes, at which QByteArray would
    // otherwise stop. With the 56 bytes of padding the file is 64 bytes long.
    file.write(QByteArray("GGUF\x03\x00\x00\x00", 8) + QByteArray(56, '\0'));
  }

  CoordinatorRig rig;
  FakeLlamaChat llama;
  std::unique_ptr<AppState> state;
};

TEST_F(TextCleanupModelLifecycleTest, CleanupSwitchLoadsAndUnloadsTheSelectedModel) {
  installSelectedModel();
  state->setCleanupEnabled(true);
  awaitTask(state->applyCleanupBackendSettings());
  EXPECT_EQ(state->textCleanupManager->state(), CleanupModelState::ready());
  EXPECT_EQ(llama.log->count("llm.load"), 1);

  state->setCleanupEnabled(false);
  awaitTask(state->applyCleanupBackendSettings());
  EXPECT_EQ(state->textCleanupManager->state(), CleanupModelState::idle());
  EXPECT_EQ(llama.log->count("llm.release"), 1);
}

// Quick clicks on the cleanup switch: whatever order the loads end in, the last click decides
// whether a model is loaded.
TEST_F(TextCleanupModelLifecycleTest, TheLastClickOfQuickSwitchingDecides) {
  installSelectedModel();
  llama.holdLoads = true;
  const std::vector<std::vector<bool>> clickRuns = {{true, false}, {true, false, true}, {true, false, true, false}};
  for (const std::vector<bool>& clicks : clickRuns) {
    SCOPED_TRACE(clicks.size());
    std::vector<QCoro::Task<>> applies;
    // The applies are started without being awaited, so for {true, false, true} three of them
    // overlap while loads are held.
    for (const bool on : clicks) {
      state->setCleanupEnabled(on);
      applies.push_back(state->applyCleanupBackendSettings());
    }
    // The loads end late, one after another.
    while (llama.finishLoad()) QCoreApplication::processEvents();
    // Awaited after the held loads have ended; awaiting an apply earlier could hang on a load that
    // nothing finishes.
    for (QCoro::Task<>& apply : applies) awaitTask(apply);
    TextCleanupManager& manager = *state->textCleanupManager;
    if (clicks.back()) {
      EXPECT_EQ(manager.state(), CleanupModelState::ready());
      EXPECT_EQ(manager.activeLoadedModelKind(), manager.selectedCleanupModelKind());
    } else {
      EXPECT_EQ(manager.state(), CleanupModelState::idle());
      EXPECT_EQ(manager.activeLoadedModelKind(), std::nullopt);
    }
    // The runs share one coordinator, so each must leave it switched off and unloaded for the
    // next.
    state->setCleanupEnabled(false);
    awaitTask(state->applyCleanupBackendSettings());
  }
}

// Quitting while a slow generation runs cancels it and waits for the engine to stop before
// the model and the backend go.
TEST_F(TextCleanupModelLifecycleTest, QuitCancelsAndWaitsForTheGenerationBeforeReleasingTheBackend) {
  installSelectedModel();
  state->setCleanupEnabled(true);
  awaitTask(state->applyCleanupBackendSettings());
  std::shared_ptr<FakeLlamaChatModel> model = llama.lastModel();
  ASSERT_TRUE(model);
  model->holdGenerations = true;
  // Cancelling alone does not end the fake's generation, so the timer below decides when it stops.
  model->ignoreCancellation = true;
  QCoro::Task<QString> dictation = state->textCleanupManager->cleanup("hello", std::nullopt, std::nullopt);
  ASSERT_EQ(model->heldGenerations(), 1);

  // The engine stops only a while after it was asked to, on its own.
  QTimer::singleShot(0, [this, engine = model.get()] {
    EXPECT_TRUE(engine->cancellations.last()->isCancelled());
    llama.log->record("engine stopped");
    engine->finishGeneration(Result<QString>(DomainError::cancelled()));
  });
  std::weak_ptr<FakeLlamaChatModel> released = model;
  // The test's own reference must go first, or the weak pointer could not expire. The timer
  // captures a raw pointer for the same reason.
  model.reset();
  state->shutdown();

  EXPECT_TRUE(released.expired());
  const QStringList events = llama.log->events();
  const qsizetype stopped = events.indexOf("engine stopped");
  const qsizetype modelGone = events.indexOf("llm.release");
  // indexOf gives -1 for a missing event, which would pass the "less than" check below.
  ASSERT_GE(stopped, 0);
  EXPECT_LT(stopped, modelGone);
  EXPECT_LT(modelGone, events.indexOf("llm.releaseBackend"));
  EXPECT_EQ(events.count("llm.releaseBackend"), 1);
  ASSERT_TRUE(spinUntil([&] { return dictation.isReady(); }));
}

}  // namespace
}  // namespace wendril::test
