// The History page and the Transcription Lab controller the settings view keeps: the page's
// filter across rebuilds, the lab's closures over the coordinator's stores, the selection sync,
// the reloads, a damaged lab index, and renders.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>

#include "SettingsRig.h"
#include "capture/AudioRecorder.h"
#include "cleanup/TextCleanupManager.h"
#include "core/Json.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "history/CopyHistoryWindowController.h"
#include "history/GlassFilterChip.h"
#include "lab/TranscriptionLabController.h"
#include "lab/TranscriptionLabStore.h"
#include "settings/HistorySection.h"
#include "settings/HistorySectionState.h"
#include "settings/RecognizedVoicesSection.h"
#include "settings/RecognizedVoicesState.h"
#include "settings/SettingsView.h"
#include "speech/ModelManager.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

using namespace wendril;
using namespace wendril::test;

namespace {

void saveRender(QWidget& widget, const QString& name) {
  const QString folder = QDir::current().filePath(QStringLiteral("renders"));
  ASSERT_TRUE(QDir().mkpath(folder));
  QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(QDir(folder).filePath(name + QStringLiteral(".png")))) << name.toStdString();
}

class HistorySectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = &rig.make();
    state->dictationClock = &clock;
    state->copyHistory = std::make_unique<CopyHistoryStore>(rig.pasteboard, clock);
    state->transcriptionLabStore = &lab;
  }
  void TearDown() override {
    view.reset();
    rig.state.reset();
  }

  TranscriptionLabEntry archive(double secondsAgo) {
    TranscriptionLabEntry e;
    e.id = QUuid::createUuid();
    e.createdAt = clock.current.addSecs(static_cast<qint64>(-secondsAgo));
    e.audioFileName = json::encodeUuid(e.id) + ".wav";
    e.audioDuration = 0.1;
    e.speechModelID = state->speechModel();
    e.cleanupModelName = "Cleanup disabled";
    EXPECT_EQ(lab.save(e, AudioRecorder::encodeWAV(std::vector<float>(1600, 0.25f)), 0.5, std::nullopt), std::nullopt);
    return e;
  }

  void open(SettingsSection section = SettingsSection::history) {
    view = std::make_unique<SettingsView>(rig.environment(), section);
    view->resize(960, 760);
    view->show();
  }
  HistorySectionState& history() { return *HistorySection::stateOf(*view); }
  TranscriptionLabController& labController() { return *history().transcriptionLabController; }
  CopyHistoryView& historyView() { return *static_cast<HistorySection*>(view->currentPage())->historyView; }

  SettingsRig rig;
  ManualClock clock;
  AppState* state = nullptr;
  TranscriptionLabStore lab;
  std::unique_ptr<SettingsView> view;
};

TEST_F(HistorySectionTest, TheChosenChipSurvivesRebuildsAndLeavesTheWindowsFilterAlone) {
  state->copyHistory->addEntry(CopyHistoryEntryType::voice, "dictated words");
  state->copyHistory->addEntry(CopyHistoryEntryType::clipboard, "copied words");
  CopyHistoryWindowController window;
  window.showWindow(*state->copyHistory, CopyHistoryFilter::all);
  QCoreApplication::processEvents();

  open();
  historyView().chip(1)->click();
  ASSERT_EQ(history().filterState.filter(), CopyHistoryFilter::voice);
  ASSERT_EQ(historyView().filteredEntries().size(), 1);

  // A setting shown elsewhere changes, and the page is left and chosen again.
  state->setPlaySounds(!state->playSounds());
  view->selectSection(SettingsSection::general);
  view->selectSection(SettingsSection::history);
  EXPECT_EQ(history().filterState.filter(), CopyHistoryFilter::voice);
  EXPECT_TRUE(historyView().chip(1)->isSelected());
  EXPECT_EQ(historyView().filteredEntries().size(), 1);
  EXPECT_EQ(window.filterState->filter(), CopyHistoryFilter::all);
}

