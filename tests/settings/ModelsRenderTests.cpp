// Renders the Models page and the model inventory in their states to PNG, for a look:
// renders/ in the test's working folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTest>

#include "SettingsRig.h"
#include "cleanup/CleanupModelTestSupport.h"
#include "cleanup/TextCleanupManager.h"
#include "settings/ModelInventoryCard.h"
#include "settings/ModelsSection.h"
#include "settings/SettingsView.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/FakeLlamaChat.h"
#include "support/FakeScheduler.h"

namespace wendril::test {
namespace {

// Returns void because gtest's fatal assertions need it. When one fails, only this function ends:
// the calling test is marked failed but runs on.
void save(QWidget& widget, const QString& name) {
  const QString folder = QDir::current().filePath(QStringLiteral("renders"));
  // Also succeeds when the folder is already there, so a repeated run writes over its earlier
  // pictures.
  ASSERT_TRUE(QDir().mkpath(folder));
  // Layout requests climb one level per pass, and the page nests deep.
  for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
  // Paints the widget into a pixmap, so other windows lying over it on the screen do not get in.
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QDir(folder).filePath(name + QStringLiteral(".png")))) << name.toStdString();
}

// Opens the Models page over a fake chat, a scripted hub and speech loads that the test controls.
// holdSpeechLoads and speechLoadError must be set before a load starts, because the override reads
// them when it is called.
class ModelsRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppServices services = rig.services();
    // The services have to be changed before AppState is built from them. Both pointers refer to
    // members of this fixture, which must outlive the state.
    services.llamaChat = &llama;
    services.cleanupModelHub = &cleanupHub;
    // A speech load can be held, so it shows as a download under way.
    services.modelLoadOverride = [this](const SpeechModelDescriptor&) {
      heldSpeechLoad = std::make_shared<QPromise<Result<void>>>();
      heldSpeechLoad->start();
      // Unless held, the future is already finished when it is returned, with the error if one is
      // set and with success if not. A held one stays open until the test adds a result and
      // finishes it.
      if (!holdSpeechLoads) {
        heldSpeechLoad->addResult(speechLoadError ? Result<void>(*speechLoadError) : Result<void>());
        heldSpeechLoad->finish();
      }
      return heldSpeechLoad->future();
    };
    rig.state = std::make_unique<AppState>(rig.settings, rig.secrets, rig.debugLog, std::move(services));
  }
  ModelsSection& open() {
    view = std::make_unique<SettingsView>(rig.environment(), SettingsSection::models);
    view->resize(960, 1480);
    view->show();
    // The cast is unchecked and relies on the view having been opened at SettingsSection::models.
    auto& section = *static_cast<ModelsSection*>(view->currentPage());
    // No test here advances this clock, so a removal started by a click stays at its first step in
    // the picture.
    section.inventory->scheduler = &scheduler;
    return section;
  }
  // Writes ggufBytes() under the file name from the manager's own descriptor, so the file lies
  // where the manager expects that model. The QFile destructor closes it and writes out what is
  // buffered.
  void installCleanup(LocalCleanupModelKind kind) {
    QDir().mkpath(TextCleanupManager::modelsDirectory());
    QFile file(
        QDir(TextCleanupManager::modelsDirectory()).filePath(rig.state->textCleanupManager->descriptor(kind).fileName));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ggufBytes());
  }
  void placeSpeechFiles(const QString& name) {
    // This optional and the source below are dereferenced without a check, so the name must be one
    // the catalogue knows.
    const SpeechModelDescriptor entry = *SpeechModelDescriptor::descriptor(name);
    // Copied into a local first, so the loop does not depend on how long the object returned by
    // source() lives.
    const QStringList files = SpeechModelStore::source(entry)->files;
    for (const QString& file : files) {
      const QString path = SpeechModelStore::filesFolder(entry) + QLatin1Char('/') + file;
      // Makes the parent folder for each file in turn, which also covers file names with a
      // subfolder in them.
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write("data");
    }
  }

  // The order counts, as members are destroyed from last to first: the view goes before the rig
  // whose state it shows, and the rig before the chat and hub its services point to.
  FakeLlamaChat llama;
  ScriptedModelHub cleanupHub;
  SettingsRig rig;
  FakeScheduler scheduler;
  std::unique_ptr<SettingsView> view;
  bool holdSpeechLoads = false;
  std::optional<DomainError> speechLoadError;
  // Null until the first load is asked for, which is how a test can tell that one has begun.
  std::shared_ptr<QPromise<Result<void>>> heldSpeechLoad;
};

