/*
 * Checks how the model manager loads, retries, switches, unloads and deletes speech models, and
 * how it transcribes with them. Some tests replace the load itself and the wait before a retry, to
 * follow states, requests and retries alone. The others run the manager's own path over a fake
 * download hub, fake engines and model files on disk. Replies are either scripted before the call
 * or answered by hand while it waits, which lets a test act in the middle of a load. Logs,
 * downloads and engine events pile up within a test, so loops over cases clear those they count.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include "SpeechTestFixture.h"
#include "platform/EngineFailure.h"
#include "speech/SpeechModelStore.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Loads through the manager's own override hooks: each load asks `replies` (waiting for the
// test when none is scripted), each retry wait is counted and passes at once.
class ModelLoadTest : public SpeechTest {
 protected:
  // Both hooks capture the fixture, so a manager made here must not outlive the test. No download
  // or engine is touched.
  std::unique_ptr<ModelManager> makeOverriddenManager() {
    return makeManager(
        [this](const SpeechModelDescriptor& entry) {
          // Noted before the reply is asked for, so a load that is still waiting can already be
          // seen. When no other load is running, this happens within loadModel() itself; tests
          // check the list straight after the call.
          loadsRequested.append(entry.name);
          return replies.next();
        },
        [this] {
          ++retryWaits;
          return QtFuture::makeReadyFuture();
        });
  }

  ScriptedReplies<void> replies;
  // One entry per attempt, not per request: a retried load shows its name twice.
  QStringList loadsRequested;
  int retryWaits = 0;
};

// The defaults carry no meaning to the manager, so with them only the message can make an error
// count as a time-out.
DomainError failure(const QString& message, int code = 1, const QString& domain = "Wendril.Engine") {
  return {domain, code, message};
}

}  // namespace

TEST_F(ModelLoadTest, AnUnknownNameFailsWith404AndKeepsTheCurrentName) {
  auto manager = makeOverriddenManager();
  load(*manager, "openai_whisper-large");

  EXPECT_EQ(manager->state(), ModelManagerState::error);
  ASSERT_TRUE(manager->error());
  EXPECT_EQ(manager->error()->domain, "Wendril.ModelManager");
  EXPECT_EQ(manager->error()->code, 404);
  EXPECT_EQ(manager->error()->message, "Unknown speech model openai_whisper-large");
  // The row the manager starts with. A name that is not in the catalogue is refused before it
  // becomes the current one, unlike a known model whose load fails.
  EXPECT_EQ(manager->modelName(), smallEn);
  EXPECT_TRUE(loadsRequested.isEmpty());
  EXPECT_TRUE(logLines.isEmpty());
}

TEST_F(ModelLoadTest, LoadingWithoutANameLoadsTheCurrentRowOnce) {
  auto manager = makeOverriddenManager();
  // Answers every attempt, so a needless second load would succeed quietly; the list of requested
  // loads is what would reveal it.
  replies.setAutomatic([] { return Result<void>(); });
  load(*manager, std::nullopt);
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_FALSE(manager->error());
  EXPECT_EQ(logLines, (QStringList{"Loading speech model openai_whisper-small.en.",
                                   "Speech model openai_whisper-small.en loaded successfully."}));

  // Ready with that row: asking again, by name or without, does nothing at all.
  load(*manager, std::nullopt);
  load(*manager, smallEn);
  EXPECT_EQ(loadsRequested, QStringList{smallEn});
  EXPECT_EQ(logLines.size(), 2);
}

TEST_F(ModelLoadTest, ATimedOutLoadIsRetriedOnceAfterTheWait) {
  struct Case {
    const char* name;
    DomainError first;
  };
  // Neither the outer error nor its direct cause speaks of a time-out; only the innermost one
  // does, in capitals. The whole chain of causes has to be searched, without regard to case.
  const DomainError deep = DomainError(
      "Wendril.Other", 1, "model unavailable",
      std::make_shared<const DomainError>("Wendril.EngineHost", 2, "session ended",
                                          std::make_shared<const DomainError>(failure("Connection TIMED OUT", 3))));
  // Each first failure is tried with a retry that succeeds and one that fails, giving six runs.
  const Case firsts[] = {
      {"network time-out code", DomainError::timedOut()},
      {"code -1001 of another domain is not enough, but the words are", failure("The request Timed Out", -1001)},
      {"time-out two causes down", deep},
  };
  for (const Case& c : firsts) {
    for (const bool secondSucceeds : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (secondSucceeds ? ", retry succeeds" : ", retry times out too"));
      // The runs share the fixture, so its records must start empty or the exact counts below
      // would include the previous run.
      loadsRequested.clear();
      logLines.clear();
      retryWaits = 0;
      auto manager = makeOverriddenManager();
      replies.script(c.first);
      // Also a time-out, so it would earn a retry if the manager did not stop after one. Its
      // differing message shows that the second error is the one reported.
      const DomainError second = failure("Timed out again", 9);
      replies.script(secondSucceeds ? Result<void>() : Result<void>(second));
      load(*manager, tinyEn);

      EXPECT_EQ(loadsRequested, (QStringList{tinyEn, tinyEn}));
      EXPECT_EQ(retryWaits, 1);
      // Entry 0 is the line that announces the load.
      EXPECT_EQ(logLines.at(1), "Speech model openai_whisper-tiny.en load timed out. Retrying once.");
      if (secondSucceeds) {
        EXPECT_EQ(manager->state(), ModelManagerState::ready);
        EXPECT_FALSE(manager->error());
      } else {
        EXPECT_EQ(manager->state(), ModelManagerState::error);
        EXPECT_EQ(manager->error()->message, "Timed out again");
        EXPECT_EQ(logLines.last(), "Speech model openai_whisper-tiny.en failed to load: Timed out again");
      }
    }
  }
}

TEST_F(ModelLoadTest, ALoadThatEndsItsEngineIsRetriedOnceAsATimeOutIs) {
  auto manager = makeOverriddenManager();
  // The outer message has no time-out words. What earns the retry is the cause, which marks the
  // engine as crashed, and the log names that reason instead of a time-out.
  replies.script(DomainError("Wendril.EngineHost", 12, "The speech engine host crashed during asr.load",
                             std::make_shared<DomainError>(EngineFailure::make(EngineFailure::engineCrashed))));
  replies.script(Result<void>());
  load(*manager, parakeet);
  EXPECT_EQ(loadsRequested, (QStringList{parakeet, parakeet}));
  EXPECT_EQ(retryWaits, 1);
  EXPECT_EQ(logLines.at(1), "Speech model toolkit_parakeet-v3 load ended its engine. Retrying once.");
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
}

TEST_F(SpeechTest, AFileTheEngineRefusesIsSetAsideAndFetchedAgainAtMostTwice) {
  const WhisperModelFiles files = SpeechModelStore::whisperFiles(row(tinyEn));
  QTemporaryDir elsewhere;
  const QString theirs = elsewhere.filePath("decoder.onnx");
  // Creates an empty file, closed again at the end of the statement, so there is something to find
  // untouched later.
  QFile(theirs).open(QIODevice::WriteOnly);
  // The cause names the file refused. The manager goes by that path to decide whether the file is
  // one of its own, which it may replace.
  const auto refused = [](const QString& file) {
    return DomainError("Wendril.EngineHost", 5, "The decoder file " + file + " cannot be used.",
                       std::make_shared<DomainError>(EngineFailure::make(EngineFailure::modelFileDamaged, file)));
  };
  const struct {
    const char* name;
    int refusals;
    QString file;
    ModelManagerState state;
    int fetches;  // of the file after the first download of them all
  } cases[] = {
      {"refused once: fetched again and loaded", 1, files.decoder, ModelManagerState::ready, 1},
      {"refused three times: fetched twice, then named", 3, files.decoder, ModelManagerState::error, 2},
      {"a file that is not ours is left alone", 1, theirs, ModelManagerState::error, 0},
  };
  // Each case uses up its scripted refusals: with three, the first copy and both fetched ones are
  // refused, then the load gives up. Leftover replies would spill into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With the folder gone, each case begins with a full download, which is the 1 in the expected
    // count below.
    QDir(SpeechModelStore::modelFolder()).removeRecursively();
    hub.downloads.clear();
    for (int i = 0; i < c.refusals; ++i) whisper.createReplies.script(refused(c.file));
    auto manager = makeManager();
    load(*manager, tinyEn);

    EXPECT_EQ(manager->state(), c.state);
    // Fatal on a mismatch, since the loop indexes the list up to c.fetches.
    ASSERT_EQ(hub.downloads.size(), 1 + c.fetches);
    for (int i = 1; i <= c.fetches; ++i) {
      ASSERT_EQ(hub.downloads[i].files.size(), 1);  // only the refused file comes again
      EXPECT_EQ(hub.downloads[i].files.first().path, QFileInfo(files.decoder).fileName());
    }
    if (c.state == ModelManagerState::ready) {
      // The refused copy is kept aside only until a new one has loaded.
      EXPECT_FALSE(QFileInfo::exists(files.decoder + SpeechModelStore::setAsideSuffix));
      EXPECT_TRUE(QFileInfo::exists(files.decoder));
    } else if (c.file == files.decoder) {
      EXPECT_EQ(manager->error()->message,
                "The speech model file " + QFileInfo(files.decoder).fileName() +
                    " could not be loaded, also after downloading it 2 more times: The decoder file " + files.decoder +
                    " cannot be used. The last copy is kept as " + files.decoder + SpeechModelStore::setAsideSuffix +
                    ".");
      // After giving up, no file stands in the decoder's place, so the refused copy cannot be
      // taken for a usable model; it remains only under the suffixed name.
      EXPECT_FALSE(QFileInfo::exists(files.decoder));
      EXPECT_TRUE(QFileInfo::exists(files.decoder + SpeechModelStore::setAsideSuffix));
    } else {
      // For a file outside the model folder the engine's own message is passed on, without the
      // words about downloading again.
      EXPECT_EQ(manager->error()->message, "The decoder file " + theirs + " cannot be used.");
      EXPECT_TRUE(QFileInfo::exists(theirs));
    }
  }
}

TEST_F(ModelLoadTest, OtherFailuresEndTheLoadWithoutARetry) {
  auto manager = makeOverriddenManager();
  QList<ModelManagerState> states;
  // Connected before the load so that the list holds each change: one step to loading and one to
  // error, with no second loading in between.
  QObject::connect(manager.get(), &ModelManager::stateChanged, [&] { states.append(manager->state()); });
  // Code -1001 alone does not make a time-out: the domain is another one and the words do not say
  // so.
  replies.script(failure("No space left on device", -1001, "Wendril.Disk"));
  load(*manager, parakeet);

  EXPECT_EQ(loadsRequested, QStringList{parakeet});
  EXPECT_EQ(retryWaits, 0);
  EXPECT_EQ(states, (QList<ModelManagerState>{ModelManagerState::loading, ModelManagerState::error}));
  EXPECT_EQ(manager->error()->message, "No space left on device");
  // The row stays current after its load failed, so a load without a name would ask for it again.
  EXPECT_EQ(manager->modelName(), parakeet);
  EXPECT_EQ(logLines.last(), "Speech model toolkit_parakeet-v3 failed to load: No space left on device");
}

TEST_F(ModelLoadTest, TheLatestRequestIsLoadedWhenTheRunningLoadEnds) {
  auto manager = makeOverriddenManager();
  // The first request starts at once; the next two arrive while it runs. Only the latest is
  // remembered, so `small` is never loaded.
  auto first = manager->loadModel(tinyEn);
  auto second = manager->loadModel(small);
  auto third = manager->loadModel(parakeet);
  EXPECT_EQ(loadsRequested, QStringList{tinyEn});
  EXPECT_EQ(manager->modelName(), tinyEn);

  ASSERT_TRUE(replies.answer(Result<void>()));
  // The next load starts by itself some time after the first one ends, hence the wait.
  ASSERT_TRUE(spinUntil([&] { return loadsRequested.size() == 2; }));
  EXPECT_EQ(loadsRequested.last(), parakeet);
  EXPECT_EQ(manager->modelName(), parakeet);
  EXPECT_EQ(manager->state(), ModelManagerState::loading);
  // The replaced request does not end early: its task stays open until the load that took its
  // place is done.
  EXPECT_FALSE(second.isReady());

  ASSERT_TRUE(replies.answer(Result<void>()));
  awaitTask(first);
  awaitTask(second);
  awaitTask(third);
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_EQ(loadsRequested, (QStringList{tinyEn, parakeet}));

  // Asking again for the row being loaded drops the request made before it.
  loadsRequested.clear();
  auto fourth = manager->loadModel(small);
  auto fifth = manager->loadModel(tinyEn);
  // Names the row already loading, so the waiting request for tinyEn is forgotten and one load
  // serves all three tasks.
  auto sixth = manager->loadModel(small);
  ASSERT_TRUE(replies.answer(Result<void>()));
  awaitTask(fourth);
  awaitTask(fifth);
  awaitTask(sixth);
  EXPECT_EQ(loadsRequested, QStringList{small});
  EXPECT_EQ(manager->modelName(), small);
}

TEST_F(ModelLoadTest, AnUnknownNameDuringALoadLeavesTheLoadAlone) {
  auto manager = makeOverriddenManager();
  auto running = manager->loadModel(tinyEn);
  // Returns although the other load is still waiting for its reply: an unknown name ends its own
  // request only. Its 404 is not published, as that would put an error over a load that may yet
  // succeed.
  load(*manager, "no-such-model");
  EXPECT_EQ(manager->state(), ModelManagerState::loading);
  EXPECT_FALSE(manager->error());
  ASSERT_TRUE(replies.answer(Result<void>()));
  awaitTask(running);
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_EQ(loadsRequested, QStringList{tinyEn});
}

TEST_F(SpeechTest, SwitchingFromWhisperToParakeetReleasesTheWhisperRecognizerFirst) {
  // Both models are on disk beforehand, so no download comes between the engine events compared
  // below.
  placeFiles(row(tinyEn));
  placeFiles(row(parakeet));
  auto manager = makeManager();
  load(*manager, tinyEn);
  ASSERT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_TRUE(manager->whisperPipeline);
  EXPECT_EQ(whisper.filesSeen(), QList<WhisperModelFiles>{SpeechModelStore::whisperFiles(row(tinyEn))});
  // Pins the folder layout on disk: if the path changed, models already downloaded would no longer
  // be found.
  EXPECT_TRUE(
      whisper.filesSeen().first().encoder.endsWith("/whisper-models/models/openai/whisper-tiny.en/"
                                                   "tiny.en-encoder.int8.onnx"));

  load(*manager, parakeet);
  ASSERT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_FALSE(manager->whisperPipeline);
  EXPECT_TRUE(manager->toolkitAsrModels);
  EXPECT_TRUE(manager->toolkitAsrManager);
  EXPECT_FALSE(manager->qwen3AsrManagerStorage);
  // The order is the point: the old engine is let go before the new model is read, so the two are
  // not held together.
  EXPECT_EQ(engineLog->events(),
            (QStringList{"whisper.create", "whisper.release", "parakeet.load", "parakeet.create"}));
  EXPECT_TRUE(hub.downloads.isEmpty());
}

TEST_F(SpeechTest, DownloadAndLoadProgressIsPublishedOnTheMainThreadOnly) {
  toolkit.parakeetLoadProgress = {0.4, 0.9};
  auto manager = makeManager();
  QList<std::optional<double>> progress;
  bool publishedElsewhere = false;
  const auto watch = [&] {
    // Runs on whichever thread emits, because of the direct connections. A default connection
    // would be queued to the manager's own thread and hide a signal sent from elsewhere.
    if (QThread::currentThread() != qApp->thread()) publishedElsewhere = true;
  };
  QObject::connect(manager.get(), &ModelManager::stateChanged, manager.get(), watch, Qt::DirectConnection);
  QObject::connect(manager.get(), &ModelManager::errorChanged, manager.get(), watch, Qt::DirectConnection);
  QObject::connect(
      manager.get(), &ModelManager::downloadProgressChanged, manager.get(),
      [&] {
        watch();
        progress.append(manager->downloadProgress());
      },
      Qt::DirectConnection);

  load(*manager, parakeet);

  ASSERT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_FALSE(publishedElsewhere);
  // Four files give a quarter each, up to 1.0. The engine's own load then reports 0.4 and 0.9, so
  // the value may fall between the two stages, and success clears it.
  EXPECT_EQ(progress, (QList<std::optional<double>>{0.25, 0.5, 0.75, 1.0, 0.4, 0.9, std::nullopt}));
  EXPECT_TRUE(manager->isModelDownloaded(row(parakeet)));
  ASSERT_EQ(hub.downloads.size(), 1);
  EXPECT_EQ(hub.downloads.first().files.size(), 4);  // the listing's README is not fetched
  EXPECT_EQ(hub.downloads.first().destination,
            SpeechModelStore::toolkitCacheFolder() + "/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
}

TEST_F(SpeechTest, AnInterruptedDownloadNeverCountsAsAModel) {
  hub.downloadFailure = DomainError("Wendril.Network", 2, "Connection closed");
  auto manager = makeManager();
  load(*manager, tinyEn);

  EXPECT_EQ(manager->state(), ModelManagerState::error);
  EXPECT_EQ(manager->error()->message, "Connection closed");
  // The last reported fraction stays until the next report or unload.
  QCoreApplication::processEvents();
  // One of the three files was reported before the connection broke.
  EXPECT_EQ(manager->downloadProgress(), std::optional<double>(1.0 / 3.0));
  // The file that did arrive must not make the row look downloaded, or the next load would hand
  // the engine an incomplete model.
  EXPECT_FALSE(manager->isModelDownloaded(row(tinyEn)));
  EXPECT_FALSE(manager->downloadedModelNames().contains(tinyEn));
  EXPECT_EQ(engineLog->count("whisper.create"), 0);

  hub.downloadFailure.reset();
  load(*manager, tinyEn);
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_EQ(manager->downloadProgress(), std::nullopt);
  // The failed attempt counts as one; the second load had to ask the hub again.
  EXPECT_EQ(hub.downloads.size(), 2);
  EXPECT_TRUE(manager->isModelDownloaded(row(tinyEn)));
}

TEST_F(SpeechTest, TranscriptionNeedsAudioAndALoadedEngine) {
  auto manager = makeManager();
  // Nothing has been loaded in this test, so neither empty nor real audio may reach an engine. The
  // caller gets no text instead of an error.
  EXPECT_EQ(transcribe(*manager, {}), std::nullopt);
  EXPECT_EQ(transcribe(*manager, {0.1f, 0.2f}), std::nullopt);
  EXPECT_TRUE(engineLog->events().isEmpty());
}

TEST_F(SpeechTest, WhisperResultsLoseTheirNonSpeechMarkers) {
  placeFiles(row(tinyEn));
  auto manager = makeManager();
  load(*manager, tinyEn);
  struct Case {
    QStringList results;
    std::optional<QString> expected;
  };
  // A marker is cut out but the spaces around it stay, which is why "hello  world" has two.
  // Several results are joined by a space and only the ends are trimmed. If nothing remains, the
  // answer is no text, not an empty one. Spelling matters: "[music]" in small letters is kept as
  // spoken text.
  const Case cases[] = {
      {{"[BLANK_AUDIO]"}, std::nullopt},
      {{"  [BLANK_AUDIO] \n"}, std::nullopt},
      {{"[MUSIC]", " (no speech) ", "[APPLAUSE][LAUGHTER]"}, std::nullopt},
      {{"hello [NO_SPEECH] world"}, "hello  world"},
      {{" Hello,", "(blank audio) there. "}, "Hello,  there."},
      {{"[music] is not a marker"}, "[music] is not a marker"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.results.join('|').toStdString());
    whisper.lastRecognizer()->replies.script(c.results);
    EXPECT_EQ(transcribe(*manager, {0.5f}), c.expected);
  }
}

TEST_F(SpeechTest, ToolkitResultsAreOnlyTrimmed) {
  placeFiles(row(parakeet));
  placeFiles(row(qwen3Asr));
  auto manager = makeManager();
  load(*manager, parakeet);
  // The same marker that Whisper results lose is kept here, since this path removes outer white
  // space alone.
  toolkit.lastParakeet()->replies.script(QString(" [MUSIC] play it again \n"));
  EXPECT_EQ(transcribe(*manager, {0.5f}, "de"), "[MUSIC] play it again");
  toolkit.lastParakeet()->replies.script(QString(" \n "));
  // White space only becomes no text, the same as with Whisper.
  EXPECT_EQ(transcribe(*manager, {0.5f}), std::nullopt);

  load(*manager, qwen3Asr);
  toolkit.lastQwen3Asr()->replies.script(QString("  [BLANK_AUDIO] guten Tag "));
  EXPECT_EQ(transcribe(*manager, {0.5f}, "de"), "[BLANK_AUDIO] guten Tag");
  // The manager has to pass this limit along with each Qwen3-ASR call.
  EXPECT_EQ(toolkit.lastQwen3Asr()->lastMaxGeneratedTokens, 512);
}

TEST_F(SpeechTest, WhisperDecodesInAGivenLanguageAndDetectsOtherwise) {
  placeFiles(row(small));
  auto manager = makeManager();
  load(*manager, small);
  auto recognizer = whisper.lastRecognizer();
  // Replies are used in the order scripted, one for each transcription.
  recognizer->replies.script(QStringList{"hallo"});
  recognizer->replies.script(QStringList{"hello"});
  EXPECT_EQ(transcribe(*manager, {0.5f}, "de"), "hallo");
  EXPECT_EQ(transcribe(*manager, {0.5f}), "hello");

  const QList<WhisperDecodingOptions> seen = recognizer->optionsSeen();
  ASSERT_EQ(seen.size(), 2);
  EXPECT_EQ(seen[0].language, "de");
  // The two settings move together: a given language switches detection off, and a missing one
  // switches it on.
  EXPECT_FALSE(seen[0].detectLanguage);
  EXPECT_EQ(seen[1].language, std::nullopt);
  EXPECT_TRUE(seen[1].detectLanguage);
  // The language must not alter anything else, so both calls are held to the same values. They
  // affect the text that comes out, so a change here should be deliberate. Exact comparison works
  // because the numbers are passed through, not calculated.
  for (const WhisperDecodingOptions& options : seen) {
    EXPECT_EQ(options.task, WhisperTask::transcribe);
    EXPECT_EQ(options.temperature, 0.0);
    EXPECT_EQ(options.temperatureIncrementOnFallback, 0.2);
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_EQ(options.topK, 5);
    EXPECT_EQ(options.compressionRatioThreshold, 2.4);
    EXPECT_EQ(options.logProbThreshold, -1.0);
    EXPECT_EQ(options.firstTokenLogProbThreshold, -1.5);
    EXPECT_EQ(options.noSpeechThreshold, 0.6);
    EXPECT_FALSE(options.suppressBlank);
    EXPECT_FALSE(options.withoutTimestamps);
  }
}

TEST_F(SpeechTest, ATranscriptionFailureIsLoggedAndGivesNothing) {
  placeFiles(row(tinyEn));
  auto manager = makeManager();
  load(*manager, tinyEn);
  whisper.lastRecognizer()->replies.script(DomainError("Wendril.EngineHost", 1, "The engine stopped"));
  // To the caller a failed transcription looks like silence; only the log tells them apart. The
  // model stays ready, so the next recording can be tried without a new load.
  EXPECT_EQ(transcribe(*manager, {0.5f}), std::nullopt);
  EXPECT_EQ(logLines.last(), "Speech transcription failed for openai_whisper-tiny.en: The engine stopped");
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_FALSE(manager->error());
}

TEST_F(SpeechTest, EngineCallsRunOffTheMainThreadAndHoldTheirEngineThroughAnUnload) {
  placeFiles(row(tinyEn));
  auto manager = makeManager();
  load(*manager, tinyEn);
  // A bare pointer, so that the test holds no share in the recogniser and cannot delay its
  // release. It stays valid up to the answer below because the running call holds the engine.
  FakeWhisperRecognizer* recognizer = whisper.lastRecognizer().get();

  auto running = manager->transcribe({0.5f}, std::nullopt);
  // Waits until the call is inside the engine. Unloading sooner would not test a call under way.
  ASSERT_TRUE(spinUntil([&] { return recognizer->replies.waiting() == 1; }));
  manager->unloadModel();
  // The manager lets go of its own share at once, without waiting for the call.
  EXPECT_FALSE(manager->whisperPipeline);
  // The unload queues its release behind the call; the call still holds the recogniser.
  QCoreApplication::processEvents();
  EXPECT_EQ(engineLog->count("whisper.release"), 0);

  recognizer->replies.answer(QStringList{"still here"});
  EXPECT_EQ(awaitTask(running), "still here");
  // With the call answered, the last holder is gone and the release follows on another thread,
  // hence the wait.
  ASSERT_TRUE(spinUntil([&] { return engineLog->count("whisper.release") == 1; }));

  const std::thread::id mainThread = std::this_thread::get_id();
  // Covers creating, transcribing and releasing alike. A slow engine call on the main thread would
  // freeze the interface.
  for (const std::thread::id& thread : engineLog->threads()) EXPECT_NE(thread, mainThread);
}

TEST_F(SpeechTest, Qwen3AsrIsOfferedOnlyWhenTheEngineSupportsIt) {
  placeFiles(row(qwen3Asr));
  {
    auto manager = makeManager();
    EXPECT_EQ(manager->availableModels().size(), 5);
    EXPECT_TRUE(manager->downloadedModelNames().contains(qwen3Asr));
  }

  // Set before the second manager is made, since the catalogue is settled by then. The first
  // manager has already gone out of scope.
  toolkit.qwen3AsrSupported = false;
  auto manager = makeManager();
  EXPECT_EQ(manager->availableModels(), SpeechModelDescriptor::all());
  // The files are still on disk, but a row the engine cannot run does not count as downloaded.
  EXPECT_FALSE(manager->downloadedModelNames().contains(qwen3Asr));
  load(*manager, qwen3Asr);
  EXPECT_EQ(manager->error()->code, 404);

  // Should the catalogue still list it, the load itself refuses.
  SpeechModelDescriptor::setQwen3AsrSupported(true);
  // The row is now found by name, so the refusal comes from the later check of the engine: 501
  // instead of the 404 above, and nothing is loaded.
  load(*manager, qwen3Asr);
  EXPECT_EQ(manager->state(), ModelManagerState::error);
  EXPECT_EQ(manager->error()->code, 501);
  EXPECT_EQ(manager->error()->message, "Qwen3-ASR is not supported by the installed speech engine.");
  EXPECT_FALSE(manager->isModelDownloaded(row(qwen3Asr)));
  EXPECT_EQ(engineLog->count("qwen3.load"), 0);
}

TEST_F(SpeechTest, APresentModelHasEveryFile) {
  auto manager = makeManager();
  const SpeechModelDescriptor whisperRow = row(small);
  const QString folder = SpeechModelStore::filesFolder(whisperRow);
  const QStringList files = SpeechModelStore::source(whisperRow)->files;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool present;
  };
  // The cases build on each other in one folder and must stay in this order: two files, then the
  // third but empty, then the third with content.
  const Case cases[] = {
      {"no folder", [] {}, false},
      {"empty folder", [&] { QDir().mkpath(folder); }, false},
      {"two of three files", [&] { writeFile(folder + "/" + files[0], "x"), writeFile(folder + "/" + files[1], "x"); },
       false},
      {"an empty file", [&] { writeFile(folder + "/" + files[2], ""); }, false},
      {"every file", [&] { writeFile(folder + "/" + files[2], "x"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(manager->isModelDownloaded(whisperRow), c.present);
  }
  SpeechModelDescriptor noVariant = row(parakeet);
  // Without its variant the row does not say which files belong to it, so it counts as absent even
  // with the files of parakeet in place.
  noVariant.toolkitVariant.reset();
  placeFiles(row(parakeet));
  EXPECT_FALSE(manager->isModelDownloaded(noVariant));
  EXPECT_EQ(manager->downloadedModelNames(), (QSet<QString>{small, parakeet}));
}

TEST_F(SpeechTest, DeletingRows) {
  for (const QString& name : {tinyEn, smallEn, parakeet, qwen3Asr}) placeFiles(row(name));
  auto manager = makeManager();
  load(*manager, qwen3Asr);
  ASSERT_EQ(manager->state(), ModelManagerState::ready);
  // Attached after the load, so it counts only what the deletions announce.
  QSignalSpy changed(manager.get(), &ModelManager::changed);

  // Another row: its files go, the state stays.
  EXPECT_TRUE(manager->deleteModel(row(tinyEn)).ok());
  // Deleting a row that is not the current one must not unload the model in use.
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::filesFolder(row(tinyEn))));
  EXPECT_TRUE(manager->deleteModel(row(parakeet)).ok());
  EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::filesFolder(row(parakeet))));
  EXPECT_EQ(manager->downloadedModelNames(), (QSet<QString>{smallEn, qwen3Asr}));

  // The current Qwen3-ASR row: this app fetched its files, so they go like any other row's,
  // and the manager unloads and goes idle.
  EXPECT_TRUE(manager->deleteModel(row(qwen3Asr)).ok());
  EXPECT_EQ(manager->state(), ModelManagerState::idle);
  EXPECT_FALSE(manager->error());
  EXPECT_FALSE(manager->qwen3AsrManagerStorage);
  EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::filesFolder(row(qwen3Asr))));
  EXPECT_EQ(manager->downloadedModelNames(), QSet<QString>{smallEn});
  // The engine is released away from the main thread, so this comes some time after deleteModel()
  // has returned.
  ASSERT_TRUE(spinUntil([&] { return engineLog->count("qwen3.release") == 1; }));

  // A removal that removes nothing says so.
  const Result<void> again = manager->deleteModel(row(tinyEn));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message,
            "Nothing was removed: no downloaded files of " + row(tinyEn).displayTitle() + " were found.");
}

TEST_F(SpeechTest, DeletingTheRowBeingDownloadedStopsItsLoad) {
  // Keeps each download open until the test finishes it, so the row can be deleted in the middle
  // of its load.
  hub.holdDownloads = true;
  auto manager = makeManager();
  auto loading = manager->loadModel(tinyEn);
  ASSERT_EQ(hub.downloads.size(), 1);
  manager->deleteModel(row(tinyEn));
  // Idle at once, although the download has not ended yet.
  EXPECT_EQ(manager->state(), ModelManagerState::idle);

  hub.finishHeldDownload();
  awaitTask(loading);
  // The download's end must not revive the stopped load: the state stays idle, no partial model is
  // left and no engine is created.
  EXPECT_EQ(manager->state(), ModelManagerState::idle);
  EXPECT_FALSE(manager->isModelDownloaded(row(tinyEn)));
  EXPECT_EQ(engineLog->count("whisper.create"), 0);

  // Asked for again while the stopped load winds down, the row is loaded afresh after it.
  auto again = manager->loadModel(tinyEn);
  ASSERT_EQ(hub.downloads.size(), 2);
  manager->deleteModel(row(tinyEn));
  // The row is the same as that of the stopped load, yet this request must not be taken as already
  // served by it.
  auto onceMore = manager->loadModel(tinyEn);
  // Has to be lifted before the held download ends. The new load starts a download of its own
  // after that, and if it were held too, the last task would never finish.
  hub.holdDownloads = false;
  hub.finishHeldDownload();
  awaitTask(again);
  awaitTask(onceMore);
  EXPECT_EQ(manager->state(), ModelManagerState::ready);
  // One download for the first part, one for the load that was stopped and one for the fresh load.
  // Only the last reached the engine.
  EXPECT_EQ(hub.downloads.size(), 3);
  EXPECT_EQ(engineLog->count("whisper.create"), 1);
}
