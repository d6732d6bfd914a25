/*
 * These tests drive one cleanup model manager through loading, downloading, deleting, unloading
 * and shutdown, with a fake engine and a hand-driven hub in place of the real ones. A typical test
 * puts a file on disk or offers it on the hub, starts a request, and then compares the manager's
 * state with the recorded states, log lines and engine loads. Requests that have to pause are kept
 * as unfinished tasks. The test first spins until the hub or engine has been reached, then lets it
 * finish, and only then awaits the task. The order matters, because awaiting a task whose download
 * or load is still held would leave nobody to release it.
 */
#include <QSignalSpy>

#include "CleanupModelTestSupport.h"
#include "platform/EngineFailure.h"

namespace wendril::test {
namespace {

using State = CleanupModelState;

constexpr auto kSmall = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
constexpr auto kMedium = LocalCleanupModelKind::qwen35_2b_q4_k_m;
// The display names are spelled out because the log lines are compared as whole strings; a renamed
// model has to be changed here and in the literal used by UnloadAndDelete.
const QString kSmallName = QStringLiteral("Qwen 3.5 0.8B Q4_K_M (Very fast)");
const QString kMediumName = QStringLiteral("Qwen 3.5 2B Q4_K_M (Fast)");

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class CleanupModelLifecycleTest : public CleanupModelTest {};

TEST_F(CleanupModelLifecycleTest, PresentFileLoadsWithTheFixedSettings) {
  installModel(kSmall);
  load(kSmall);

  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(manager->activeLoadedModelKind(), kSmall);
  // The list holds one entry per state change signal, so this also proves that no download or idle
  // state appeared between the request and the end.
  EXPECT_EQ(states, (std::vector<State>{State::loadingModel(kSmall), State::ready()}));
  EXPECT_EQ(lines, (QStringList{"Loading local cleanup model " + kSmallName + ".",
                                "Local cleanup model ready: " + kSmallName + "."}));
  EXPECT_EQ(categories, QList<DebugLogCategory>(2, DebugLogCategory::model));
  // Stops the test here if nothing was loaded, since first() on an empty list is not allowed.
  ASSERT_EQ(llama.loadsSeen.size(), 1);
  const LlamaModelOptions& options = llama.loadsSeen.first();
  EXPECT_EQ(options.modelPath, modelPath(kSmall));
  EXPECT_EQ(options.contextSize, 2048);
  EXPECT_EQ(options.sampler.topK, 40);
  EXPECT_DOUBLE_EQ(options.sampler.topP, 0.95);
  EXPECT_DOUBLE_EQ(options.sampler.temperature, 0.1);
  EXPECT_DOUBLE_EQ(options.sampler.repeatPenalty, 1.2);
  EXPECT_EQ(options.sampler.repeatLastTokens, 64);
  // With the file on disk the hub is not even asked for a listing, so an installed model loads
  // without it.
  EXPECT_EQ(hub.listings, QStringList());
}

TEST_F(CleanupModelLifecycleTest, LoadedKindAnswersAtOnceEvenAfterAnotherKindFailed) {
  installModel(kSmall);
  load(kSmall);
  installModel(kMedium);
  // The failure stays set in the fake engine until it is reset, so each load from here on fails.
  // It carries no underlying cause, unlike the refusals of damaged files further down, and the
  // model file is therefore kept.
  llama.loadFailure = DomainError(QStringLiteral("Engine"), 1, QStringLiteral("broken"));
  load(kMedium);
  EXPECT_EQ(manager->state(), State::error());
  EXPECT_EQ(manager->errorMessage(), "Failed to load the selected cleanup model.");
  EXPECT_EQ(lines.last(), "Local cleanup model unavailable: " + kMediumName + ": broken");
  // The failed load had already let the previous model go.
  EXPECT_EQ(manager->activeLoadedModelKind(), std::nullopt);
  EXPECT_TRUE(QFileInfo::exists(modelPath(kMedium)));

  // The small model was released by the failed attempt, so the first of these requests has to load
  // it again. The engine then has seen three loads: small, the failed medium one, and small once
  // more.
  llama.loadFailure.reset();
  load(kSmall);
  load(kSmall);
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(manager->errorMessage(), std::nullopt);
  EXPECT_EQ(llama.loadsSeen.size(), 3);  // the second request for the loaded kind loads nothing
}

// Each case ends in the error state before the engine or the hub is touched. A custom model
// announces its load before its path is found wanting, while a kind that is not available is
// turned down without a log line.
TEST_F(CleanupModelLifecycleTest, RefusalsBeforeAnyLoad) {
  struct Case {
    const char* name;
    Kind kind;
    QString customPath;
    // An empty map restricts nothing, as the fixture's own manager shows. Once the map has
    // entries, a kind it does not list is refused just like one marked false: with only the medium
    // kind listed, the small one cannot be loaded.
    std::map<Kind, bool> availability;
    QString message;
    QStringList lines;
  };
  // The folder is not created either, so the path cannot exist. The log line still shows the file
  // name from it, whereas the case without a path shows the general name.
  const QString missing = dataDir.filePath(QStringLiteral("nowhere/model.gguf"));
  const QList<Case> cases{
      {"custom without a path",
       Kind::custom,
       QString(),
       {},
       "Custom model file not found. Please select a valid .gguf file.",
       {"Loading local cleanup model Custom Model."}},
      {"custom path to a missing file",
       Kind::custom,
       missing,
       {},
       "Custom model file not found. Please select a valid .gguf file.",
       {"Loading local cleanup model model.gguf."}},
      {"kind not available", kSmall, QString(), {{kMedium, true}}, "Failed to load the selected cleanup model.", {}},
      {"kind marked unavailable",
       kSmall,
       QString(),
       {{kSmall, false}},
       "Failed to load the selected cleanup model.",
       {}},
  };
  for (const Case& c : cases) {
    // A fresh manager per case keeps an error of the previous case from passing for the expected
    // one. It is built directly, without makeManager(), so its lines go to a list of its own.
    TextCleanupManager subject(settings, &llama, &hub, std::nullopt, c.availability);
    QStringList seen;
    subject.debugLogger = [&](DebugLogCategory, const QString& line) { seen.append(line); };
    subject.setCustomModelPath(c.customPath);
    awaitTask(subject.ensureModelLoaded(c.kind));
    EXPECT_EQ(subject.state(), State::error()) << c.name;
    EXPECT_EQ(subject.errorMessage(), c.message) << c.name;
    EXPECT_EQ(seen, c.lines) << c.name;
  }
  EXPECT_TRUE(llama.loadsSeen.isEmpty());
  EXPECT_EQ(hub.downloadCount, 0);
}

// A custom model is loaded from wherever the user keeps it, with a context of 4096 instead of the
// 2048 checked for the small built-in kind, and is named in the log by its file name.
TEST_F(CleanupModelLifecycleTest, CustomFileLoadsWithItsOwnBudget) {
  const QString path = dataDir.filePath(QStringLiteral("mine/tuned.gguf"));
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ggufBytes());
  // Closing writes out the buffered bytes, so the manager finds the complete file when it looks.
  file.close();
  manager->setCustomModelPath(path);
  load(Kind::custom);
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(llama.loadsSeen.first().modelPath, path);
  EXPECT_EQ(llama.loadsSeen.first().contextSize, 4096);
  EXPECT_EQ(lines.last(), "Local cleanup model ready: tuned.gguf.");
}

TEST_F(CleanupModelLifecycleTest, DownloadReportsProgressThenLoads) {
  hub.offer(manager->descriptor(kSmall), ggufBytes(100));
  QCoro::Task<> first = manager->ensureModelLoaded(kSmall);
  // The request reaches the hub only after the listing has been answered, so the event loop has to
  // run before the download can be seen.
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  EXPECT_EQ(manager->state(), State::downloading(kSmall, 0.0));
  EXPECT_EQ(lines, QStringList{"Loading local cleanup model " + kSmallName + "."});

  // A second request finds the download and returns without waiting or changing anything.
  awaitTask(manager->ensureModelLoaded(kSmall));
  // A different kind is not queued up behind the running download either: the call returns, and
  // the medium model is neither fetched nor loaded later in this test.
  awaitTask(manager->ensureModelLoaded(kMedium));
  EXPECT_EQ(manager->state(), State::downloading(kSmall, 0.0));
  EXPECT_EQ(hub.downloadCount, 1);

  hub.progress(0.25);
  // Waiting for each report before sending the next makes sure that 0.25 and 0.75 are both
  // recorded as separate states.
  ASSERT_TRUE(spinUntil([&] { return manager->state() == State::downloading(kSmall, 0.25); }));
  hub.progress(0.75);
  ASSERT_TRUE(spinUntil([&] { return manager->state() == State::downloading(kSmall, 0.75); }));
  hub.finish();
  awaitTask(first);

  // The sequence goes from the last reported fraction straight to loading; there is no extra
  // downloading state at 1.0 and no idle state in between.
  EXPECT_EQ(states,
            (std::vector<State>{State::downloading(kSmall, 0.0), State::downloading(kSmall, 0.25),
                                State::downloading(kSmall, 0.75), State::loadingModel(kSmall), State::ready()}));
  EXPECT_EQ(manager->installedModelKinds(), std::set<Kind>{kSmall});
  EXPECT_EQ(llama.loadsSeen.first().modelPath, modelPath(kSmall));
  EXPECT_EQ(lines.last(), "Local cleanup model ready: " + kSmallName + ".");
  // Nothing of the download is left beside the model.
  EXPECT_EQ(
      QDir(TextCleanupManager::modelsDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      QStringList{manager->descriptor(kSmall).fileName});
}

TEST_F(CleanupModelLifecycleTest, PreviousModelServesUntilTheNewOneLoads) {
  installModel(kSmall);
  load(kSmall);
  hub.offer(manager->descriptor(kMedium), ggufBytes());
  QCoro::Task<> download = manager->ensureModelLoaded(kMedium);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  // The download alone does not cost the user the working model; the small one is released only
  // when the medium file is there to be loaded.
  EXPECT_EQ(manager->activeLoadedModelKind(), kSmall);

  // Asking for the loaded kind says ready; the next progress report says downloading again.
  load(kSmall);
  EXPECT_EQ(manager->state(), State::ready());
  hub.progress(0.5);
  ASSERT_TRUE(spinUntil([&] { return manager->state() == State::downloading(kMedium, 0.5); }));

  // A weak pointer watches the model without keeping it alive. It has to be taken before the
  // download finishes, because afterwards the last model is the medium one.
  const std::weak_ptr<FakeLlamaChatModel> small = llama.lastModel();
  hub.finish();
  awaitTask(download);
  EXPECT_TRUE(small.expired());
  EXPECT_EQ(manager->activeLoadedModelKind(), kMedium);
  EXPECT_EQ(manager->state(), State::ready());
}

// Runs four ways a download can end without a usable file through the same manager. A cancelled
// one returns to idle without an error message, the others end in the error state, and after each
// of them the models folder is empty.
TEST_F(CleanupModelLifecycleTest, DownloadEndings) {
  struct Case {
    const char* name;
    // Ends the pending download in the way the case is about; it runs once the request has reached
    // the hub.
    std::function<void(ScriptedModelHub&)> end;
    State state;
    std::optional<QString> message;
    QString line;
  };
  const QString failed = QStringLiteral("Failed to download cleanup model: ");
  const QList<Case> cases{
      {"cancelled", [](ScriptedModelHub& h) { h.fail(DomainError::cancelled()); }, State::idle(), std::nullopt,
       "Cleanup model download cancelled: " + kSmallName + "."},
      {"hub failure",
       [](ScriptedModelHub& h) {
         h.fail(
             DomainError(QStringLiteral("Wendril.ModelHub"), 503, QStringLiteral("The model hub answered HTTP 503.")));
       },
       State::error(), failed + "The model hub answered HTTP 503.", failed + "The model hub answered HTTP 503."},
      {"not a model",
       [](ScriptedModelHub& h) {
         // The replacement is as long as the listed 64 bytes, so the length is right and only the
         // content can be at fault. The key has to equal the descriptor's file name, under which
         // finish() looks up the bytes.
         h.contents[QStringLiteral("Qwen3.5-0.8B-Q4_K_M.gguf")] = QByteArray(64, '<');
         h.finish();
       },
       State::error(), failed + "The downloaded file is not a GGUF model.",
       failed + "The downloaded file is not a GGUF model."},
      {"shorter than listed",
       [](ScriptedModelHub& h) {
         // The listing still says 64 bytes from the offer, while only 40 are written, which gives
         // the "40 of 64 bytes" of the message.
         h.contents[QStringLiteral("Qwen3.5-0.8B-Q4_K_M.gguf")] = ggufBytes(40);
         h.finish();
       },
       State::error(), failed + "The downloaded file is incomplete (40 of 64 bytes).",
       failed + "The downloaded file is incomplete (40 of 64 bytes)."},
  };
  for (const Case& c : cases) {
    QDir(TextCleanupManager::modelsDirectory()).removeRecursively();
    lines.clear();
    // Offering anew in each round also restores the proper content that an earlier case replaced.
    hub.offer(manager->descriptor(kSmall), ggufBytes(64));
    QCoro::Task<> task = manager->ensureModelLoaded(kSmall);
    ASSERT_TRUE(spinUntil([&] { return hub.downloading(); })) << c.name;
    c.end(hub);
    awaitTask(task);
    EXPECT_EQ(manager->state(), c.state) << c.name;
    EXPECT_EQ(manager->errorMessage(), c.message) << c.name;
    EXPECT_EQ(lines.last(), c.line) << c.name;
    EXPECT_FALSE(manager->installedModelKinds().contains(kSmall)) << c.name;
    // Hidden entries are included so that a leftover partial file or work folder would be noticed
    // too.
    EXPECT_EQ(
        QDir(TextCleanupManager::modelsDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList())
        << c.name;
  }
  EXPECT_TRUE(llama.loadsSeen.isEmpty());
}

TEST_F(CleanupModelLifecycleTest, FilesTheEngineRefusesAreExplainedAndADamagedDownloadIsFetchedAgain) {
  // The engine refuses the downloaded file as no usable model: it is set aside and fetched again
  // within the same load.
  installModel(kSmall);
  QSignalSpy installedChanges(manager.get(), &TextCleanupManager::installedModelKindsChanged);
  // The outer error supplies the text shown to the user, and the nested engine failure says that
  // the file itself is damaged. It is this kind of refusal that leads to the file being set aside
  // and fetched again.
  const DomainError refused(
      QStringLiteral("Wendril.EngineHost"), 4, QStringLiteral("not a usable GGUF model"),
      std::make_shared<DomainError>(EngineFailure::make(EngineFailure::modelFileDamaged, modelPath(kSmall))));
  llama.loadFailure = refused;
  hub.offer(manager->descriptor(kSmall), ggufBytes());
  QCoro::Task<> loading = manager->ensureModelLoaded(kSmall);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  // The refused file was renamed before the new download began, so the kind no longer counts as
  // installed while the fetch is running.
  EXPECT_TRUE(QFileInfo::exists(modelPath(kSmall) + ".damaged"));
  EXPECT_FALSE(manager->installedModelKinds().contains(kSmall));
  // The refusal has to be lifted before the download ends, or the fresh copy would be refused as
  // well.
  llama.loadFailure.reset();
  hub.finish();
  awaitTask(loading);
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_FALSE(QFileInfo::exists(modelPath(kSmall) + ".damaged"));
  // At least two changes are expected because the kind leaves the installed set and comes back;
  // more signals are allowed.
  EXPECT_GE(installedChanges.count(), 2);

  // Refused every time: fetched twice more, then an error that names the file; the last copy is
  // kept aside, so the next load fetches a fresh one.
  ASSERT_TRUE(manager->deleteModel(kSmall).ok());
  installModel(kSmall);
  llama.loadFailure = refused;
  // The first half of the test has already downloaded once, so the second half counts from here.
  const int before = hub.downloadCount;
  QCoro::Task<> again = manager->ensureModelLoaded(kSmall);
  // The installed file is refused, then the first fetched copy, then the second. Finishing a
  // download empties the hub's queue, so the second round really waits for a new request.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
    hub.finish();
  }
  awaitTask(again);
  EXPECT_EQ(manager->state(), State::error());
  EXPECT_EQ(hub.downloadCount - before, 2);
  EXPECT_EQ(manager->errorMessage(), "The cleanup model file " + manager->descriptor(kSmall).fileName +
                                         " could not be loaded, also after downloading it 2 more times: not a usable "
                                         "GGUF model The last copy is kept as " +
                                         modelPath(kSmall) + ".damaged.");
  EXPECT_EQ(lines.last(), "Local cleanup model unavailable: " + kSmallName + ": not a usable GGUF model");
  EXPECT_FALSE(QFileInfo::exists(modelPath(kSmall)));
  EXPECT_TRUE(QFileInfo::exists(modelPath(kSmall) + ".damaged"));

  // The user's own file without a chat template is refused and left where it is.
  const QString custom = QDir(dataDir.path()).filePath("plain.gguf");
  QFile file(custom);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(ggufBytes());
  file.close();
  manager->setCustomModelPath(custom);
  // Here the cause is a missing chat template, which another download could not mend. The user
  // gets a message of its own, and the file is not renamed as a damaged one would be.
  llama.loadFailure =
      DomainError(QStringLiteral("Wendril.EngineHost"), 7, QStringLiteral("no chat template"),
                  std::make_shared<DomainError>(EngineFailure::make(EngineFailure::noChatTemplate, custom)));
  load(LocalCleanupModelKind::custom);
  EXPECT_EQ(manager->state(), State::error());
  EXPECT_EQ(manager->errorMessage(),
            "The selected model has no chat template, so it cannot clean up text. Please select another .gguf file.");
  EXPECT_TRUE(QFileInfo::exists(custom));
}

TEST_F(CleanupModelLifecycleTest, ADictationWaitsForAStalledLoadOnlyUpToItsLimitAndTheLoadGoesOn) {
  installModel(kSmall);
  llama.holdLoads = true;
  manager->dictationLoadWaitLimit = std::chrono::seconds(15);
  // No load was asked for beforehand: the dictation itself starts loading the model, then waits
  // for it.
  QCoro::Task<QString> first = manager->cleanup("hello", QStringLiteral("Clean this."), std::nullopt);
  EXPECT_FALSE(first.isReady());
  // The limit is measured on the manual clock, so the 15 seconds pass at once and the dictation
  // gives up while the engine still holds the load.
  clock.advance(15);
  EXPECT_EQ(outcomeOf(first).error, CleanupBackendError::unavailable());
  EXPECT_TRUE(lines.contains("The cleanup model is still loading after 15 s; this dictation goes on without cleanup."));
  EXPECT_EQ(manager->state(), State::loadingModel(kSmall));
  // A second dictation joins the same load instead of starting another, and, the load having
  // kept one dictation waiting its whole limit already, does not wait at all: no time passes.
  EXPECT_EQ(cleanup("again").error, CleanupBackendError::unavailable());
  EXPECT_EQ(llama.heldLoads(), 1);

  // The load outlives the dictation that started it. Once released it makes the manager ready, and
  // the next dictation is cleaned without a further load.
  ASSERT_TRUE(llama.finishLoad());
  ASSERT_TRUE(spinUntil([&] { return manager->state() == State::ready(); }));
  EXPECT_EQ(cleanup("hello").text, "Cleaned text.");
  EXPECT_EQ(llama.loadsSeen.size(), 1);
}

TEST_F(CleanupModelLifecycleTest, ASecondRequestDuringADownloadJoinsIt) {
  hub.offer(manager->descriptor(kSmall), ggufBytes());
  QCoro::Task<> first = manager->ensureModelLoaded(kSmall);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  // Cleanup switched off and on again while the file is on its way.
  manager->unloadModels();
  // Unloading did not cancel the transfer, so this request must find the one under way. A second
  // download would stay pending, since the hub is told to finish just once.
  QCoro::Task<> second = manager->ensureModelLoaded(kSmall);
  hub.finish();
  awaitTask(first);
  awaitTask(second);
  EXPECT_EQ(hub.downloadCount, 1);
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(llama.loadsSeen.size(), 1);
  EXPECT_TRUE(QFileInfo::exists(modelPath(kSmall)));
}

// Nothing was offered, so the listing already answers 404 and no download is requested.
TEST_F(CleanupModelLifecycleTest, ModelMissingFromTheHubListing) {
  load(kSmall);
  EXPECT_EQ(manager->state(), State::error());
  EXPECT_EQ(manager->errorMessage(), "Failed to download cleanup model: The model hub answered HTTP 404.");
  EXPECT_EQ(hub.downloadCount, 0);
}

TEST_F(CleanupModelLifecycleTest, RequestDuringAnotherLoadWaitsThenLoadsItsOwnKind) {
  installModel(kSmall);
  installModel(kMedium);
  llama.holdLoads = true;
  QCoro::Task<> first = manager->ensureModelLoaded(kSmall);
  // The state is checked without spinning: for an installed file the call runs as far as the
  // engine before it returns its task.
  ASSERT_EQ(manager->state(), State::loadingModel(kSmall));
  QCoro::Task<> second = manager->ensureModelLoaded(kMedium);
  // The medium request is held back by the manager and has not reached the engine; only the small
  // load is there.
  EXPECT_EQ(llama.heldLoads(), 1);

  llama.finishLoad();
  const std::weak_ptr<FakeLlamaChatModel> small = llama.lastModel();
  // Shows that the pointer refers to a live model; otherwise the wait for its release below would
  // succeed without proving anything.
  ASSERT_FALSE(small.expired());
  awaitTask(first);
  // The waiting caller then loads its own kind, dropping the first. The finished load's
  // future may hold the model a little longer, so wait for its release.
  ASSERT_TRUE(spinUntil([&] { return llama.heldLoads() == 1 && small.expired(); }));
  EXPECT_EQ(manager->state(), State::loadingModel(kMedium));
  llama.finishLoad();
  awaitTask(second);
  EXPECT_EQ(manager->activeLoadedModelKind(), kMedium);
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(llama.loadsSeen.size(), 2);
}

TEST_F(CleanupModelLifecycleTest, UnloadAndDelete) {
  installModel(kSmall);
  installModel(kMedium);
  load(kSmall);
  const std::weak_ptr<FakeLlamaChatModel> small = llama.lastModel();
  QSignalSpy installedChanges(manager.get(), &TextCleanupManager::installedModelKindsChanged);

  // Deleting a file that is not loaded leaves the state alone and tells the views.
  lines.clear();
  EXPECT_TRUE(manager->deleteModel(kMedium).ok());
  EXPECT_FALSE(QFileInfo::exists(modelPath(kMedium)));
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(installedChanges.count(), 1);
  // Already gone: nothing is removed, and the caller is told so.
  const Result<void> again = manager->deleteModel(kMedium);
  ASSERT_FALSE(again.ok());
  const QString nothing = "Nothing was removed: no downloaded file of Qwen 3.5 2B Q4_K_M (Fast) was found.";
  EXPECT_EQ(again.error().message, nothing);
  // The refusal is both returned to the caller and logged. It is the only line since the list was
  // cleared, so the successful deletion before it logged nothing.
  EXPECT_EQ(lines, QStringList{nothing});
  lines.clear();

  // Deleting the loaded kind's file unloads it without a line.
  EXPECT_TRUE(manager->deleteModel(kSmall).ok());
  EXPECT_EQ(manager->state(), State::idle());
  EXPECT_EQ(manager->activeLoadedModelKind(), std::nullopt);
  EXPECT_TRUE(small.expired());
  EXPECT_EQ(lines, QStringList());
  EXPECT_EQ(manager->installedModelKinds(), std::set<Kind>());

  installModel(kSmall);
  llama.loadFailure = DomainError(QStringLiteral("Engine"), 1, QStringLiteral("broken"));
  load(kSmall);
  ASSERT_EQ(manager->state(), State::error());
  // Unloading also clears a failed load: the error message goes, the state returns to idle, and
  // the file stays on disk for another attempt.
  manager->unloadModels();
  EXPECT_EQ(manager->state(), State::idle());
  EXPECT_EQ(manager->errorMessage(), std::nullopt);
  EXPECT_EQ(lines.last(), "Unloaded local cleanup models.");
  EXPECT_TRUE(QFileInfo::exists(modelPath(kSmall)));
}

TEST_F(CleanupModelLifecycleTest, UnloadLeavesADownloadRunning) {
  hub.offer(manager->descriptor(kSmall), ggufBytes());
  QCoro::Task<> task = manager->ensureModelLoaded(kSmall);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  manager->unloadModels();
  EXPECT_EQ(manager->state(), State::idle());
  // The state was set to idle by the unload, but the next progress report puts it back to
  // downloading, and the request still ends with a loaded model.
  hub.progress(0.5);
  ASSERT_TRUE(spinUntil([&] { return manager->state() == State::downloading(kSmall, 0.5); }));
  hub.finish();
  awaitTask(task);
  EXPECT_EQ(manager->state(), State::ready());
}

// Fetching a model that is not the one in use only puts its file in place: the loaded model
// and the state stay, so dictations go on being cleaned meanwhile and afterwards.
TEST_F(CleanupModelLifecycleTest, DownloadingAFileOnlyNeverReplacesTheLoadedModel) {
  constexpr auto kLarge = LocalCleanupModelKind::qwen35_4b_q4_k_m;
  installModel(kSmall);
  load(kSmall);
  hub.offer(manager->descriptor(kMedium), ggufBytes());
  QSignalSpy downloads(manager.get(), &TextCleanupManager::downloadsChanged);
  QCoro::Task<Result<void>> fetch = manager->downloadModelFile(kMedium);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  EXPECT_TRUE(manager->isDownloading(kMedium));
  // Until the first report there is no fraction to show, which differs from a load's downloading
  // state, where progress starts at 0.0.
  EXPECT_EQ(manager->downloadProgress(kMedium), std::nullopt);
  hub.progress(0.4);
  ASSERT_TRUE(spinUntil([&] { return manager->downloadProgress(kMedium) == 0.4; }));
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(cleanup("hello").text, "Cleaned text.");

  hub.finish();
  EXPECT_TRUE(awaitTask(fetch).ok());
  EXPECT_FALSE(manager->isDownloading(kMedium));
  EXPECT_GE(downloads.count(), 3);
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(manager->activeLoadedModelKind(), kSmall);
  EXPECT_EQ(manager->installedModelKinds(), (std::set<Kind>{kSmall, kMedium}));
  EXPECT_EQ(llama.loadsSeen.size(), 1);
  // A file already there is not fetched again.
  EXPECT_TRUE(awaitTask(manager->downloadModelFile(kMedium)).ok());
  EXPECT_EQ(hub.downloadCount, 1);

  // A failed fetch is the caller's to show: the model in use keeps its state, without an error.
  const Result<void> missing = awaitTask(manager->downloadModelFile(kLarge));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "The model hub answered HTTP 404.");
  EXPECT_EQ(manager->state(), State::ready());
  EXPECT_EQ(manager->errorMessage(), std::nullopt);

  // A load of that kind asked for meanwhile joins the download and shows its progress.
  hub.offer(manager->descriptor(kLarge), ggufBytes());
  QCoro::Task<Result<void>> second = manager->downloadModelFile(kLarge);
  ASSERT_TRUE(spinUntil([&] { return hub.downloading(); }));
  QCoro::Task<> loadLarge = manager->ensureModelLoaded(kLarge);
  EXPECT_EQ(manager->state(), State::downloading(kLarge, 0.0));
  hub.progress(0.5);
  ASSERT_TRUE(spinUntil([&] { return manager->state() == State::downloading(kLarge, 0.5); }));
  hub.finish();
  EXPECT_TRUE(awaitTask(second).ok());
  awaitTask(loadLarge);
  EXPECT_EQ(manager->activeLoadedModelKind(), kLarge);
  // One download for the medium file and one for the large file, although the latter was asked for
  // by two callers.
  EXPECT_EQ(hub.downloadCount, 2);
}

TEST_F(CleanupModelLifecycleTest, ShutdownUnloadsThenReleasesTheBackend) {
  installModel(kSmall);
  load(kSmall);
  manager->shutdownBackend();
  // The model has to be gone before the backend it runs on is released. Cutting the log at the
  // unload leaves out the events of loading.
  EXPECT_EQ(llama.log->events().mid(llama.log->events().indexOf("llm.unload")),
            (QStringList{"llm.unload", "llm.release", "llm.releaseBackend"}));
  EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"Unloaded local cleanup models.", "Shutdown llama backend."}));

  int overrides = 0;
  // The second manager gets a shutdown function, which runs instead of the engine's own release;
  // the release count therefore stays at the one from the first manager.
  auto other = makeManager({}, [&] { ++overrides; });
  other->shutdownBackend();
  EXPECT_EQ(overrides, 1);
  EXPECT_EQ(llama.log->count("llm.releaseBackend"), 1);
}

}  // namespace
}  // namespace wendril::test