TEST_F(ModelsRenderTest, DownloadingWithProgress) {
  AppState& state = *rig.state;
  // The speech model downloading at 42 %, a cleanup model fetched beside it at 70 %, and a
  // language the English-only model does not speak.
  holdSpeechLoads = true;
  const QString tiny = QStringLiteral("openai_whisper-tiny.en");
  state.setPreferredLanguage(QStringLiteral("es"));
  ModelsSection& section = open();
  state.setSpeechModel(tiny);
  // The load may not have begun when setSpeechModel returns. Progress is set only once the
  // override has been called, so that it belongs to a load under way.
  ASSERT_TRUE(spinUntil([&] { return heldSpeechLoad != nullptr; }));
  state.modelManager->setDownloadProgress(0.42);
  // The hub gets the file before the download asks for it.
  cleanupHub.offer(state.textCleanupManager->descriptor(LocalCleanupModelKind::qwen35_4b_q4_k_m), ggufBytes());
  auto fetch = state.textCleanupManager->downloadModelFile(LocalCleanupModelKind::qwen35_4b_q4_k_m);
  ASSERT_TRUE(spinUntil([&] { return cleanupHub.downloading(); }));
  cleanupHub.progress(0.7);
  // Row 7 is the cleanup model being fetched; a model listed ahead of it would shift the index and
  // make this wait fail. The exact comparison works because 0.7 is passed through without
  // arithmetic.
  ASSERT_TRUE(spinUntil([&] { return section.runtimeModelRows().at(7).status.progress == 0.7; }));
  save(*view, QStringLiteral("models-downloading"));
  // With the picture taken, both transfers are brought to an end, so neither is left open when the
  // fixture is torn down.
  cleanupHub.finish();
  awaitTask(fetch);
  heldSpeechLoad->addResult(Result<void>());
  heldSpeechLoad->finish();
}

TEST_F(ModelsRenderTest, LoadedModels) {
  placeSpeechFiles(QStringLiteral("openai_whisper-small.en"));
  placeSpeechFiles(QStringLiteral("toolkit_parakeet-v3"));
  installCleanup(LocalCleanupModelKind::qwen35_0_8b_q4_k_m);
  installCleanup(LocalCleanupModelKind::qwen35_2b_q4_k_m);
  rig.state->setCleanupEnabled(true);
  // Awaited before the page opens, so the picture is not taken while the settings are still being
  // applied.
  awaitTask(rig.state->applyCleanupBackendSettings());
  open();
  save(*view, QStringLiteral("models-loaded"));
}

TEST_F(ModelsRenderTest, ErrorsAndTheUsersOwnFile) {
  installCleanup(LocalCleanupModelKind::qwen35_2b_q4_k_m);
  // The selected model is a custom one whose file this test does not create; the long path shows
  // how the page copes with such a name.
  rig.state->textCleanupManager->setSelectedCleanupModelKind(LocalCleanupModelKind::custom);
  rig.state->textCleanupManager->setCustomModelPath(
      QStringLiteral("/home/someone/Models/very/long/folder/names/that/go/on/and/on/"
                     "my-own-finetuned-cleanup-model-with-a-long-name.Q4_K_M.gguf"));
  ModelsSection& section = open();
  // A removal under way, and one that removed nothing.
  for (ModelInventoryRow* row : section.inventory->rowViews()) {
    // Rows that cannot be removed have no button, hence the check. The clock stands still, so each
    // click leaves its row at "Removing..." and no file is deleted.
    if (row->removeButton) QTest::mouseClick(row->removeButton, Qt::LeftButton);
  }
  // Goes straight to the section, because a removal through the card would wait for the clock.
  section.deleteRuntimeModel(section.runtimeModelRows().first());
  save(*view, QStringLiteral("models-error"));
}

