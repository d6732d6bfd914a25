#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "SettingsRig.h"
#include "cleanup/CleanupModelTestSupport.h"
#include "cleanup/TextCleanupManager.h"
#include "settings/ModelInventoryCard.h"
#include "settings/ModelsSection.h"
#include "settings/RuntimeModelRows.h"
#include "settings/SettingsView.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/FakeLlamaChat.h"
#include "support/FakeScheduler.h"
#include "support/QtPrinters.h"

namespace wendril::test {
namespace {

using Kind = LocalCleanupModelKind;
// The selection a fresh rig starts with: tests load it through applyCleanupBackendSettings without
// choosing it first. A different default would break them.
constexpr Kind kSmall = Kind::qwen35_0_8b_q4_k_m;
// Stands for a model that is not selected, so downloading or removing it must leave kSmall alone.
constexpr Kind kMedium = Kind::qwen35_2b_q4_k_m;

// The Models page over the settings rig, with a cleanup engine over a fake chat engine and a
// hub the test drives by hand.
class ModelsSectionTest : public ::testing::Test {
 protected:
  // The services have to be complete before AppState takes them by move; changing the local struct
  // afterwards would not reach the state.
  void SetUp() override {
    AppServices services = rig.services();
    services.llamaChat = &llama;
    services.cleanupModelHub = &cleanupHub;
    // Reads speechLoadError at the moment of each load, so a test can set or clear the error after
    // the state exists. The returned future is already finished, so a load needs no network and no
    // waiting.
    services.modelLoadOverride = [this](const SpeechModelDescriptor&) {
      return QtFuture::makeReadyFuture(speechLoadError ? Result<void>(*speechLoadError) : Result<void>());
    };
    rig.state = std::make_unique<AppState>(rig.settings, rig.secrets, rig.debugLog, std::move(services));
  }

  // The scheduler and chooser are swapped in after the page is built but before any action, so no
  // test waits on real time or meets a real dialog. The returned reference is valid only while
  // view holds this page; a second call replaces it.
  ModelsSection& open() {
    view = std::make_unique<SettingsView>(rig.environment(), SettingsSection::models);
    auto& section = *static_cast<ModelsSection*>(view->currentPage());
    section.inventory->scheduler = &scheduler;
    // Keeps the callback instead of answering it, which leaves the chooser "open" until the test
    // calls pendingChoice: with nullopt for a cancel, or with a path for a chosen file.
    section.chooseCustomModelFile = [this](QWidget*, std::function<void(std::optional<QString>)> done) {
      ++choosersOpened;
      pendingChoice = std::move(done);
    };
    return section;
  }

