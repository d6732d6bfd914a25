#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "SettingsRig.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleanupManager.h"
#include "settings/BorderedTextEditor.h"
#include "settings/CleanupSection.h"
#include "settings/CorrectionsEditor.h"
#include "settings/ScreenRecordingRecoveryView.h"
#include "settings/SettingsView.h"
#include "support/Await.h"
#include "support/FakeLlamaChat.h"
#include "support/QtPrinters.h"

namespace wendril::test {
namespace {

void save(QWidget& widget, const QString& name) {
  const QString folder = QDir::current().filePath(QStringLiteral("renders"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Layout requests climb one level per pass, and the page nests deep.
  for (int pass = 0; pass < 20; ++pass) QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QDir(folder).filePath(name + QStringLiteral(".png")))) << name.toStdString();
}

class CleanupSectionTest : public ::testing::Test {
 protected:
  // The coordinator with a cleanup engine over a fake chat engine and no model hub.
  void makeState() {
    AppServices services = rig.services();
    services.llamaChat = &llama;
    rig.state = std::make_unique<AppState>(rig.settings, rig.secrets, rig.debugLog, std::move(services));
  }
  CleanupSection& open() {
    if (!rig.state) makeState();
    SettingsEnvironment environment = rig.environment();
    environment.screenRecordingPreflight = [this] { return captureGranted; };
    view = std::make_unique<SettingsView>(std::move(environment), SettingsSection::cleanup);
    auto& section = *static_cast<CleanupSection*>(view->currentPage());
    section.openScreenCaptureSettings = [this] { ++settingsOpened; };
    return section;
  }
  // The cleanup engine fails to fetch its model: this rig has no model hub.
  void failModelLoad() {
    awaitTask(rig.state->textCleanupManager->ensureModelLoaded(LocalCleanupModelKind::qwen35_0_8b_q4_k_m));
    QCoreApplication::processEvents();
  }
  static void type(BorderedTextEditor* editor, const QString& text) { editor->editor()->setPlainText(text); }