TEST_F(HistorySectionTest, TheLabIsSyncedAndReloadedOnAppearAndOnEachSelection) {
  const TranscriptionLabEntry older = archive(60);
  const TranscriptionLabEntry newer = archive(10);
  open(SettingsSection::general);
  ASSERT_EQ(labController().entries().size(), 2);
  EXPECT_EQ(labController().entries().first().id, newer.id);
  EXPECT_EQ(labController().selectedSpeechModelID(), state->speechModel());
  EXPECT_EQ(labController().selectedCleanupModelKind(), state->textCleanupManager->selectedCleanupModelKind());

  archive(5);
  QSignalSpy reloads(&labController(), &TranscriptionLabController::entriesChanged);
  view->selectSection(SettingsSection::recognizedVoices);
  EXPECT_EQ(reloads.count(), 0);
  view->selectSection(SettingsSection::history);
  EXPECT_EQ(reloads.count(), 1);
  EXPECT_EQ(labController().entries().size(), 3);
  view->hide();
  view->show();
  EXPECT_EQ(reloads.count(), 2);
  (void)older;
}

TEST_F(HistorySectionTest, ALiveSettingChangeReachesTheLabWithoutWritingOrLoadingAgain) {
  open();
  const QString other = QStringLiteral("openai_whisper-small");
  ASSERT_NE(state->speechModel(), other);
  const QString loadedBefore = state->modelManager->modelName();
  QSignalSpy settingWrites(state, &AppState::speechModelChanged);
  state->setSpeechModel(other);
  EXPECT_EQ(labController().selectedSpeechModelID(), other);
  EXPECT_EQ(settingWrites.count(), 1);
  EXPECT_EQ(state->modelManager->modelName(), loadedBefore);

  const LocalCleanupModelKind kind = LocalCleanupModelKind::qwen35_4b_q4_k_m;
  ASSERT_NE(state->textCleanupManager->selectedCleanupModelKind(), kind);
  state->textCleanupManager->setSelectedCleanupModelKind(kind);
  EXPECT_EQ(labController().selectedCleanupModelKind(), kind);

  // Speaker tagging alone does not sync; the next trigger picks it up.
  state->setIgnoreOtherSpeakers(!labController().usesSpeakerTagging());
  EXPECT_NE(labController().usesSpeakerTagging(), state->ignoreOtherSpeakers());
  view->selectSection(SettingsSection::general);
  view->selectSection(SettingsSection::history);
  EXPECT_EQ(labController().usesSpeakerTagging(), state->ignoreOtherSpeakers());
}

TEST_F(HistorySectionTest, TheLabsClosuresReachTheCoordinatorsStores) {
  open();
  const TranscriptionLabController::Closures& closures = labController().closures;
  const QUuid entry = QUuid::createUuid();
  for (const char* label : {"Speaker 10", "Speaker 2", "Speaker 1"}) {
    ASSERT_TRUE(closures.saveSpeakerProfile({entry, label, label, false, std::nullopt, QString()}).ok());
  }
  const auto profiles = closures.loadSpeakerProfiles(entry);
  ASSERT_TRUE(profiles.ok());
  QStringList labels;
  for (const auto& p : profiles.value()) labels.append(p.speakerID);
  EXPECT_EQ(labels, (QStringList{"Speaker 1", "Speaker 2", "Speaker 10"}));

  RecognizedVoiceProfile early, late;
  for (auto* v : {&early, &late}) {
    v->id = QUuid::createUuid();
    v->updatedAt = json::decodeDate(50);
  }
  early.createdAt = json::decodeDate(1);
  late.createdAt = json::decodeDate(2);
  ASSERT_TRUE(state->recognizedVoiceStore->upsert(late).ok());
  ASSERT_TRUE(state->recognizedVoiceStore->upsert(early).ok());
  const auto voices = closures.loadRecognizedVoices();
  ASSERT_TRUE(voices.ok());
  ASSERT_EQ(voices.value().size(), 2);
  EXPECT_EQ(voices.value().first().id, late.id);

  const auto synced =
      closures.updateGlobalVoiceProfile({entry, "Speaker 1", "Grace", true, early.id, QStringLiteral("hello")});
  ASSERT_TRUE(synced.ok() && synced.value());
  EXPECT_EQ(synced.value()->displayName, "Grace");

  const TranscriptionLabEntry archived = archive(1);
  EXPECT_EQ(closures.audioURLForEntry(archived), lab.audioFilePath(archived));
}