  TextCleanupManager& cleanup() { return *rig.state->textCleanupManager; }
  QString cleanupFile(Kind kind) {
    return QDir(TextCleanupManager::modelsDirectory()).filePath(cleanup().descriptor(kind).fileName);
  }
  // The local QFile closes on return, so the bytes are on disk before the caller goes on. A failed
  // ASSERT leaves only this helper, not the calling test.
  void installCleanup(Kind kind) {
    QDir().mkpath(TextCleanupManager::modelsDirectory());
    QFile file(cleanupFile(kind));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ggufBytes());
  }
  // Returns a copy of the row as it is after pending events have run, so a status kept from an
  // earlier call can be out of date. An unknown id records a failure and gives an empty row;
  // inside a spinUntil condition that happens on each poll.
  RuntimeModelRow row(ModelsSection& section, const QString& id) {
    QCoreApplication::processEvents();
    for (const RuntimeModelRow& candidate : section.runtimeModelRows()) {
      if (candidate.id == id) return candidate;
    }
    ADD_FAILURE() << "no row " << id.toStdString();
    return {};
  }
  // Inventory ids of cleanup models are the prefix plus the file name, for example
  // "cleanup-Qwen3.5-2B-Q4_K_M.gguf" for kMedium.
  QString idOf(Kind kind) { return RuntimeModelRow::cleanupIdPrefix + cleanup().descriptor(kind).fileName; }
  // Unlike row(), a missing id gives null without recording a failure. Look the row up again after
  // a status change instead of keeping the pointer: which buttons exist depends on the status.
  ModelInventoryRow* rowView(ModelsSection& section, const QString& id) {
    QCoreApplication::processEvents();
    for (ModelInventoryRow* view : section.inventory->rowViews()) {
      if (view->row.id == id) return view;
    }
    return nullptr;
  }
  // setCurrentIndex alone does not emit activated, which QComboBox sends only for a user's choice,
  // so the signal is emitted by hand. findData gives -1 for unknown data, and the assertion stops
  // before that would clear the selection.
  void activate(QComboBox* picker, const QString& data) {
    const int index = picker->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    picker->setCurrentIndex(index);
    emit picker->activated(index);
  }
  // The name must be a known model with a source, since both lookups are dereferenced unchecked.
  // The content is a dummy: having the files in place is enough for the inventory to show the
  // model as loaded.
  void placeSpeechFiles(const QString& name) {
    const SpeechModelDescriptor entry = *SpeechModelDescriptor::descriptor(name);
    const QStringList files = SpeechModelStore::source(entry)->files;
    for (const QString& file : files) {
      const QString path = SpeechModelStore::filesFolder(entry) + QLatin1Char('/') + file;
      // Makes the parent of each file rather than the model folder once, so a listed name may
      // contain subfolders.
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write("data");
    }
  }

