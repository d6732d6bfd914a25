// The coordinator hands every paste to post-paste learning, follows the user's switch, logs
// the learned pair only in the sensitive form and shows it on the pill.
#include <gtest/gtest.h>

#include "CoordinatorRig.h"
#include "Eventually.h"
#include "app/OverlayMessage.h"
#include "app/RecordingOverlayController.h"
#include "capture/FocusedElementLocator.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/PostPasteLearningCoordinator.h"

namespace wendril {
namespace {

constexpr qint32 editorPID = 42;

class PostPasteLearningWiringTest : public ::testing::Test {
 protected:
  PostPasteLearningWiringTest() {
    auto app = test::makeElement(QStringLiteral("app"), QStringLiteral("AXApplication"));
    field = test::addChild(app, test::makeElement(QStringLiteral("field"), QStringLiteral("AXTextField")));
    field->value = QStringLiteral("we use kubernets daily");
    app->focusedUIElement = field;
    rig.accessibility.applications[editorPID] = app;
    rig.frontmost.application = RunningApplication{editorPID, QStringLiteral("editor")};
    // The field is read on the accessibility thread, played here by the polls' scheduler.
    rig.accessibility.scheduler = &polls;

    AppServices services = rig.services();
    services.focusedElementLocator = &locator;
    services.postPasteLearningScheduler = &polls;
    // Learning reads the clipboard the paster writes.
    services.pasteboard = &rig.pasteboard;
    rig.state = std::make_unique<AppState>(*rig.settingsStore, rig.secrets, rig.debugLog, services);
  }

  PasteSession paste() const {
    PasteSession session;
    session.pastedText = QStringLiteral("we use kubernets daily");
    session.frontmostAppBundleIdentifier = QStringLiteral("editor");
    session.focusedElementText = field->value;
    return session;
  }