TEST_F(HistorySectionTest, ChoosingACleanupModelInTheLabLoadsItOnlyWhileCleanupIsOn) {
  open();
  const TranscriptionLabController::Closures& closures = labController().closures;
  TextCleanupManager& manager = *state->textCleanupManager;
  QSignalSpy activity(&manager, &TextCleanupManager::stateChanged);
  state->setCleanupEnabled(false);
  closures.syncSelectedCleanupModelKind(LocalCleanupModelKind::qwen35_2b_q4_k_m);
  EXPECT_EQ(manager.selectedCleanupModelKind(), LocalCleanupModelKind::qwen35_2b_q4_k_m);
  EXPECT_EQ(activity.count(), 0);
  state->setCleanupEnabled(true);
  activity.clear();
  closures.syncSelectedCleanupModelKind(LocalCleanupModelKind::qwen35_0_8b_q4_k_m);
  EXPECT_GT(activity.count(), 0);

  const QString other = QStringLiteral("openai_whisper-small");
  closures.syncSelectedSpeechModelID(other);
  EXPECT_EQ(state->speechModel(), other);
  EXPECT_EQ(state->modelManager->modelName(), other);
}

TEST_F(HistorySectionTest, OpeningSettingsWithADamagedLabIndexMovesItAsideAndDeletesNoRecording) {
  const TranscriptionLabEntry kept = archive(5);
  lab.flush();
  {
    QFile index(lab.directoryURL + "/" + TranscriptionLabStore::indexFileName);
    ASSERT_TRUE(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    index.write("[{\"broken\":");
  }
  // The store reads its documents once: the damage is met by the store of a later start.
  TranscriptionLabStore later;
  state->transcriptionLabStore = &later;
  open(SettingsSection::general);
  EXPECT_TRUE(labController().entries().isEmpty());
  QStringList recordings;
  QDirIterator it(lab.directoryURL, {json::encodeUuid(kept.id) + ".wav"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) recordings.append(it.next());
  ASSERT_EQ(recordings.size(), 1);
  EXPECT_TRUE(recordings.first().contains("/damaged-")) << recordings.first().toStdString();
  view.reset();
  state->transcriptionLabStore = &lab;
}

TEST_F(HistorySectionTest, UnlinkingAVoicePrintReloadsTheLab) {
  RecognizedVoiceProfile voice;
  voice.id = QUuid::createUuid();
  voice.displayName = "Ada";
  voice.createdAt = voice.updatedAt = clock.current;
  ASSERT_TRUE(state->recognizedVoiceStore->upsert(voice).ok());
  const TranscriptionLabSpeakerProfile print{QUuid::createUuid(), "Speaker 1", "Ada", false, voice.id, QString()};
  ASSERT_TRUE(state->transcriptionLabSpeakerProfileStore->upsert(print).ok());
  open(SettingsSection::recognizedVoices);
  QSignalSpy reloads(&labController(), &TranscriptionLabController::entriesChanged);
  RecognizedVoicesSection::stateOf(*view)->unlinkSpeakerProfile(print);
  EXPECT_EQ(reloads.count(), 1);
}

TEST_F(HistorySectionTest, Renders) {
  open();
  saveRender(*view, QStringLiteral("settings-history-empty"));
  view.reset();
  state->copyHistory->addEntry(CopyHistoryEntryType::voice, "Send the revised budget to Priya before Thursday.");
  state->copyHistory->addEntry(CopyHistoryEntryType::clipboard, "https://example.org/wendril/release-notes");
  state->copyHistory->addEntry(CopyHistoryEntryType::voice,
                               "Remind me to book the meeting room for the design review, and ask whether the "
                               "projector in the large room has been fixed since last week.");
  open();
  saveRender(*view, QStringLiteral("settings-history-filled"));
  historyView().chip(1)->click();
  saveRender(*view, QStringLiteral("settings-history-voice-filter"));
}

}  // namespace