  // Members are destroyed in reverse order, and the tests depend on it: the view goes before the
  // scheduler its inventory points to, and the rig with its AppState goes before the chat engine
  // and hub that the state was given.
  FakeLlamaChat llama;
  ScriptedModelHub cleanupHub;
  // The outcome of every speech-model load.
  std::optional<DomainError> speechLoadError;
  SettingsRig rig;
  FakeScheduler scheduler;
  std::unique_ptr<SettingsView> view;
  int choosersOpened = 0;
  // Empty until a chooser has been opened; calling it before then throws std::bad_function_call.
  std::function<void(std::optional<QString>)> pendingChoice;
};

TEST_F(ModelsSectionTest, PickersShowAndWriteTheSettings) {
  ModelsSection& section = open();
  AppState& state = *rig.state;
  const QList<SpeechModelDescriptor>& models = state.modelManager->availableModels();
  ASSERT_EQ(section.speechPicker->count(), models.size());
  EXPECT_EQ(section.speechPicker->itemText(1), "Accuracy (small.en \u2014 ~466 MB)");
  EXPECT_EQ(section.speechPicker->currentData().toString(), state.speechModel());
  EXPECT_EQ(section.languagePicker->count(), 14);
  EXPECT_EQ(section.languagePicker->itemText(0), "Auto-detect");
  EXPECT_EQ(section.languagePicker->itemData(13).toString(), "hi");

  // Choosing a speech model stores it and loads it.
  activate(section.speechPicker, QStringLiteral("openai_whisper-tiny.en"));
  EXPECT_EQ(state.speechModel(), "openai_whisper-tiny.en");
  EXPECT_EQ(state.modelManager->modelName(), "openai_whisper-tiny.en");

  // A non-English language with an English-only model warns; the language alone loads nothing.
  EXPECT_TRUE(section.englishOnlyWarning->isHidden());
  // The stored model is still the English-only tiny.en here, so Spanish brings the warning up.
  // Switching to the small model without ".en" takes it away while the language stays Spanish.
  activate(section.languagePicker, QStringLiteral("es"));
  EXPECT_EQ(state.preferredLanguage(), "es");
  EXPECT_FALSE(section.englishOnlyWarning->isHidden());
  activate(section.speechPicker, QStringLiteral("openai_whisper-small"));
  EXPECT_TRUE(section.englishOnlyWarning->isHidden());
  struct Case {
    const char* language;
    const char* model;
    bool warns;
  };
  // Only a fixed language other than English together with an English-only model warns.
  // Auto-detect with tiny.en stays quiet, and so does German with a model that is not
  // English-only.
  for (const Case& c : {Case{"es", "openai_whisper-tiny.en", true}, Case{"auto", "openai_whisper-tiny.en", false},
                        Case{"en", "openai_whisper-small.en", false}, Case{"de", "toolkit_parakeet-v3", false}}) {
    EXPECT_EQ(ModelsSection::showsEnglishOnlyWarning(c.language, c.model), c.warns) << c.language << " " << c.model;
  }

  // The cleanup picker: the four built-in models, a divider, and the user's own file.
  QStringList entries;
  // The divider counts as an item with empty text, so four models, the divider and "Custom…" make
  // six entries.
  for (int i = 0; i < section.cleanupPicker->count(); ++i) entries.append(section.cleanupPicker->itemText(i));
  EXPECT_EQ(entries,
            (QStringList{"Qwen 3.5 0.8B Q4_K_M (Very fast)", "Qwen 3.5 2B Q4_K_M (Fast)", "Qwen 3.5 4B Q4_K_M (Full)",
                         "DeepSeek R1 Distill Qwen 7B Q4_K_M", "", "Custom\u2026"}));
}

// A new cleanup model is stored at once, and loaded only while cleanup is on.
TEST_F(ModelsSectionTest, ChoosingACleanupModelLoadsItOnlyWhileCleanupIsOn) {
  // Both files are on disk, so a load would need no download. That no load is seen later is then
  // due to cleanup being off, not to a missing file.
  installCleanup(kSmall);
  installCleanup(kMedium);
  rig.state->setCleanupEnabled(false);
  ModelsSection& section = open();
  activate(section.cleanupPicker, rawValue(kMedium));
  EXPECT_EQ(cleanup().selectedCleanupModelKind(), kMedium);
  EXPECT_EQ(rig.settings.stringValue(TextCleanupManager::selectedCleanupModelKindKey), rawValue(kMedium));
  // Gives a load that was merely queued the chance to show up before the check that there was
  // none.
  QCoreApplication::processEvents();
  EXPECT_TRUE(llama.loadsSeen.isEmpty());
  EXPECT_EQ(cleanup().state(), CleanupModelState::idle());

  rig.state->setCleanupEnabled(true);
  activate(section.cleanupPicker, rawValue(kSmall));
  ASSERT_TRUE(spinUntil([&] { return cleanup().state() == CleanupModelState::ready(); }));
  EXPECT_EQ(cleanup().activeLoadedModelKind(), kSmall);
  // One load in total: choosing kMedium while cleanup was off did not get loaded later, when
  // cleanup came on.
  EXPECT_EQ(llama.loadsSeen.size(), 1);
}

TEST_F(ModelsSectionTest, TheUsersOwnFileIsChosenThroughTheFileChooser) {
  ModelsSection& section = open();
  EXPECT_TRUE(section.customFileRow->isHidden());
  // No file yet: the chooser opens at once and nothing loads; cancelling keeps "Custom…".
  activate(section.cleanupPicker, rawValue(Kind::custom));
  EXPECT_EQ(choosersOpened, 1);
  EXPECT_TRUE(section.showCustomModelPicker);
  // Cancelling closes the chooser but does not fall back to the earlier model: the selection stays
  // on custom without a file, and the file row stays visible for another try.
  pendingChoice(std::nullopt);
  EXPECT_FALSE(section.showCustomModelPicker);
  EXPECT_EQ(cleanup().selectedCleanupModelKind(), Kind::custom);
  EXPECT_FALSE(section.customFileRow->isHidden());
  EXPECT_EQ(section.customFileName->text(), "No file selected");
  EXPECT_TRUE(llama.loadsSeen.isEmpty());

  // Browse… and a chosen file: stored unchanged, its name shown, and loaded (cleanup is on).
  const QString path = QDir(rig.dataDir.path()).filePath("my models/tuned.gguf");
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ggufBytes());
  // The QFile stays in scope for the rest of the test, so it is closed by hand; otherwise bytes
  // could still sit in its buffer when the page loads the path.
  file.close();
  QTest::mouseClick(section.browseButton, Qt::LeftButton);
  EXPECT_EQ(choosersOpened, 2);
  pendingChoice(path);
  EXPECT_EQ(cleanup().customModelPath(), path);
  EXPECT_EQ(rig.settings.stringValue(TextCleanupManager::customCleanupModelPathKey), path);
  QCoreApplication::processEvents();
  // The label shows only the last path component, while the setting keeps the full path, including
  // the folder with a space in its name.
  EXPECT_EQ(section.customFileName->text(), "tuned.gguf");
  ASSERT_TRUE(spinUntil([&] { return cleanup().state() == CleanupModelState::ready(); }));
  EXPECT_EQ(llama.loadsSeen.last().modelPath, path);

