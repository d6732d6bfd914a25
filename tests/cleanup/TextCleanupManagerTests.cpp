/*
 * Checks how the cleanup manager takes its choices from a settings store, writes them back, and
 * derives model rows and installed kinds from them. Values that must be seen at creation are put
 * in the store before the manager is built; later changes go through its setters and are read back
 * from the store or from a second manager. Installed kinds come from files made under a scratch
 * data folder, or from an availability map handed to the constructor. No model is loaded: the last
 * test covers only the refusal of a cleanup request.
 */
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cleanup/CleanupBackendError.h"
#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataDir.h"

namespace wendril {
namespace {

using Kind = LocalCleanupModelKind;
using Kinds = std::set<LocalCleanupModelKind>;

// GoogleTest builds a new fixture object for each test, so settings made by one test never reach
// another. Managers are locals of the test bodies and therefore go before the settings they keep
// using.
class TextCleanupManagerTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs without a usable scratch folder.
  void SetUp() override { ASSERT_TRUE(dataDir.isValid()); }

  // Leaves an empty file at the path, emptying one that already stands there. A failed assertion
  // returns only from this helper; the calling test goes on.
  void touch(const QString& path) {
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  ::wendril::test::ScopedDataDir dataDir;
  InMemorySettingsStore settings;
};

TEST_F(TextCleanupManagerTest, StoredChoiceAtCreation) {
  // No stored value means the key is absent; no initial kind leaves the decision to the store.
  struct Case {
    const char* name;
    std::optional<QString> stored;
    std::optional<Kind> initialKind;
    Kind expected;
  };
  const QList<Case> cases{
      {"fresh installation", std::nullopt, std::nullopt, Kind::qwen35_0_8b_q4_k_m},
      {"stored kind restored", QStringLiteral("qwen35_4b_q4_k_m"), std::nullopt, Kind::qwen35_4b_q4_k_m},
      {"stored custom restored with an empty path", QStringLiteral("custom"), std::nullopt, Kind::custom},
      {"unknown text falls back", QStringLiteral("gpt-9"), std::nullopt, Kind::qwen35_0_8b_q4_k_m},
      {"raw values are case-sensitive", QStringLiteral("CUSTOM"), std::nullopt, Kind::qwen35_0_8b_q4_k_m},
      {"initial kind wins", QStringLiteral("custom"), Kind::qwen35_2b_q4_k_m, Kind::qwen35_2b_q4_k_m},
  };
  for (const Case& c : cases) {
    // Each case needs a store of its own: creation writes the selection back, so a shared one
    // would hand a case's result to the next.
    InMemorySettingsStore store;
    if (c.stored) store.setValue(TextCleanupManager::selectedCleanupModelKindKey, *c.stored);
    TextCleanupManager manager(store, c.initialKind);
    EXPECT_EQ(manager.selectedCleanupModelKind(), c.expected) << c.name;
    // Written back at once, so a fresh installation stores its default and junk is replaced.
    EXPECT_EQ(store.stringValue(TextCleanupManager::selectedCleanupModelKindKey), rawValue(c.expected)) << c.name;
    // No case stores a path, so restoring the custom kind does not depend on having one.
    EXPECT_TRUE(manager.customModelPath().isEmpty()) << c.name;
    EXPECT_EQ(manager.state(), CleanupModelState::idle()) << c.name;
  }
}

TEST_F(TextCleanupManagerTest, ChoicesAreStoredAtOnce) {
  settings.setValue(TextCleanupManager::customCleanupModelPathKey, QStringLiteral("/old/model.gguf"));
  TextCleanupManager manager(settings);
  EXPECT_EQ(manager.customModelPath(), "/old/model.gguf");
  int kindChanges = 0;
  // Connected after creation, so only changes made through the setter count. The lambda runs
  // directly within the emit.
  QObject::connect(&manager, &TextCleanupManager::selectedCleanupModelKindChanged, [&] { ++kindChanges; });

  manager.setSelectedCleanupModelKind(Kind::deepseek_r1_qwen_7b_q4_k_m);
  EXPECT_EQ(settings.stringValue(TextCleanupManager::selectedCleanupModelKindKey), "deepseek_r1_qwen_7b_q4_k_m");
  EXPECT_EQ(kindChanges, 1);

  manager.setCustomModelPath(QStringLiteral(" /nowhere/missing.gguf"));  // kept as typed, unchecked
  EXPECT_EQ(settings.stringValue(TextCleanupManager::customCleanupModelPathKey), " /nowhere/missing.gguf");

  // Built while the first manager is still alive: the choices must already be in the store, not
  // written when a manager is destroyed.
  TextCleanupManager reopened(settings);
  EXPECT_EQ(reopened.selectedCleanupModelKind(), Kind::deepseek_r1_qwen_7b_q4_k_m);
  EXPECT_EQ(reopened.customModelPath(), " /nowhere/missing.gguf");
}

TEST_F(TextCleanupManagerTest, BuiltInRows) {
  settings.setValue(TextCleanupManager::modelHubBaseURLKey, QStringLiteral("http://127.0.0.1:9"));
  TextCleanupManager manager(settings);
  using R = CleanupModelRecommendation;
  // Each url is the base setting, the repository, "/resolve/main/" and the row's file name. That
  // same name is looked for in the models folder, so changing it would stop a file already there
  // from counting as installed.
  const QList<CleanupModelDescriptor> expected{
      {Kind::qwen35_0_8b_q4_k_m, "Qwen 3.5 0.8B Q4_K_M (Very fast)", "~535 MB", "Qwen3.5-0.8B-Q4_K_M.gguf",
       "http://127.0.0.1:9/unsloth/Qwen3.5-0.8B-GGUF/resolve/main/Qwen3.5-0.8B-Q4_K_M.gguf", 2048, R::veryFast},
      {Kind::qwen35_2b_q4_k_m, "Qwen 3.5 2B Q4_K_M (Fast)", "~1.3 GB", "Qwen3.5-2B-Q4_K_M.gguf",
       "http://127.0.0.1:9/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf", 2048, R::fast},
      {Kind::qwen35_4b_q4_k_m, "Qwen 3.5 4B Q4_K_M (Full)", "~2.8 GB", "Qwen3.5-4B-Q4_K_M.gguf",
       "http://127.0.0.1:9/unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf", 4096, R::full},
      {Kind::deepseek_r1_qwen_7b_q4_k_m, "DeepSeek R1 Distill Qwen 7B Q4_K_M", "~4.7 GB",
       "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf",
       "http://127.0.0.1:9/unsloth/DeepSeek-R1-Distill-Qwen-7B-GGUF/resolve/main/"
       "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf",
       8192, std::nullopt},
  };
  for (const CleanupModelDescriptor& row : expected) {
    EXPECT_TRUE(manager.descriptor(row.kind) == row) << rawValue(row.kind).toStdString();
  }
  // The base is looked up when a descriptor is asked for: the same manager returns to the public
  // hub once the setting is gone.
  settings.remove(TextCleanupManager::modelHubBaseURLKey);
  EXPECT_EQ(manager.descriptor(Kind::qwen35_0_8b_q4_k_m).url,
            "https://huggingface.co/unsloth/Qwen3.5-0.8B-GGUF/resolve/main/Qwen3.5-0.8B-Q4_K_M.gguf");
}

TEST_F(TextCleanupManagerTest, CustomDescriptorFollowsThePath) {
  struct Case {
    QString path;
    QString displayName;
    QString fileName;
  };
  // A trailing slash still yields the last component, where QFileInfo::fileName() would give an
  // empty name. An empty path changes only the display name to a fallback; the file name stays
  // empty.
  const QList<Case> cases{
      {"/home/me/models/my-model.gguf", "my-model.gguf", "my-model.gguf"},
      {"/home/me/models/", "models", "models"},
      {"", "Custom Model", ""},
  };
  TextCleanupManager manager(settings);
  for (const Case& c : cases) {
    manager.setCustomModelPath(c.path);
    const CleanupModelDescriptor custom = manager.descriptor(Kind::custom);
    EXPECT_EQ(custom.kind, Kind::custom);
    EXPECT_EQ(custom.displayName, c.displayName) << c.path.toStdString();
    EXPECT_EQ(custom.fileName, c.fileName) << c.path.toStdString();
    EXPECT_TRUE(custom.url.isEmpty());
    EXPECT_TRUE(custom.sizeDescription.isEmpty());
    EXPECT_EQ(custom.maxTokenCount, 4096);
    EXPECT_EQ(custom.recommendation, std::nullopt);
  }
}

TEST_F(TextCleanupManagerTest, InstalledKindsFromFiles) {
  // Created before any file exists, so the later results show that the disk is looked at on each
  // call rather than once at creation.
  TextCleanupManager manager(settings);
  EXPECT_EQ(TextCleanupManager::modelsDirectory(), dataDir.filePath(QStringLiteral("models")));
  EXPECT_EQ(manager.installedModelKinds(), Kinds{});

  touch(dataDir.filePath(QStringLiteral("models/Qwen3.5-2B-Q4_K_M.gguf")));
  EXPECT_EQ(manager.installedModelKinds(), Kinds{Kind::qwen35_2b_q4_k_m});

  // A folder with the file's name counts: presence is all that is checked.
  QDir().mkpath(dataDir.filePath(QStringLiteral("models/Qwen3.5-4B-Q4_K_M.gguf")));
  EXPECT_EQ(manager.installedModelKinds(), (Kinds{Kind::qwen35_2b_q4_k_m, Kind::qwen35_4b_q4_k_m}));

  manager.setCustomModelPath(dataDir.filePath(QStringLiteral("elsewhere/mine.gguf")));
  EXPECT_FALSE(manager.installedModelKinds().contains(Kind::custom));
  touch(manager.customModelPath());
  EXPECT_TRUE(manager.installedModelKinds().contains(Kind::custom));
  // The file still stands; clearing the path alone is enough to drop the custom kind.
  manager.setCustomModelPath(QString());
  EXPECT_FALSE(manager.installedModelKinds().contains(Kind::custom));
}

TEST_F(TextCleanupManagerTest, AvailabilityMapAloneDecidesBuiltInKinds) {
  touch(dataDir.filePath(QStringLiteral("models/Qwen3.5-2B-Q4_K_M.gguf")));
  const QString mine = dataDir.filePath(QStringLiteral("mine.gguf"));
  touch(mine);
  // With a map, a built-in kind counts only when mapped to true: 4B is listed without a file, 0.8B
  // is mapped to false and left out.
  TextCleanupManager manager(settings, std::nullopt,
                             {{Kind::qwen35_4b_q4_k_m, true}, {Kind::qwen35_0_8b_q4_k_m, false}});
  manager.setCustomModelPath(mine);
  // The 2B file exists but the map does not name it; the map is not asked about custom.
  EXPECT_EQ(manager.installedModelKinds(), (Kinds{Kind::qwen35_4b_q4_k_m, Kind::custom}));
}

TEST_F(TextCleanupManagerTest, GenerationWithoutALoadedModelIsRefused) {
  TextCleanupManager manager(settings, Kind::qwen35_2b_q4_k_m);
  QStringList lines;
  manager.debugLogger = [&](DebugLogCategory category, const QString& line) {
    EXPECT_EQ(category, DebugLogCategory::cleanup);
    lines.append(line);
  };
  // waitFor would swallow the exception, so a coroutine catches it.
  auto errorOf = [](QCoro::Task<QString> task) -> QCoro::Task<std::optional<CleanupBackendError>> {
    try {
      // The task is a by-value parameter, so the coroutine's frame owns it while suspended.
      co_await task;
    } catch (const CleanupBackendError& e) {
      co_return e;
    }
    // Reached only when nothing was thrown; an empty optional differs from the expected error, so
    // a cleanup that succeeds fails the test.
    co_return std::nullopt;
  };
  // Waits until the coroutine has finished, so the log line is in place for the next check.
  EXPECT_EQ(QCoro::waitFor(errorOf(manager.cleanup(QStringLiteral("msg"), std::nullopt, std::nullopt))),
            CleanupBackendError::unavailable());
  EXPECT_EQ(lines, QStringList{"Skipped local cleanup because model qwen35_2b_q4_k_m was not ready."});
}

}  // namespace
}  // namespace wendril
