/*
 * Checks the rows that runtimeModelRows builds from the model manager, the cleanup manager and the
 * chosen speech model, and the status text taken from such rows. The first two tests work on
 * values made by hand. The others run on a CoordinatorRig whose speech load is held, so a row's
 * status can be read while the load is still open. Between readings they change what a status
 * depends on: the model's files on disk, the download progress and the end of the load.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/CoordinatorRig.h"
#include "cleanup/TextCleanupManager.h"
#include "settings/RuntimeModelRows.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"

namespace wendril {
namespace {

using test::CoordinatorRig;
using Case = RuntimeModelStatus::Case;

// Returns a pointer into the given list, so it lives only as long as that list; the calls on a
// temporary rows() use it within the same expression. An id without a row gives null, which the
// callers here do not test for.
const RuntimeModelRow* rowWithId(const QList<RuntimeModelRow>& rows, const QString& id) {
  for (const RuntimeModelRow& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Makes a model look downloaded by writing each file its source names, with four bytes of content.
// The name must be one the catalogue knows, since the descriptor is dereferenced at once.
void placeFiles(const QString& name) {
  const SpeechModelDescriptor entry = *SpeechModelDescriptor::descriptor(name);
  const QStringList files = SpeechModelStore::source(entry)->files;
  for (const QString& file : files) {
    const QString path = SpeechModelStore::filesFolder(entry) + QLatin1Char('/') + file;
    // A listed file may lie in a subfolder, and QFile does not create folders, so the parent is
    // made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("data");
  }
}

TEST(RuntimeModelRowTest, FirstDownloadStatusTextNamesTheFirstDownloadingRow) {
  // Id and name are the same text and the row is unselected, so the examples differ only in name
  // and status.
  const auto row = [](QString name, RuntimeModelStatus status) {
    return RuntimeModelRow{name, name, QStringLiteral("~1 MB"), false, status};
  };
  struct Example {
    const char* what;
    QList<RuntimeModelRow> rows;
    std::optional<QString> text;
  };
  // Fractions are cut, not rounded: 0.426 gives 42% and 0.999 gives 99%, so 100% is not shown
  // early. In the last example A is loading, not downloading, and is passed over; B then wins over
  // C by position, not by progress.
  const std::vector<Example> examples = {
      {"nothing downloads",
       {row("A", RuntimeModelStatus::loaded()), row("B", RuntimeModelStatus::notLoaded())},
       std::nullopt},
      {"size not known yet", {row("A", RuntimeModelStatus::downloading(std::nullopt))}, "Preparing A..."},
      {"percent truncated", {row("A", RuntimeModelStatus::downloading(0.426))}, "Downloading A (42%)..."},
      {"first in list order",
       {row("A", RuntimeModelStatus::loading()), row("B", RuntimeModelStatus::downloading(0.999)),
        row("C", RuntimeModelStatus::downloading(0.5))},
       "Downloading B (99%)..."},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.what);
    EXPECT_EQ(RuntimeModelRow::firstDownloadStatusText(example.rows), example.text);
  }
}

TEST(RuntimeModelRowTest, DownloadingStatusesAreEqualOnlyWithTheSameProgress) {
  EXPECT_EQ(RuntimeModelStatus::downloading(std::nullopt), RuntimeModelStatus::downloading(std::nullopt));
  EXPECT_EQ(RuntimeModelStatus::downloading(0.5), RuntimeModelStatus::downloading(0.5));
  EXPECT_NE(RuntimeModelStatus::downloading(0.5), RuntimeModelStatus::downloading(std::nullopt));
}

class RuntimeModelRowsTest : public ::testing::Test {
 protected:
  // Runs after the members below are initialised, so the hold is set once the state exists but
  // before a test body asks for a load.
  RuntimeModelRowsTest() { rig.holdSpeechLoad = true; }
  QList<RuntimeModelRow> rows() {
    return runtimeModelRows(*state.modelManager, *state.textCleanupManager, state.speechModel());
  }

  CoordinatorRig rig;
  AppState& state = rig.make();
};

TEST_F(RuntimeModelRowsTest, ListsSpeechModelsThenBuiltInCleanupModelsWithTheirSelection) {
  // Files on disk are enough for the loaded status: no load is asked for here, and this model is
  // not the selected one.
  placeFiles(QStringLiteral("openai_whisper-tiny.en"));
  const QList<RuntimeModelRow> all = rows();
  const QList<SpeechModelDescriptor>& catalogue = state.modelManager->availableModels();
  // Four cleanup rows follow the speech rows, so the first of them sits at index catalogue.size().
  ASSERT_EQ(all.size(), catalogue.size() + 4);
  for (qsizetype i = 0; i < catalogue.size(); ++i) {
    EXPECT_EQ(all[i].id, catalogue[i].name);
    EXPECT_EQ(all[i].name, catalogue[i].displayTitle());
    EXPECT_FALSE(all[i].isCleanupRow());
  }
  EXPECT_EQ(all[0].name, "Whisper tiny.en (speed)");
  EXPECT_EQ(all[0].status, RuntimeModelStatus::loaded());
  EXPECT_EQ(all[1].status, RuntimeModelStatus::notLoaded());
  EXPECT_TRUE(rowWithId(all, state.speechModel())->isSelected);
  EXPECT_FALSE(all[0].isSelected);

  const RuntimeModelRow& firstCleanup = all[catalogue.size()];
  EXPECT_EQ(firstCleanup.id, "cleanup-Qwen3.5-0.8B-Q4_K_M.gguf");
  EXPECT_EQ(firstCleanup.name, "Qwen 3.5 0.8B Q4_K_M (Very fast)");
  EXPECT_EQ(firstCleanup.sizeDescription, "~535 MB");
  EXPECT_TRUE(firstCleanup.isSelected);
  EXPECT_EQ(all.last().id, "cleanup-DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf");

  // Rows are a snapshot: the list taken earlier keeps its selection, so a new one is built to see
  // the change.
  state.textCleanupManager->setSelectedCleanupModelKind(LocalCleanupModelKind::qwen35_4b_q4_k_m);
  const QList<RuntimeModelRow> after = rows();
  EXPECT_FALSE(after[catalogue.size()].isSelected);
  EXPECT_TRUE(rowWithId(after, "cleanup-Qwen3.5-4B-Q4_K_M.gguf")->isSelected);
}

TEST_F(RuntimeModelRowsTest, TheSpeechModelBeingFetchedDownloadsAndOnePresentOnDiskLoads) {
  // No files are placed for this model yet, which is what makes its load count as a download.
  const QString name = state.modelManager->modelName();
  state.modelManager->loadModel();
  ASSERT_EQ(state.modelManager->state(), ModelManagerState::loading);
  EXPECT_EQ(rowWithId(rows(), name)->status, RuntimeModelStatus::downloading(std::nullopt));
  state.modelManager->setDownloadProgress(0.25);
  EXPECT_EQ(rowWithId(rows(), name)->status, RuntimeModelStatus::downloading(0.25));
  // Another row is not the one loading.
  EXPECT_EQ(rowWithId(rows(), "openai_whisper-tiny.en")->status, RuntimeModelStatus::notLoaded());

  // The manager is still in its loading state; only the files' arrival turns the row from
  // downloading to loading.
  placeFiles(name);
  EXPECT_EQ(rowWithId(rows(), name)->status, RuntimeModelStatus::loading());
  rig.finishSpeechLoad();
  ASSERT_TRUE(test::spinUntil([&] { return state.modelManager->state() == ModelManagerState::ready; }));
  EXPECT_EQ(rowWithId(rows(), name)->status, RuntimeModelStatus::loaded());
}

}  // namespace
}  // namespace wendril