  // Back to "Custom…" with a stored path loads it at once, without the chooser.
  activate(section.cleanupPicker, rawValue(kSmall));
  activate(section.cleanupPicker, rawValue(Kind::custom));
  // Still the two openings from before: one for the first custom choice and one for the Browse
  // click.
  EXPECT_EQ(choosersOpened, 2);
}

TEST_F(ModelsSectionTest, TheInventoryShowsTheSharedRowsAndTheDownloadSummary) {
  installCleanup(kMedium);
  ModelsSection& section = open();
  // Built by the shared function from the same managers, so the page must show the same rows, in
  // the same order and with equal content.
  const QList<RuntimeModelRow> rows = runtimeModelRows(*rig.state->modelManager, cleanup(), rig.state->speechModel());
  ASSERT_EQ(section.inventory->rowViews().size(), rows.size());
  for (qsizetype i = 0; i < rows.size(); ++i) EXPECT_EQ(section.inventory->rowViews().at(i)->row, rows.at(i));
  EXPECT_TRUE(section.downloadSummary->isHidden());

  // The hub must have the file on offer before the download starts; without an offer it answers
  // 404, as the failure tests below use.
  cleanupHub.offer(cleanup().descriptor(Kind::qwen35_4b_q4_k_m), ggufBytes());
  section.downloadRuntimeModel(row(section, idOf(Kind::qwen35_4b_q4_k_m)));
  ASSERT_TRUE(spinUntil([&] { return cleanupHub.downloading(); }));
  QCoreApplication::processEvents();
  // Until the hub reports a fraction there is no percentage to show, so the summary says
  // "Preparing".
  EXPECT_EQ(section.downloadSummary->text(), "Preparing Qwen 3.5 4B Q4_K_M (Full)...");
  // Percentages are cut, not rounded: 0.426 gives 42%, in the summary and on the row alike.
  cleanupHub.progress(0.426);
  ASSERT_TRUE(spinUntil([&] { return !section.downloadSummary->text().startsWith("Preparing"); }));
  EXPECT_EQ(section.downloadSummary->text(), "Downloading Qwen 3.5 4B Q4_K_M (Full) (42%)...");
  EXPECT_EQ(rowView(section, idOf(Kind::qwen35_4b_q4_k_m))->statusLabel->text(), "Downloading 42%");
  cleanupHub.finish();
  ASSERT_TRUE(spinUntil([&] { return section.downloadSummary->isHidden(); }));
}