  test::CoordinatorRig rig;
  FocusedElementLocator locator{rig.accessibility, rig.frontmost};
  test::FakeScheduler polls;
  test::FakeElementPtr field;
};

TEST_F(PostPasteLearningWiringTest, APasteThatTheUserFixesEndsInTheStoreAndOnThePill) {
  AppState& state = *rig.state;
  ASSERT_TRUE(rig.textPaster.onPaste);
  rig.textPaster.onPaste(paste());
  polls.advance(0);
  field->value = QStringLiteral("we use Kubernetes daily");
  polls.runAll();

  EXPECT_EQ(state.correctionStore->commonlyMisheard(),
            (QList<MisheardReplacement>{{QStringLiteral("kubernets"), QStringLiteral("Kubernetes")}}));
  ASSERT_EVENTUALLY(state.overlay->currentMessage().has_value());
  EXPECT_EQ(*state.overlay->currentMessage(),
            OverlayMessage::learnedCorrection(QStringLiteral("kubernets"), QStringLiteral("Kubernetes")));
  ASSERT_EVENTUALLY(rig.logLines().contains(QStringLiteral("Post-paste learning learned a replacement.")));
  for (const QString& line : rig.logLines())
    EXPECT_FALSE(line.contains(QStringLiteral("kubernets"))) << line.toStdString();
}

// The same change as the user's fix above, but it is the clipboard's text arriving: a paste.
TEST_F(PostPasteLearningWiringTest, TheUsersCopyPastedOverTheWordsIsNotLearned) {
  AppState& state = *rig.state;
  ASSERT_TRUE(rig.pasteboard.writeString(QStringLiteral("Kubernetes")));
  rig.textPaster.onPaste(paste());
  polls.advance(0);
  field->value = QStringLiteral("we use Kubernetes daily");
  polls.runAll();

  EXPECT_TRUE(state.correctionStore->commonlyMisheard().isEmpty());
  ASSERT_EVENTUALLY(rig.logLines().contains(
      QStringLiteral("Post-paste learning ended because the clipboard's text was pasted into the field.")));
}

TEST_F(PostPasteLearningWiringTest, TheSettingSwitchesLearningAtOnce) {
  AppState& state = *rig.state;
  EXPECT_TRUE(state.postPasteLearningCoordinator->learningEnabled);
  rig.textPaster.onPaste(paste());
  polls.advance(0);
  state.setPostPasteLearningEnabled(false);
  EXPECT_FALSE(state.postPasteLearningCoordinator->learningEnabled);
  field->value = QStringLiteral("we use Kubernetes daily");
  polls.runAll();  // the session under way stops at its next poll
  rig.textPaster.onPaste(paste());
  EXPECT_EQ(polls.pendingCount(), 0u);
  EXPECT_TRUE(state.correctionStore->commonlyMisheard().isEmpty());
  ASSERT_EVENTUALLY(rig.logLines().count(QStringLiteral("Post-paste learning skipped because it is disabled.")) == 2);
}

// The monitor only listens: a chord's keys reach the pasted field as well.
TEST_F(PostPasteLearningWiringTest, WhatAChordTypesIntoThePastedFieldIsNotLearned) {
  AppState& state = *rig.state;
  // The callbacks are in place before the monitor is asked to start.
  auto started = state.startHotkeyMonitoring();
  ASSERT_TRUE(rig.hotkeyMonitor.onFennowChatStart);

  // A chord key down while the field changes.
  rig.textPaster.onPaste(paste());
  polls.advance(0);
  rig.hotkeyMonitor.keys = {1, true};
  field->value = QStringLiteral("we use kubernets dailyo");
  polls.runAll();
  rig.hotkeyMonitor.keys = {2, false};

  // A chord action starts.
  field->value = QStringLiteral("we use kubernets daily");
  rig.textPaster.onPaste(paste());
  polls.advance(0);
  field->value = QStringLiteral("we use Kubernetes daily");
  rig.hotkeyMonitor.onFennowChatStart();
  ASSERT_EVENTUALLY(
      rig.logLines().contains(QStringLiteral("Post-paste learning ended because a chord action started.")));
  polls.runAll();

  EXPECT_TRUE(state.correctionStore->commonlyMisheard().isEmpty());
  EXPECT_TRUE(rig.logLines().contains(
      QStringLiteral("Post-paste learning ended because the field changed while chord keys were in use.")));
}

// A later paste's words land where the focus is, perhaps in the watched field.
TEST_F(PostPasteLearningWiringTest, ALaterPasteEndsTheSession) {
  AppState& state = *rig.state;
  rig.textPaster.onPaste(paste());
  polls.advance(0);
  rig.pasteTargetAccepts = true;
  EXPECT_EQ(rig.textPaster.paste(QStringLiteral("more words")), TextPaster::Outcome::pasting);
  rig.scheduler.runAll();
  field->value = QStringLiteral("we use Kubernetes daily");
  polls.runAll();

  EXPECT_TRUE(state.correctionStore->commonlyMisheard().isEmpty());
  ASSERT_EVENTUALLY(
      rig.logLines().contains(QStringLiteral("Post-paste learning ended because another dictation was pasted.")));
}

TEST_F(PostPasteLearningWiringTest, LearningWaitsWhileAPasteIsOnItsWay) {
  const PostPasteLearningCoordinator& learning = *rig.state->postPasteLearningCoordinator;
  ASSERT_TRUE(learning.isPasteUnderWay);
  EXPECT_FALSE(learning.isPasteUnderWay());
  rig.pasteTargetAccepts = true;
  EXPECT_EQ(rig.textPaster.paste(QStringLiteral("more words")), TextPaster::Outcome::pasting);
  EXPECT_TRUE(learning.isPasteUnderWay());
  rig.scheduler.runAll();
  EXPECT_EQ(rig.keystrokes, 1);
  EXPECT_FALSE(learning.isPasteUnderWay());
}

TEST(PostPasteLearningSettingTest, AStoredOffSwitchReachesLearningAtStart) {
  InMemorySettingsStore settings;
  settings.setValue(QStringLiteral("postPasteLearningEnabled"), false);
  test::CoordinatorRig rig(&settings);
  EXPECT_FALSE(rig.make().postPasteLearningCoordinator->learningEnabled);
}

}  // namespace
}  // namespace wendril