  FakeLlamaChat llama;
  SettingsRig rig;
  bool captureGranted = true;
  int settingsOpened = 0;
  std::unique_ptr<SettingsView> view;
};

TEST_F(CleanupSectionTest, TheSwitchStoresTheSettingAndTheErrorLineNeedsItOn) {
  CleanupSection& section = open();
  AppState& state = *rig.state;
  EXPECT_TRUE(section.enableToggle->isChecked());
  EXPECT_TRUE(section.modelError->isHidden());

  failModelLoad();
  EXPECT_FALSE(section.modelError->isHidden());
  // Worded from the failure's structured form, not the manager's technical text.
  EXPECT_EQ(section.modelError->text(),
            "Could not download Qwen 3.5 0.8B Q4_K_M: the downloaded file could not be saved or read.");

  // Off: stored, and the line goes at once, before the unload clears the error.
  QTest::mouseClick(section.enableToggle, Qt::LeftButton);
  EXPECT_FALSE(state.cleanupEnabled());
  EXPECT_FALSE(rig.settings.boolValue(QStringLiteral("cleanupEnabled"), true));
  EXPECT_TRUE(section.modelError->isHidden());
  QCoreApplication::processEvents();
  EXPECT_EQ(state.textCleanupManager->state(), CleanupModelState::idle());
  EXPECT_TRUE(rig.logLines().contains("Cleanup disabled; unloading local cleanup models."));

  // On again retries the load (and shows its failure again).
  QTest::mouseClick(section.enableToggle, Qt::LeftButton);
  EXPECT_TRUE(state.cleanupEnabled());
  failModelLoad();
  EXPECT_FALSE(section.modelError->isHidden());
}

TEST_F(CleanupSectionTest, ThePromptIsStoredAsTypedAndResetToTheBuiltInOne) {
  CleanupSection& section = open();
  AppState& state = *rig.state;
  EXPECT_EQ(section.promptEditor->text(), state.builtInCleanupPrompt);
  type(section.promptEditor, QStringLiteral("Fix the words."));
  EXPECT_EQ(state.cleanupPrompt(), "Fix the words.");
  type(section.promptEditor, QString());
  EXPECT_EQ(state.cleanupPrompt(), "");
  QTest::mouseClick(section.resetButton, Qt::LeftButton);
  EXPECT_EQ(state.cleanupPrompt(), state.builtInCleanupPrompt);
  EXPECT_EQ(section.promptEditor->text(), state.builtInCleanupPrompt);
  // A change from elsewhere shows in the editor.
  state.setCleanupPrompt(QStringLiteral("From elsewhere."));
  EXPECT_EQ(section.promptEditor->text(), "From elsewhere.");
}

TEST_F(CleanupSectionTest, CorrectionHintsAreParsedAndTheDraftsKeptAsTyped) {
  CleanupSection& section = open();
  CorrectionStore& store = *rig.state->correctionStore;
  const QString misheard = QStringLiteral(" wen drill -> Wendril \nx -> y -> z\n -> q\nwen drill->Wendril\nnot a pair");
  type(section.misheardEditor->editor(), misheard);
  EXPECT_EQ(store.commonlyMisheard(), (QList<MisheardReplacement>{{"wen drill", "Wendril"}}));
  EXPECT_EQ(store.commonlyMisheardDraft(), misheard);
  EXPECT_EQ(rig.settings.stringValue(CorrectionStore::commonlyMisheardDraftKey), misheard);

  const QString preferred = QStringLiteral("Wendril\n   \nWendril\nQwen");
  type(section.preferredEditor->editor(), preferred);
  EXPECT_EQ(store.preferredTranscriptions(), (QStringList{"Wendril", "Qwen"}));
  EXPECT_EQ(rig.settings.stringValue(CorrectionStore::preferredTranscriptionsDraftKey), preferred);

  // A pair learned after a paste shows in the editor.
  store.addLearnedReplacement(QStringLiteral("cue wen"), QStringLiteral("Qwen"));
  EXPECT_EQ(section.misheardEditor->editor()->text(), store.commonlyMisheardDraft());
}

TEST_F(CleanupSectionTest, EachContextSwitchShowsTheCaptureNoticeWhileCaptureIsMissing) {
  captureGranted = false;
  makeState();
  rig.state->setFrontmostWindowContextEnabled(false);
  rig.state->setPostPasteLearningEnabled(false);
  CleanupSection& section = open();
  EXPECT_TRUE(section.windowContextRecovery->isHidden());
  EXPECT_TRUE(section.learningRecovery->isHidden());

  QTest::mouseClick(section.windowContextToggle, Qt::LeftButton);
  EXPECT_TRUE(rig.state->frontmostWindowContextEnabled());
  EXPECT_FALSE(section.windowContextRecovery->isHidden());
  EXPECT_TRUE(section.learningRecovery->isHidden());
  QTest::mouseClick(section.learningToggle, Qt::LeftButton);
  EXPECT_TRUE(rig.state->postPasteLearningEnabled());
  EXPECT_FALSE(section.learningRecovery->isHidden());

  // Granted meanwhile: either notice's button reads the grant again and both go.
  captureGranted = true;
  QTest::mouseClick(section.learningRecovery->openSettingsButton(), Qt::LeftButton);
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_TRUE(view->hasScreenRecordingPermission);
  EXPECT_TRUE(section.windowContextRecovery->isHidden());
  EXPECT_TRUE(section.learningRecovery->isHidden());
}

TEST_F(CleanupSectionTest, RendersTheSectionAsItIsAndWithErrors) {
  makeState();
  rig.state->correctionStore->editPreferredTranscriptionsDraft(QStringLiteral("Wendril\nQwen"));
  rig.state->correctionStore->editCommonlyMisheardDraft(QStringLiteral("wen drill -> Wendril"));
  CleanupSection& section = open();
  view->resize(960, 1700);
  view->show();
  save(*view, QStringLiteral("cleanup"));

  captureGranted = false;
  view->handleAppActivation();
  rig.state->setFrontmostWindowContextEnabled(true);
  rig.state->setPostPasteLearningEnabled(true);
  failModelLoad();
  ASSERT_FALSE(section.modelError->isHidden());
  save(*view, QStringLiteral("cleanup-error"));
}

}  // namespace
}  // namespace wendril::test