// Downloading a cleanup model that is not the selected one only fetches it: the selected model
// stays the loaded one, so dictations keep being cleaned.
TEST_F(ModelsSectionTest, DownloadingAnUnselectedCleanupModelKeepsTheSelectedOneLoaded) {
  installCleanup(kSmall);
  rig.state->setCleanupEnabled(true);
  // Waits for kSmall to be loaded from disk, which is the one load that the count further down
  // allows.
  awaitTask(rig.state->applyCleanupBackendSettings());
  ASSERT_EQ(cleanup().activeLoadedModelKind(), kSmall);
  ModelsSection& section = open();
  cleanupHub.offer(cleanup().descriptor(kMedium), ggufBytes());
  QTest::mouseClick(rowView(section, idOf(kMedium))->downloadButton, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return cleanupHub.downloading(); }));
  // A download without a reported fraction carries nullopt. The engine's own state stays ready
  // meanwhile, because fetching another model does not touch the loaded one.
  EXPECT_EQ(row(section, idOf(kMedium)).status, RuntimeModelStatus::downloading(std::nullopt));
  EXPECT_EQ(cleanup().state(), CleanupModelState::ready());
  cleanupHub.finish();
  ASSERT_TRUE(spinUntil([&] { return row(section, idOf(kMedium)).status == RuntimeModelStatus::loaded(); }));
  EXPECT_EQ(cleanup().selectedCleanupModelKind(), kSmall);
  EXPECT_EQ(section.cleanupPicker->currentData().toString(), rawValue(kSmall));
  EXPECT_EQ(cleanup().activeLoadedModelKind(), kSmall);
  EXPECT_EQ(cleanup().state(), CleanupModelState::ready());
  EXPECT_EQ(llama.loadsSeen.size(), 1);

  // The selected model's own download loads it while cleanup is on, and only fetches it while
  // cleanup is off.
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // Each pass needs the model out of memory and its file gone, or there would be nothing to
    // download. The second pass also deletes what the first one fetched.
    cleanup().unloadModels();
    QFile::remove(cleanupFile(kSmall));
    rig.state->setCleanupEnabled(enabled);
    cleanupHub.offer(cleanup().descriptor(kSmall), ggufBytes());
    section.downloadRuntimeModel(row(section, idOf(kSmall)));
    ASSERT_TRUE(spinUntil([&] { return cleanupHub.downloading(); }));
    cleanupHub.finish();
    if (enabled) {
      ASSERT_TRUE(spinUntil([&] { return cleanup().state() == CleanupModelState::ready(); }));
      EXPECT_EQ(cleanup().activeLoadedModelKind(), kSmall);
    } else {
      // On a row, "loaded" means that the file is on disk, not that the engine holds it: the row
      // reads loaded while the engine is idle and has no active model.
      ASSERT_TRUE(spinUntil([&] { return row(section, idOf(kSmall)).status == RuntimeModelStatus::loaded(); }));
      EXPECT_EQ(cleanup().activeLoadedModelKind(), std::nullopt);
      EXPECT_EQ(cleanup().state(), CleanupModelState::idle());
    }
  }
}

TEST_F(ModelsSectionTest, DownloadingASpeechModelSelectsAndLoadsIt) {
  ModelsSection& section = open();
  AppState& state = *rig.state;
  QTest::mouseClick(rowView(section, "openai_whisper-tiny.en")->downloadButton, Qt::LeftButton);
  // Checked straight after the click without spinning, because the scripted load finishes at once.
  // Only the picker needs events to run before it follows.
  EXPECT_EQ(state.speechModel(), "openai_whisper-tiny.en");
  EXPECT_EQ(state.modelManager->modelName(), "openai_whisper-tiny.en");
  QCoreApplication::processEvents();
  EXPECT_EQ(section.speechPicker->currentData().toString(), "openai_whisper-tiny.en");
}

