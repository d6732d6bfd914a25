/*
 * Drives the app's coordinator through construction, start-up, permission polling, model and
 * device failures, and shutdown. Each test builds an AppState from a CoordinatorRig and reads the
 * calls, counters and log lines the rig recorded. The CoordinatorTest fixture points the
 * process-wide permission checks at its own Grants and puts the old ones back afterwards. Start-up
 * is a coroutine, so tests keep its task alive and turn the event loop until the state they wait
 * for appears.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <thread>

#include "CoordinatorRig.h"
#include "Eventually.h"
#include "app/PermissionChecker.h"
#include "app/RecordingOverlayController.h"
#include "app/SettingsKeys.h"
#include "app/UsageStatsStore.h"
#include "platform/linux/EngineHostTypes.h"
#include "platform/linux/HostEngineCalls.h"
#include "speech/ModelManager.h"
#include "support/Await.h"

using namespace wendril;

namespace {

// A settings store that notes each key written, in order, in a shared journal.
class JournalSettingsStore final : public SettingsStore {
 public:
  // Keeps a reference, so the list must outlive the store. The caller can append events of its own
  // to the same list, which puts key writes and other calls into one sequence.
  explicit JournalSettingsStore(QStringList& journal) : journal(journal) {}
  QVariant value(const QString& key) const override { return inner.value(key); }
  bool contains(const QString& key) const override { return inner.contains(key); }
  void setValue(const QString& key, const QVariant& value) override {
    journal.append(key);
    inner.setValue(key, value);
  }
  // Leaves no entry in the journal, unlike a write.
  void remove(const QString& key) override { inner.remove(key); }

 private:
  QStringList& journal;
  InMemorySettingsStore inner;
};

// A store over another that keeps the last value written under each key (an invalid one for a
// removed key).
class LastWriteSettingsStore final : public SettingsStore {
 public:
  // Both references belong to the caller. The map is meant to outlive this store, so that it can
  // be compared with the file after the store is gone.
  LastWriteSettingsStore(SettingsStore& inner, QHash<QString, QVariant>& written) : inner(inner), written(written) {}
  QVariant value(const QString& key) const override { return inner.value(key); }
  bool contains(const QString& key) const override { return inner.contains(key); }
  void setValue(const QString& key, const QVariant& value) override {
    written.insert(key, value);
    inner.setValue(key, value);
  }
  void remove(const QString& key) override {
    // An invalid value tells a key that was removed from one that was never touched, which has no
    // entry at all.
    written.insert(key, QVariant());
    inner.remove(key);
  }

 private:
  SettingsStore& inner;
  QHash<QString, QVariant>& written;
};

// The desktop's grants as the test sets them.
struct Grants {
  // The defaults describe a desktop with everything granted; a test changes just the grant it is
  // about.
  MicrophoneAuthorization microphone = MicrophoneAuthorization::granted;
  bool microphoneRequestAnswer = true;
  bool accessibility = true;
  int microphoneRequests = 0;
  int accessibilityRequests = 0;

  // The closures capture `this`, so the object must stay where it is while they are installed.
  // They read the fields at each call, which lets a test give or withdraw a grant while start-up
  // or a poll is running.
  void install() {
    PermissionChecks& checks = PermissionChecker::current();
    checks.microphoneStatus = [this] { return microphone; };
    checks.requestMicrophone = [this]() -> QCoro::Task<bool> {
      ++microphoneRequests;
      co_return microphoneRequestAnswer;
    };
    checks.isAccessibilityTrusted = [this] { return accessibility; };
    checks.requestAccessibility = [this] { ++accessibilityRequests; };
  }
};

// Dereferences the result unchecked, so the keys must form a valid chord.
KeyChord chordOf(std::initializer_list<std::uint16_t> keys) { return *KeyChord::make(keys); }

class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before install() overwrites the process-wide checks.
    saved = PermissionChecker::current();
    grants.install();
  }
  void TearDown() override {
    // The state goes first, so a poll timer it still owns cannot fire against the restored checks.
    rig.state.reset();
    PermissionChecker::current() = saved;
  }

  // Runs start-up to its end.
  void initialize(AppState& state) {
    // The task is held in a local until it is ready, since start-up runs across several turns of
    // the event loop. An ASSERT that fails here returns from this helper alone: the failure is
    // recorded, but the calling test carries on.
    auto task = state.initialize();
    ASSERT_EVENTUALLY_WITHIN(!state.isInitializing, 20000);
    ASSERT_TRUE(test::spinUntil([&] { return task.isReady(); }));
  }

  PermissionChecks saved;
  Grants grants;
  test::CoordinatorRig rig;
};

}  // namespace

TEST(CoordinatorConstructionTest, AFreshStoreGetsTheSettingsThenTheChordsThenTheMonitorTheirBindings) {
  QStringList journal;
  JournalSettingsStore store(journal);
  test::CoordinatorRig rig(&store);
  // Set before make(), because construction itself already pushes the bindings to the monitor. Key
  // writes and the "updateBindings" event land in one list, so a single comparison checks both
  // what happened and in which order.
  rig.hotkeyMonitor.journal = [&](const QString& event) { journal.append(event); };

  AppState& state = rig.make();

  // The cleanup engine writes its model choice back when it is made, before the settings.
  EXPECT_EQ(journal, (QStringList{"selectedCleanupModelKind", "cleanupBackend", "frontmostWindowContextEnabled",
                                  "postPasteLearningEnabled", "ignoreOtherSpeakers", "playSounds",
                                  "chordBinding.pushToTalk", "chordBinding.toggleToTalk", "chordBinding.fennowChat",
                                  "chordBinding.copyHistory", "updateBindings"}))
      << journal.join(", ").toStdString();
  // Checks each chord in two places, the store and the running state, since either could hold the
  // default without the other.
  for (const ChordAction action : allChordActions()) {
    EXPECT_EQ(rig.chordBindingStore.loadChord(action), defaultChord(action)) << rawValue(action).toStdString();
    EXPECT_EQ(state.chord(action), defaultChord(action));
  }
  // Chat is off on a fresh store, so its chord is not bound.
  EXPECT_EQ(rig.hotkeyMonitor.lastBindings,
            (ChordBindings{{ChordAction::pushToTalk, defaultChord(ChordAction::pushToTalk)},
                           {ChordAction::toggleToTalk, defaultChord(ChordAction::toggleToTalk)},
                           {ChordAction::copyHistory, defaultChord(ChordAction::copyHistory)}}));

  // Nothing is loaded and nothing listens yet.
  EXPECT_EQ(state.status(), AppStatus::loading);
  EXPECT_EQ(state.modelManager->modelName(), QStringLiteral("openai_whisper-small.en"));
  EXPECT_EQ(state.modelManager->state(), ModelManagerState::idle);
  EXPECT_TRUE(rig.loadedModelNames.isEmpty());
  EXPECT_EQ(rig.hotkeyMonitor.startCalls, 0);
  EXPECT_FALSE(state.overlay->currentMessage());
  EXPECT_EQ(state.usageStats->version(), 0);
}

TEST(CoordinatorConstructionTest, SettingsWrittenAtStartUpAreThereAfterARestart) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Wendril.conf"));
  {
    IniSettingsStore store(path);
    // Declared after the store and therefore destroyed before it, so the store is the last to go
    // when the scope closes.
    test::CoordinatorRig rig(&store);
    rig.make();
    // The app quits before the event loop ever turned.
  }
  // A second store on the same path has to get its values from the file, not from the first
  // store's memory.
  const IniSettingsStore again(path);
  for (const char* key : {"selectedCleanupModelKind", "cleanupBackend", "frontmostWindowContextEnabled",
                          "postPasteLearningEnabled", "ignoreOtherSpeakers", "playSounds", "chordBinding.pushToTalk",
                          "chordBinding.toggleToTalk", "chordBinding.fennowChat", "chordBinding.copyHistory"}) {
    EXPECT_TRUE(again.contains(QString::fromLatin1(key))) << key;
  }
}

TEST(CoordinatorConstructionTest, AnUnreadableStoredChordIsReplacedByTheDefault) {
  test::CoordinatorRig rig;
  // One chord is broken and another is a custom one that reads well, so the test can tell a repair
  // of the broken chord from a reset of them all.
  rig.settings.setValue(QStringLiteral("chordBinding.toggleToTalk"), QByteArray("{not json"));
  const KeyChord custom = chordOf({59, 49});
  ASSERT_FALSE(rig.chordBindingStore.saveChord(custom, ChordAction::pushToTalk));

  AppState& state = rig.make();

  EXPECT_EQ(state.toggleToTalkChord(), defaultChord(ChordAction::toggleToTalk));
  EXPECT_EQ(rig.chordBindingStore.loadChord(ChordAction::toggleToTalk), defaultChord(ChordAction::toggleToTalk));
  // The custom chord survives, so the fallback works chord by chord.
  EXPECT_EQ(state.pushToTalkChord(), custom);
}

TEST_F(CoordinatorTest, ServiceEventsFromOtherThreadsReachTheMainThreadOnly) {
  AppState& state = rig.make();
  initialize(state);
  ASSERT_EQ(state.status(), AppStatus::ready);

  QStringList events;
  QList<QThread*> threads;
  const auto note = [&](const QString& name) {
    // The name is captured by value because the parameter is gone by the time a signal fires; the
    // two lists are captured by reference and live as long as the test.
    return [&, name] {
      events.append(name);
      threads.append(QThread::currentThread());
    };
  };
  // Connected without a context object, so the closure runs directly in whichever thread emits the
  // signal. The recorded thread therefore shows where the coordinator emitted it, and no queued
  // delivery hides a wrong one.
  QObject::connect(&state, &AppState::microphoneWentLive, note("live"));
  QObject::connect(&state, &AppState::microphoneWentCold, note("cold"));
  QObject::connect(&state, &AppState::pasteStarted, note("paste start"));
  QObject::connect(&state, &AppState::pasteEnded, note("paste end"));

  // Calls the services' callbacks as their own threads would. The first four lead to the signals
  // connected above; opening the copy history is checked by its own counter.
  std::thread worker([&] {
    rig.audioRecorder.onRecordingStarted();
    rig.audioRecorder.onRecordingStopped();
    rig.textPaster.onPasteStart(1);
    rig.textPaster.onPasteEnd(1);
    rig.hotkeyMonitor.onCopyHistoryOpen();
    rig.hotkeyMonitor.onFennowChatStop();
  });
  // The main thread has not turned its event loop between the start of the worker and this point,
  // so anything properly posted to it is still waiting when the list is checked.
  worker.join();
  EXPECT_TRUE(events.isEmpty()) << "each event is a task of its own, run later";
  ASSERT_EVENTUALLY((events.size()) == (4));
  EXPECT_EQ(events, (QStringList{"live", "cold", "paste start", "paste end"}));
  for (QThread* thread : threads) EXPECT_EQ(thread, QCoreApplication::instance()->thread());
  ASSERT_EVENTUALLY((rig.copyHistoryShows) == (1));

  // Once the coordinator is gone, a late event does nothing.
  const auto lateEvent = rig.hotkeyMonitor.onCopyHistoryOpen;
  // The callback was copied beforehand, so it can still be called after the state has gone, as a
  // service thread already holding it might do.
  rig.state.reset();
  lateEvent();
  // Gives a wrongly posted task its chance to run, without which the unchanged count below would
  // prove nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(rig.copyHistoryShows, 1);
  EXPECT_FALSE(rig.audioRecorder.onRecordingStarted);
}

TEST_F(CoordinatorTest, AChordInUseIsRefusedAndAnyAcceptedChangeClearsTheRefusal) {
  AppState& state = rig.make();
  QSignalSpy chordsChanged(&state, &AppState::chordsChanged);
  // Construction has already pushed bindings, so the count is compared with this starting value
  // and not with zero.
  const int updatesBefore = rig.hotkeyMonitor.bindingUpdates;

  state.updateChord(state.pushToTalkChord(), ChordAction::toggleToTalk);
  EXPECT_EQ(state.shortcutErrorMessage(), QStringLiteral("That shortcut is already in use."));
  EXPECT_EQ(state.toggleToTalkChord(), defaultChord(ChordAction::toggleToTalk));
  EXPECT_EQ(rig.chordBindingStore.loadChord(ChordAction::toggleToTalk), defaultChord(ChordAction::toggleToTalk));
  EXPECT_EQ(chordsChanged.count(), 1) << "rows showing the refused chord are told to show the old one";
  // The refused chord never got as far as the monitor, which goes on with the old bindings.
  EXPECT_EQ(rig.hotkeyMonitor.bindingUpdates, updatesBefore);

  // An action's own chord is accepted again, and that clears the refusal.
  state.updateChord(state.pushToTalkChord(), ChordAction::pushToTalk);
  EXPECT_EQ(state.shortcutErrorMessage(), std::nullopt);

  const KeyChord fresh = chordOf({58, 49});
  state.updateChord(fresh, ChordAction::toggleToTalk);
  EXPECT_EQ(state.toggleToTalkChord(), fresh);
  EXPECT_EQ(rig.chordBindingStore.loadChord(ChordAction::toggleToTalk), fresh);
  EXPECT_EQ(rig.hotkeyMonitor.lastBindings.at(ChordAction::toggleToTalk), fresh);
}

TEST_F(CoordinatorTest, TheChatChordIsBoundWhileChatIsOnOrAChatRecordingRuns) {
  AppState& state = rig.make();
  EXPECT_FALSE(state.chordBindings().contains(ChordAction::fennowChat));
  // The recording flag alone brings the chord in while chat is still off. It is then cleared, so
  // the last check rests on the setting alone.
  state.fennowChatRecording = true;
  EXPECT_TRUE(state.chordBindings().contains(ChordAction::fennowChat));
  state.fennowChatRecording = false;
  state.setFennowChatEnabled(true);
  EXPECT_EQ(state.chordBindings().at(ChordAction::fennowChat), defaultChord(ChordAction::fennowChat));
}

// Start-up writes its settings in one go on the next turn of the event loop; a quit right after it
// (no turn left) must still leave every one of them in the file.
TEST_F(CoordinatorTest, SettingsWrittenAtStartUpAreAllThereAfterARestart) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("Wendril.conf"));
  // Declared outside the block because it is compared with the file after the store that filled it
  // has gone.
  QHash<QString, QVariant> written;
  {
    IniSettingsStore file(ini);
    LastWriteSettingsStore store(file, written);
    test::CoordinatorRig started(&store);
    AppState& state = started.make();
    initialize(state);
    EXPECT_EQ(state.status(), AppStatus::ready);
    // The quit: the app goes, the store last, with no event-loop turn in between.
    started.state.reset();
  }
  // Construction alone writes six settings and four chords, which makes ten keys. The bound also
  // keeps the loop below from passing on an empty map.
  ASSERT_GE(written.size(), 10) << "start-up writes its mirrored settings, chords and login item";

  const IniSettingsStore restarted(ini);
  for (auto it = written.cbegin(); it != written.cend(); ++it) {
    SCOPED_TRACE(it.key().toStdString());
    // A key whose last change was a removal must be absent from the file too.
    if (!it.value().isValid()) {
      EXPECT_FALSE(restarted.contains(it.key()));
      continue;
    }
    ASSERT_TRUE(restarted.contains(it.key()));
    // An INI file gives scalars back as text.
    const QVariant read = restarted.value(it.key());
    // A stored `true` can come back as the text "true": the two variants may differ in type, yet
    // both give "true" from toString(). Either kind of match is accepted.
    EXPECT_TRUE(read == it.value() || read.toString() == it.value().toString()) << read.toString().toStdString();
  }
}

TEST_F(CoordinatorTest, StartUpWithEverythingGrantedEndsReadyAndRegistersAtLoginOnce) {
  rig.settings.setValue(settingsKeys::onboardingCompleted, true);
  // Keeps the model load pending until finishSpeechLoad(), which gives the test time to look at
  // the state in the middle of start-up.
  rig.holdSpeechLoad = true;
  AppState& state = rig.make();

  auto task = state.initialize();
  // While the model loads: the loading pill; a second start-up returns at once.
  ASSERT_EVENTUALLY((rig.loadedModelNames) == (QStringList{"openai_whisper-small.en"}));
  EXPECT_EQ(state.status(), AppStatus::loading);
  EXPECT_EQ(state.overlay->currentMessage(), OverlayMessage::modelLoading());
  // The task is ready without a turn of the event loop, so the second call did not wait for the
  // first. The single start line counted in the log below confirms that it began no run of its
  // own.
  auto second = state.initialize();
  EXPECT_TRUE(second.isReady());
  rig.finishSpeechLoad();
  ASSERT_EVENTUALLY(!state.isInitializing);

  EXPECT_EQ(state.status(), AppStatus::ready);
  EXPECT_EQ(state.errorMessage(), std::nullopt);
  EXPECT_TRUE(rig.hotkeyMonitor.started);
  EXPECT_TRUE(state.hotkeyMonitorStarted);
  EXPECT_FALSE(state.overlay->currentMessage());
  EXPECT_EQ(rig.audioResets, 0) << "start-up binds the recorder itself; the reset closure is for device changes";
  EXPECT_TRUE(rig.pasteTargetMonitor.isStarted);
  EXPECT_EQ(rig.cleanupModel.calls, QStringList{"ensureSelectedModelLoaded"});
  // The coordinator's own lines, in order (the model manager writes its own in between).
  const QStringList lines = rig.logLines();
  const qsizetype started = lines.indexOf("App initialization started.");
  const qsizetype ready = lines.indexOf("Hotkey monitor is ready.");
  const qsizetype cleanup = lines.indexOf("Cleanup backend is localModels. shouldLoadLocalModels=true");
  // indexOf() gives -1 for a missing line. With the first index at least 0 and each next one
  // larger, the chain fails for a missing line as well as for a wrong order.
  EXPECT_TRUE(started >= 0 && started < ready && ready < cleanup) << lines.join(" | ").toStdString();
  EXPECT_EQ(lines.count("App initialization started."), 1);
  EXPECT_TRUE(rig.settings.boolValue(AppState::hasSetLaunchAtLoginKey, false));
  EXPECT_EQ(rig.loginItems.registrations, 1);
  EXPECT_EQ(rig.settingsWindowShows, 0);

  // Run again (as a poll would): no model load, the monitor is not started twice.
  initialize(state);
  // These are totals since the rig was made, so a value of 1 means the second run added nothing.
  EXPECT_EQ(rig.loadedModelNames.size(), 1);
  EXPECT_EQ(rig.hotkeyMonitor.startCalls, 1);
  EXPECT_TRUE(rig.logLines().contains("Hotkey monitor start skipped because it is already active."));
  EXPECT_EQ(state.status(), AppStatus::ready);

  // A later launch does not register again.
  test::CoordinatorRig later(&rig.settings);
  // This rig shares the first one's settings, so the launch-at-login flag checked above is already
  // set when it starts.
  later.make();
  initialize(*later.state);
  EXPECT_EQ(later.loginItems.registrations, 0);
}

TEST_F(CoordinatorTest, ARefusedMicrophoneEndsStartUpWithNothingElseRun) {
  grants.microphone = MicrophoneAuthorization::notDetermined;
  // An undecided microphone leads to a request, and the request is answered with no.
  grants.microphoneRequestAnswer = false;
  AppState& state = rig.make();
  initialize(state);

  EXPECT_EQ(grants.microphoneRequests, 1);
  EXPECT_EQ(state.status(), AppStatus::error);
  EXPECT_EQ(state.errorMessage(), QStringLiteral("Microphone access required"));
  EXPECT_TRUE(rig.loadedModelNames.isEmpty());
  EXPECT_EQ(rig.hotkeyMonitor.startCalls, 0);
  EXPECT_FALSE(state.permissionPollTimer);
  // The log is compared as a whole: the refusal is its one line, so start-up stopped before it
  // wrote even its own start line.
  EXPECT_EQ(rig.logLines(), QStringList{"Microphone access required"});

  grants.microphone = MicrophoneAuthorization::denied;
  initialize(state);
  // The counter still holds the request from the first run, so 1 means the second run added none.
  EXPECT_EQ(grants.microphoneRequests, 1) << "a denied microphone is not asked again";
  EXPECT_EQ(state.errorMessage(), QStringLiteral("Microphone access required"));
}

TEST_F(CoordinatorTest, MissingKeyboardGrantsOpenSettingsAndPollUntilBothAreGiven) {
  struct Case {
    const char* name;
    bool accessibility;
    bool inputMonitoring;
    QString message;
    int prompts;  // Input Monitoring requests in one start-up
    int accessibilityRequests;
  };
  const std::vector<Case> cases = {
      {"input monitoring", true, false, AppState::inputMonitoringRequiredMessage, 2, 0},
      {"accessibility", false, true, AppState::accessibilityRequiredMessage, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own rig with empty counters and log, while the accessibility grant and
    // its request counter belong to the fixture and carry over.
    test::CoordinatorRig local;
    grants.accessibility = c.accessibility;
    local.inputMonitoringGranted = c.inputMonitoring;
    AppState& state = local.make();
    // Set before start-up, which creates the timer, so that the poll ticks within the test's
    // patience.
    state.permissionPollInterval = std::chrono::milliseconds(5);
    initialize(state);

    EXPECT_EQ(state.status(), AppStatus::error);
    EXPECT_EQ(state.errorMessage(), c.message);
    // Missing Input Monitoring is asked for twice in one start-up and missing accessibility once;
    // the kind that is already granted is not asked for at all.
    EXPECT_EQ(local.inputMonitoringPrompts, c.prompts);
    EXPECT_EQ(grants.accessibilityRequests, c.accessibilityRequests);
    EXPECT_EQ(local.settingsWindowShows, 1);
    EXPECT_TRUE(local.logLines().contains(c.message));
    EXPECT_EQ(local.hotkeyMonitor.startCalls, 0);
    ASSERT_TRUE(state.permissionPollTimer);
    EXPECT_TRUE(state.permissionPollTimer->isActive());

    // Both grants given: the poll re-runs start-up, which starts the monitor.
    grants.accessibility = true;
    local.inputMonitoringGranted = true;
    // Both waits are needed, as the status can turn ready while the rest of start-up is still
    // running.
    ASSERT_EVENTUALLY((state.status()) == (AppStatus::ready));
    ASSERT_EVENTUALLY(!state.isInitializing);
    EXPECT_TRUE(local.hotkeyMonitor.started);
    EXPECT_EQ(state.errorMessage(), std::nullopt);
    EXPECT_FALSE(state.permissionPollTimer);
    EXPECT_EQ(local.loadedModelNames.size(), 1) << "the model loaded the first time is kept";
    // The next case expects its own count; without this the request made here would be added to
    // it.
    grants.accessibilityRequests = 0;
  }
}

// A poll that finds the grants while a start-up still runs (here: loading the cleanup model
// after the monitor could not start) must not be lost.
TEST_F(CoordinatorTest, GrantsGivenDuringARunningStartUpStartTheMonitorWhenItEnds) {
  grants.accessibility = false;
  // Parks start-up inside the cleanup model's load, a step it reaches even after the monitor could
  // not start.
  rig.cleanupModel.holdLoads = true;
  AppState& state = rig.make();
  state.permissionPollInterval = std::chrono::milliseconds(5);
  auto task = state.initialize();
  // From here on start-up is known to be suspended, with the permission poll already ticking
  // beside it.
  ASSERT_EVENTUALLY(rig.cleanupModel.heldLoad);
  ASSERT_TRUE(state.permissionPollTimer);
  EXPECT_EQ(state.status(), AppStatus::error);

  grants.accessibility = true;
  ASSERT_EVENTUALLY(!state.permissionPollTimer);  // the tick saw the grants while start-up ran
  // The poll has ended on seeing the grant, yet the monitor waits, because the running start-up
  // has to finish first.
  EXPECT_FALSE(rig.hotkeyMonitor.started);

  // Cleared before the held load is released, or the load of the start-up that follows would be
  // held as well.
  rig.cleanupModel.holdLoads = false;
  rig.cleanupModel.finishHeldLoad();
  ASSERT_EVENTUALLY((state.status()) == (AppStatus::ready));
  ASSERT_EVENTUALLY(!state.isInitializing);
  EXPECT_TRUE(rig.hotkeyMonitor.started);
  // One line from the start-up that was held and one from the run the grant brought about
  // afterwards.
  EXPECT_EQ(rig.logLines().count("App initialization started."), 2);
}

TEST_F(CoordinatorTest, AFailedSpeechModelLoadLeavesTheMonitorStoppedAndThePillGone) {
  rig.settings.setValue(settingsKeys::onboardingCompleted, true);
  rig.settings.setValue(settingsKeys::speechModel, QStringLiteral("toolkit_parakeet-v3"));
  rig.speechLoadError = DomainError(ModelManager::errorDomain, 500, QStringLiteral("The model files are damaged."));
  AppState& state = rig.make();
  initialize(state);

  // The load was attempted under the stored name, so the failure comes from the loader and not
  // from the choice of model.
  EXPECT_EQ(rig.loadedModelNames, QStringList{"toolkit_parakeet-v3"});
  EXPECT_EQ(state.status(), AppStatus::error);
  EXPECT_EQ(state.errorMessage(), QStringLiteral("Failed to load speech model: The model files are damaged."));
  EXPECT_EQ(rig.hotkeyMonitor.startCalls, 0);
  // No poll is started, since a grant given later would not mend a failed load.
  EXPECT_FALSE(state.permissionPollTimer);
  EXPECT_FALSE(state.overlay->currentMessage());
  EXPECT_TRUE(rig.cleanupModel.calls.isEmpty());

  // The next successful load of any model clears exactly that failure.
  rig.speechLoadError.reset();
  // Asks for a model other than the one that failed. The task is kept in a local so that the load
  // can finish.
  auto load = state.loadSpeechModel(QStringLiteral("openai_whisper-tiny.en"));
  ASSERT_EVENTUALLY((state.status()) == (AppStatus::ready));
  EXPECT_EQ(state.errorMessage(), std::nullopt);
}

// A Node.js too old for the engines is nothing a model choice mends: the pill says what does.
TEST_F(CoordinatorTest, ANodeTooOldForTheEnginesIsSaidOnThePill) {
  rig.settings.setValue(settingsKeys::onboardingCompleted, true);
  rig.settings.setValue(settingsKeys::speechModel, QStringLiteral("toolkit_parakeet-v3"));
  const QString line = QStringLiteral(
      "Node.js 18.20.4 (/usr/bin/node) is too old for the speech and language engines, which need 20 or newer; run "
      "make build again.");
  // The host's error travels as the cause inside a model manager error. Its code is the enum value
  // plus one, so the value 0 would be carried as 1.
  rig.speechLoadError =
      DomainError(ModelManager::errorDomain, 500, line,
                  std::make_shared<DomainError>(QString::fromLatin1(engineHostErrorDomain),
                                                static_cast<int>(EngineErrorCode::nodeTooOld) + 1, line));
  AppState& state = rig.make();
  initialize(state);

  EXPECT_EQ(state.status(), AppStatus::error);
  ASSERT_TRUE(state.overlay->currentMessage());
  // The pill leaves out the path and the requirement that the full message spells out, while
  // keeping the version found and the remedy.
  EXPECT_EQ(*state.overlay->currentMessage(),
            OverlayMessage::enginesCannotStart(
                QStringLiteral("Node.js 18.20.4 is too old: run make build again")));
  EXPECT_EQ(state.overlay->currentMessage()->title(), QStringLiteral("The speech engines can't start"));
}

// A host that cannot start is nothing a model choice mends either: the pill says so, in one line
// (what the host wrote last is in the log). A failure of the model itself shows no such pill.
TEST_F(CoordinatorTest, AHostThatCannotStartIsSaidOnThePillInOneLine) {
  // The expected pills show how a message is shortened: a detail after a colon is cut, a closing
  // full stop is dropped, and a long text ends in an ellipsis. The long case keeps 79 characters
  // plus the ellipsis, 80 in all, while the broken frame message has 72 and stays whole. No pill
  // text means that no pill may show.
  const struct {
    const char* name;
    EngineErrorCode code;
    const char* message;
    std::optional<QString> pill;
  } cases[] = {
      {"ends with 127", EngineErrorCode::hostUnavailable,
       "The speech engine host exited with code 127: /opt/wendril/node: 1: exec: not found",
       QStringLiteral("The speech engine host exited with code 127")},
      {"never answers", EngineErrorCode::hostUnavailable, "The speech engine host did not start in time",
       QStringLiteral("The speech engine host did not start in time")},
      {"answers garbage", EngineErrorCode::protocol,
       "The speech engine host sent a broken frame (a frame longer than allowed)",
       QStringLiteral("The speech engine host sent a broken frame (a frame longer than allowed)")},
      {"no Node.js", EngineErrorCode::hostUnavailable, "Node.js (node) was not found on PATH.",
       QStringLiteral("Node.js (node) was not found on PATH")},
      {"a long why", EngineErrorCode::hostUnavailable,
       "The engine host script /home/someone/a/very/long/folder/name/that/goes/on/engine-host/host.mjs was not found.",
       QStringLiteral("The engine host script /home/someone/a/very/long/folder/name/that/goes/on/engin") +
           QChar(0x2026)},
      {"the model's own failure", EngineErrorCode::loadFailed, "The model could not be loaded.", std::nullopt},
  };
  rig.settings.setValue(settingsKeys::onboardingCompleted, true);
  rig.settings.setValue(settingsKeys::speechModel, QStringLiteral("toolkit_parakeet-v3"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rig is shared between the cases, so the previous state and its pill must go before the
    // next one is made.
    rig.state.reset();
    const QString line = QString::fromLatin1(c.message);
    rig.speechLoadError = DomainError(
        ModelManager::errorDomain, 500, line,
        std::make_shared<DomainError>(QString::fromLatin1(engineHostErrorDomain), static_cast<int>(c.code) + 1, line));
    AppState& state = rig.make();
    initialize(state);

    EXPECT_EQ(state.status(), AppStatus::error);
    // This failure has the same outer domain and code as the others; it is the cause's code that
    // keeps the pill away.
    if (!c.pill) {
      EXPECT_FALSE(state.overlay->currentMessage());
      continue;
    }
    ASSERT_TRUE(state.overlay->currentMessage());
    EXPECT_EQ(*state.overlay->currentMessage(), OverlayMessage::enginesCannotStart(*c.pill));
    EXPECT_EQ(state.overlay->currentMessage()->title(), QStringLiteral("The speech engines can't start"));
  }
}

TEST_F(CoordinatorTest, AnUnknownSpeechModelNameFailsStartUpLikeAnyFailedLoad) {
  rig.settings.setValue(settingsKeys::onboardingCompleted, true);
  rig.settings.setValue(settingsKeys::speechModel, QStringLiteral("whisper-gigantic"));
  AppState& state = rig.make();
  initialize(state);

  // The loader was never called, so the name is refused before any load begins.
  EXPECT_TRUE(rig.loadedModelNames.isEmpty());
  EXPECT_EQ(state.status(), AppStatus::error);
  EXPECT_EQ(state.errorMessage(), QStringLiteral("Failed to load speech model: Unknown speech model whisper-gigantic"));
  EXPECT_TRUE(
      rig.logLines().contains("Speech model whisper-gigantic failed to load: Unknown speech model whisper-gigantic"))
      << rig.logLines().join(" | ").toStdString();
  EXPECT_EQ(rig.hotkeyMonitor.startCalls, 0);
  EXPECT_FALSE(state.overlay->currentMessage());
}

TEST_F(CoordinatorTest, StartUpGoesOnWithoutAListedMicrophoneAndLogsWhatItFound) {
  const struct {
    QStringList microphones;
    QString line;
  } cases[] = {
      {{}, "Start-up found no microphone; dictation records once one is available."},
      {{"Built-in Audio", "USB Headset"}, "Start-up found 2 microphone(s): Built-in Audio, USB Headset."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    // A rig for each case starts with an empty log, which the count of exactly one line depends
    // on.
    test::CoordinatorRig local;
    local.microphones = c.microphones;
    AppState& state = local.make();
    initialize(state);
    EXPECT_EQ(state.status(), AppStatus::ready);
    EXPECT_TRUE(local.hotkeyMonitor.started);
    // The list is read off the main thread and logged when it comes, once.
    ASSERT_EVENTUALLY(local.logLines().contains(c.line)) << local.logLines().join(" | ").toStdString();
    EXPECT_EQ(local.logLines().count(c.line), 1);
  }
}

TEST_F(CoordinatorTest, ASpeechModelFailureKeepsAnotherErrorSoADeviceChangeStillClearsIt) {
  AppState& state = rig.make();
  state.setStatus(AppStatus::error);
  // An error from another source is already showing when the model load fails.
  state.setErrorMessage(AppState::noInputDeviceMessage);
  rig.speechLoadError = DomainError(ModelManager::errorDomain, 404, QStringLiteral("No such model."));
  auto load = state.loadSpeechModel(QStringLiteral("nope"));
  ASSERT_EVENTUALLY((state.modelManager->state()) == (ModelManagerState::error));
  // Lets the load's task finish before the message is checked, so a late overwrite could not slip
  // past.
  test::spinUntil([&] { return load.isReady(); });
  EXPECT_EQ(state.status(), AppStatus::error);
  // The failed load left this text alone. That matters for the device change below, which clears
  // the error by recognising it.
  EXPECT_EQ(state.errorMessage(), AppState::noInputDeviceMessage);
  EXPECT_TRUE(state.hasNoInputDeviceError());

  rig.selectedDevice = 7;
  state.handleAudioDeviceChange();
  // The newly selected device reaches the recorder, and the engine is reset once for it.
  EXPECT_EQ(rig.audioRecorder.targetDeviceID, std::optional<std::uint32_t>(7));
  EXPECT_EQ(rig.audioResets, 1);
  EXPECT_EQ(state.status(), AppStatus::ready);
  EXPECT_EQ(state.errorMessage(), std::nullopt);
  // Takes the last two lines, whatever the failed load logged before them; with five lines, mid(3)
  // gives the fourth and fifth.
  EXPECT_EQ(rig.logLines().mid(rig.logLines().size() - 2),
            (QStringList{"Audio engine reset cleared stale no-input recording error.",
                         "Audio engine reset for device change."}));

  // While recording, the same text is not stale.
  state.setStatus(AppStatus::error);
  state.setErrorMessage(AppState::noInputDeviceMessage);
  state.setIsRecording(true);
  EXPECT_FALSE(state.hasNoInputDeviceError());
}

TEST_F(CoordinatorTest, AMonitorThatCannotStartIsAnErrorWithoutPolling) {
  rig.hotkeyMonitor.startSucceeds = false;
  AppState& state = rig.make();
  initialize(state);
  EXPECT_EQ(state.status(), AppStatus::error);
  EXPECT_EQ(state.errorMessage(), QStringLiteral("Failed to start shortcut monitoring — please restart Wendril"));
  // Unlike a missing grant, this failure does not start a poll, and the message asks for a restart
  // instead.
  EXPECT_FALSE(state.permissionPollTimer);
  EXPECT_TRUE(rig.logLines().contains(AppState::hotkeyStartFailedMessage));
  EXPECT_EQ(rig.cleanupModel.calls, QStringList{"ensureSelectedModelLoaded"}) << "cleanup follows whatever the outcome";
}

TEST_F(CoordinatorTest, CleanupTurnedOffUnloadsTheModel) {
  AppState& state = rig.make();
  state.setCleanupEnabled(false);
  // Attached after the setting was changed, so a signal from that change is not counted.
  QSignalSpy changed(&state, &AppState::changed);
  auto task = state.applyCleanupBackendSettings();
  // Ready at once: with no generation running, unloading needs no turn of the event loop here.
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(rig.cleanupModel.calls, QStringList{"unloadModels"});
  EXPECT_EQ(rig.logLines(), QStringList{"Cleanup disabled; unloading local cleanup models."});
  EXPECT_EQ(changed.count(), 1);
}

// Quitting while a cleanup generation runs: it is cancelled and waited for before the model
// and the backend go.
TEST_F(CoordinatorTest, QuittingEndsAGenerationInFlightBeforeTheBackendIsReleased) {
  AppState& state = rig.make();
  rig.cleanupModel.generationRunning = true;
  // A window capture still running for the recording is dropped first.
  QPromise<std::optional<OCRContext>> capture;
  // The promise is started but not finished, which keeps the capture pending for as long as the
  // test wants.
  capture.start();
  state.recordingOCRPrefetch->capture = [&](std::optional<QStringList>) -> QCoro::Task<std::optional<OCRContext>> {
    co_return co_await capture.future();
  };
  state.recordingOCRPrefetch->start(std::nullopt);
  ASSERT_TRUE(state.recordingOCRPrefetch->hasTask());
  state.shutdown();
  EXPECT_FALSE(state.recordingOCRPrefetch->hasTask());
  // The capture ends after it was dropped, which lets the suspended coroutine run out while the
  // promise it refers to is still alive.
  capture.addResult(std::nullopt);
  capture.finish();
  // A repeated shutdown adds nothing: the lists below hold each call and the log line once.
  state.shutdown();
  EXPECT_EQ(rig.cleanupModel.calls, (QStringList{"cancelGenerationAndWait", "unloadModels", "shutdownBackend"}));
  EXPECT_EQ(rig.logLines(), QStringList{"Shutdown llama backend."});
}

TEST_F(CoordinatorTest, TheNoSoundPillOpensSettingsOnceStartUpHasRun) {
  AppState& state = rig.make();
  initialize(state);
  state.overlay->show(OverlayMessage::noSoundDetected());
  // onTap() hands back the stored action, and the second pair of parentheses runs it as a tap
  // would.
  state.overlay->hostingView()->onTap()();
  EXPECT_EQ(rig.settingsWindowShows, 1);
  state.overlay->dismiss();
}