TEST_F(ModelsRenderTest, FailedDownloads) {
  // The speech model failed at the app's start, a cleanup model from the inventory.
  speechLoadError = DomainError(QStringLiteral("Wendril.ModelHub"), 404,
                                QStringLiteral("The model hub answered HTTP 404 for csukuangfj/whatever."));
  // The error must be set by now, as the override reads it during this call. The load has failed
  // before the page exists, so the page has to take the failure from the state it finds.
  awaitTask(rig.state->modelManager->loadModel());
  ModelsSection& section = open();
  for (const RuntimeModelRow& row : section.runtimeModelRows()) {
    // Nothing was offered to the scripted hub, so this download ends in a failure, which the wait
    // below looks for.
    if (row.name.startsWith(QStringLiteral("Qwen 3.5 2B"))) section.downloadRuntimeModel(row);
  }
  ASSERT_TRUE(spinUntil([&] { return rig.state->textCleanupManager->lastFailure().has_value(); }));
  save(*view, QStringLiteral("models-failed"));
}

TEST(ModelInventoryRender, EveryStatus) {
  // The callbacks do nothing but have to be there: without them the card would leave out its
  // download and trash buttons.
  ModelInventoryCard card([](const RuntimeModelRow&) {}, [](const RuntimeModelRow&) {}, [](const RuntimeModelRow&) {});
  FakeScheduler scheduler;
  card.scheduler = &scheduler;
  // The name doubles as the id, so the names within one card should differ.
  const auto row = [](QString name, RuntimeModelStatus status, bool selected = false) {
    return RuntimeModelRow{name, name, QStringLiteral("~466 MB"), selected, status};
  };
  const auto failed = [&row](QString name, RuntimeModelStatus status, ModelFailure::Stage stage) {
    RuntimeModelRow failedRow = row(name, status);
    failedRow.failure = ModelFailure{stage, DomainError(QStringLiteral("Wendril.ModelHub"), 404, QString())};
    return failedRow;
  };
  // Besides each status, the rows cover edge cases of progress: 0.01 draws the raised 5% slice
  // beside "1%", and the unknown one reads "Preparing".
  card.setRows(
      {row("Whisper small.en (accuracy)", RuntimeModelStatus::loaded(), true),
       row("Whisper tiny.en (speed)", RuntimeModelStatus::loaded()),
       row("Parakeet v3 (25 languages)", RuntimeModelStatus::downloading(0.01)),
       row("Qwen3-ASR 0.6B (int8, 50+ languages)", RuntimeModelStatus::downloading(std::nullopt)),
       row("Qwen 3.5 0.8B Q4_K_M (Very fast)", RuntimeModelStatus::loading(), true),
       row("Qwen 3.5 2B Q4_K_M (Fast)", RuntimeModelStatus::downloading(0.66)),
       row("Qwen 3.5 4B Q4_K_M (Full)", RuntimeModelStatus::notLoaded()),
       failed("DeepSeek R1 Distill Qwen 7B Q4_K_M", RuntimeModelStatus::notLoaded(), ModelFailure::Stage::download),
       failed("Whisper small (multilingual)", RuntimeModelStatus::loaded(), ModelFailure::Stage::load)});
  // The height comes from the size hint, so this has to follow setRows.
  card.resize(560, card.sizeHint().height());
  card.show();
  save(card, QStringLiteral("model-inventory"));
  // Each background is set together with its text colour, so that light text lies on dark ground
  // throughout.
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x26));
  dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
  dark.setColor(QPalette::Base, QColor(0x30, 0x30, 0x33));
  dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
  dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3D));
  dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
  // Without callbacks, this card shows no download or trash buttons, unlike the one above.
  ModelInventoryCard darkCard({}, {});
  darkCard.setPalette(dark);
  // Has Qt fill the card with the palette's Window colour before it paints, which puts the dark
  // ground behind the rows.
  darkCard.setAutoFillBackground(true);
  darkCard.setRows(
      {row("Whisper small.en (accuracy)", RuntimeModelStatus::loaded(), true),
       row("Parakeet v3 (25 languages)", RuntimeModelStatus::downloading(0.4)),
       row("Qwen 3.5 4B Q4_K_M (Full)", RuntimeModelStatus::notLoaded()),
       failed("DeepSeek R1 Distill Qwen 7B Q4_K_M", RuntimeModelStatus::notLoaded(), ModelFailure::Stage::download),
       failed("Whisper small (multilingual)", RuntimeModelStatus::loaded(), ModelFailure::Stage::load)});
  darkCard.resize(560, darkCard.sizeHint().height());
  darkCard.show();
  save(darkCard, QStringLiteral("model-inventory-dark"));
}

}  // namespace
}  // namespace wendril::test