// Removal deletes the files of any row that is not selected, the Qwen3-ASR row's too; a
// removal that removes nothing says so under the inventory.
TEST_F(ModelsSectionTest, RemovalDeletesFilesAndSaysWhenNothingWasRemoved) {
  installCleanup(kMedium);
  const QString qwen = QStringLiteral("toolkit_qwen3-asr-0.6b-int8");
  placeSpeechFiles(qwen);
  placeSpeechFiles("openai_whisper-tiny.en");
  ModelsSection& section = open();

  // Through the trash button: "Removing..." first, the files gone after 0.1 s.
  ModelInventoryRow* medium = rowView(section, idOf(kMedium));
  ASSERT_NE(medium->removeButton, nullptr);
  QTest::mouseClick(medium->removeButton, Qt::LeftButton);
  EXPECT_EQ(medium->statusLabel->text(), "Removing...");
  // The click only marks the row; the deletion waits on the scheduler, so the file survives until
  // the clock is advanced by 0.1 s.
  EXPECT_TRUE(QFileInfo::exists(cleanupFile(kMedium)));
  scheduler.advance(0.1);
  EXPECT_FALSE(QFileInfo::exists(cleanupFile(kMedium)));
  QCoreApplication::processEvents();
  EXPECT_EQ(rowView(section, idOf(kMedium))->statusLabel->text(), "Not loaded");
  EXPECT_NE(rowView(section, idOf(kMedium))->downloadButton, nullptr);
  EXPECT_TRUE(section.inventoryMessage->isHidden());

  // No speech model was loaded in this test, so this status comes from the placed files alone.
  const RuntimeModelRow qwenRow = row(section, qwen);
  ASSERT_EQ(qwenRow.status, RuntimeModelStatus::loaded());
  // Called directly, the removal is immediate: the folder is gone without advancing the scheduler.
  // The short delay belongs to the trash button's path.
  section.deleteRuntimeModel(qwenRow);
  EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::filesFolder(*SpeechModelDescriptor::descriptor(qwen))));
  EXPECT_EQ(row(section, qwen).status, RuntimeModelStatus::notLoaded());
  EXPECT_TRUE(section.inventoryMessage->isHidden());

  // Rows that went stale: their files are gone already.
  struct Case {
    RuntimeModelRow row;
    QString message;
  };
  // The copy is taken while the files still exist. Deleting them behind the page's back then
  // leaves a row that claims more than the disk holds.
  const RuntimeModelRow tiny = row(section, "openai_whisper-tiny.en");
  QDir(SpeechModelStore::filesFolder(*SpeechModelDescriptor::descriptor(tiny.id))).removeRecursively();
  // The second row is built by hand with empty texts, yet its message names the model in full, so
  // the name is looked up from the id and not read from the row.
  const std::vector<Case> cases = {
      {tiny, "Nothing was removed: no downloaded files of Whisper tiny.en (speed) were found."},
      {RuntimeModelRow{idOf(kMedium), "", "", false, RuntimeModelStatus::loaded()},
       "Nothing was removed: no downloaded file of Qwen 3.5 2B Q4_K_M (Fast) was found."},
  };
  for (const Case& c : cases) {
    section.deleteRuntimeModel(c.row);
    EXPECT_FALSE(section.inventoryMessage->isHidden());
    EXPECT_EQ(section.inventoryMessage->text(), c.message);
  }
  // The next action clears the message.
  section.downloadRuntimeModel(row(section, "openai_whisper-tiny.en"));
  EXPECT_TRUE(section.inventoryMessage->isHidden());
}

// However a cleanup download was started, its failure shows on the model's row with a
// labelled retry and in the page's red line, worded for people.
enum class CleanupStart { inventory, picker, appStart };

// Inherits the whole Models page fixture and adds the way the download is started as the
// parameter.
class CleanupModelFailureTest : public ModelsSectionTest, public ::testing::WithParamInterface<CleanupStart> {};

// Nothing is offered to the hub at first, so each way of starting ends in the 404. The test then
// makes the offer and recovers through the retry button.
TEST_P(CleanupModelFailureTest, ShowsOnItsRowWithARetryAndInTheRedLine) {
  ModelsSection& section = open();
  Kind kind = kMedium;
  switch (GetParam()) {
    case CleanupStart::inventory:
      section.downloadRuntimeModel(row(section, idOf(kMedium)));
      break;
    case CleanupStart::picker:
      rig.state->setCleanupEnabled(true);
      activate(section.cleanupPicker, rawValue(kMedium));
      break;
    case CleanupStart::appStart:
      // A start of the app loads the selected model, which is kSmall here because nothing else was
      // chosen; the other two starts name kMedium themselves.
      kind = kSmall;
      rig.state->setCleanupEnabled(true);
      rig.state->applyCleanupBackendSettings();
      break;
  }
  // The download fails asynchronously and the future from applyCleanupBackendSettings is not
  // awaited, so the failure on the row is what shows that the attempt is over.
  ASSERT_TRUE(spinUntil([&] { return row(section, idOf(kind)).failure.has_value(); }));
  ModelInventoryRow* failed = rowView(section, idOf(kind));
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->statusLabel->text(), "Download failed");
  EXPECT_EQ(failed->downloadButton, nullptr);
  ASSERT_NE(failed->retryButton, nullptr);
  EXPECT_EQ(failed->retryButton->text(), "Retry");
  // The message drops the bracketed hint: "Qwen 3.5 2B Q4_K_M (Fast)" becomes "Qwen 3.5 2B
  // Q4_K_M".
  const QString name = cleanup().descriptor(kind).displayName;
  EXPECT_EQ(section.inventoryMessage->text(),
            "Could not download " + name.left(name.indexOf(" (")) + ": the model server answered 404 (not found).");
  EXPECT_FALSE(section.inventoryMessage->isHidden());

  // The server has the file now: the retry fetches it and the failure goes.
  cleanupHub.offer(cleanup().descriptor(kind), ggufBytes());
  QTest::mouseClick(failed->retryButton, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return cleanupHub.downloading(); }));
  // The old failure and the red line go as soon as the retry is downloading, not only once it has
  // succeeded.
  EXPECT_FALSE(row(section, idOf(kind)).failure);
  EXPECT_TRUE(section.inventoryMessage->isHidden());
  cleanupHub.finish();
  ASSERT_TRUE(spinUntil([&] { return row(section, idOf(kind)).status == RuntimeModelStatus::loaded(); }));
  EXPECT_TRUE(section.inventoryMessage->isHidden());
}

INSTANTIATE_TEST_SUITE_P(HowItStarted, CleanupModelFailureTest,
                         ::testing::Values(CleanupStart::inventory, CleanupStart::picker, CleanupStart::appStart));

TEST_F(ModelsSectionTest, ASpeechModelThatFailedAtStartShowsOnItsRowAndRetryLoadsItAgain) {
  AppState& state = *rig.state;
  // Has to be set before loadModel, which takes its outcome from here. The hub's raw wording must
  // not reach the page: the message below is made from the model's name and the code 404.
  speechLoadError = DomainError(QStringLiteral("Wendril.ModelHub"), 404,
                                QStringLiteral("The model hub answered HTTP 404 for csukuangfj/whatever."));
  // The load fails before the page exists, so the page has to take the failure from the manager's
  // state rather than from a signal it could have heard.
  awaitTask(state.modelManager->loadModel());
  ASSERT_EQ(state.modelManager->state(), ModelManagerState::error);
  ModelsSection& section = open();
  ModelInventoryRow* failed = rowView(section, state.speechModel());
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->statusLabel->text(), "Download failed");
  ASSERT_NE(failed->retryButton, nullptr);
  EXPECT_EQ(section.inventoryMessage->text(),
            "Could not download Whisper small.en: the model server answered 404 (not found).");

  // The same load now succeeds, so the retry differs from the first attempt only in the hub's
  // answer.
  speechLoadError.reset();
  QTest::mouseClick(failed->retryButton, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return state.modelManager->state() == ModelManagerState::ready; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(row(section, state.speechModel()).failure);
  EXPECT_TRUE(section.inventoryMessage->isHidden());
  EXPECT_EQ(rowView(section, state.speechModel())->retryButton, nullptr);
}

}  // namespace
}  // namespace wendril::test
