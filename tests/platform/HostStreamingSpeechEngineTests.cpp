/*
 * Checks how the streaming speech engine prepares speaker diarization: turning speaker segments
 * into frame ranges, fetching the model files it needs, and answering bad or foreign models with
 * errors. The first two tests need no engine host, and a fake hub takes the place of the network.
 * The fixture's tests go through an engine host process; they share one host client between the
 * toolkit and the engines under test, so a refusal in one call can be checked against the process
 * that serves the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "EngineHostTestSupport.h"
#include "platform/linux/HostEngineCalls.h"
#include "platform/linux/HostSpeechToolkitEngine.h"
#include "platform/linux/HostStreamingSpeechEngine.h"
#include "support/FakeModelHubClient.h"
#include "support/OnnxShell.h"

namespace wendril {
namespace {

using test::waitFor;

TEST(HostStreamingSpeechEngineFrames, SpeakerAfterSpeakerInTimeOrder) {
  // Out of order by both speaker and time, so the result has to be sorted: speaker 0 first, then
  // speaker 2, each by start. The expected numbers put 100 frames in a second, so 2.0 to 3.5 s of
  // speaker 2 becomes frames 200 to 350.
  const QList<SpeakerSegment> found = {{2.0, 3.5, 2}, {0.0, 1.25, 0}, {4.0, 5.0, 0}, {1.5, 1.75, 2}};
  const float frame = HostStreamingSpeechEngine::frameSeconds;
  const QList<DiarizerSpeakerSegment> expected = {
      {0, 0, 125, frame}, {0, 400, 500, frame}, {2, 150, 175, frame}, {2, 200, 350, frame}};
  EXPECT_EQ(HostStreamingSpeechEngine::speakerFrames(found), expected);
  EXPECT_TRUE(HostStreamingSpeechEngine::speakerFrames({}).isEmpty());
}

TEST(DiarizationModelSourceTests, FetchesOnlyWhatIsMissingIntoAFolderPerRepository) {
  QTemporaryDir cache;
  ASSERT_TRUE(cache.isValid());
  test::FakeModelHubClient hub;
  hub.repositories["csukuangfj/sherpa-onnx-pyannote-segmentation-3-0"] = {{"model.onnx", 5900}};
  hub.repositories["csukuangfj/speaker-embedding-models"] = {
      {"3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx", 2800}};
  const DiarizationModelFiles files = DiarizationModelSource::files(cache.path());
  // The folder is the repository's name without its owner, the part after the slash.
  EXPECT_TRUE(files.segmentation.startsWith(cache.path() + "/sherpa-onnx-pyannote-segmentation-3-0/"));

  auto fetched = waitFor(DiarizationModelSource::fetch(hub, cache.path()));
  ASSERT_TRUE(fetched.ok());
  // Fetching returns the same paths that files() works out without fetching.
  EXPECT_EQ(fetched.value(), files);
  ASSERT_EQ(hub.downloads.size(), 2);
  // Each at its listed size, which the hub client holds the download to.
  EXPECT_EQ(hub.downloads[0].files, (QList<ModelHubFile>{{"model.onnx", 5900}}));
  EXPECT_EQ(hub.downloads[0].repository, "csukuangfj/sherpa-onnx-pyannote-segmentation-3-0");
  EXPECT_EQ(hub.downloads[1].repository, "csukuangfj/speaker-embedding-models");
  EXPECT_TRUE(QFileInfo(files.segmentation).isFile());
  EXPECT_TRUE(QFileInfo(files.embedding).isFile());

  ASSERT_TRUE(waitFor(DiarizationModelSource::fetch(hub, cache.path())).ok());
  EXPECT_EQ(hub.downloads.size(), 2);  // all there: nothing fetched

  // Only the embedding model is gone, so one more download is tried (2 + 1 = 3) and the hub's own
  // error comes through.
  QFile::remove(files.embedding);
  hub.downloadFailure = DomainError(QStringLiteral("Wendril.ModelHub"), 404, QStringLiteral("Not found"));
  const auto failed = waitFor(DiarizationModelSource::fetch(hub, cache.path()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, 404);
  EXPECT_EQ(hub.downloads.size(), 3);
}

class HostStreamingSpeechEngineTests : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    ASSERT_TRUE(folder.isValid());
  }
  void TearDown() override {
    // Qt destroys objects given to deleteLater only when the deferred events are delivered;
    // releasing the host first lets anything it queued go in the same pass.
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
  }

  QTemporaryDir folder;
  // Declared before the toolkit, which is initialised from it.
  std::shared_ptr<EngineHostClient> host = EngineHostClient::createShared(QStringLiteral("speech"));
  HostSpeechToolkitEngine toolkit{host};
};

TEST_F(HostStreamingSpeechEngineTests, DiarizerModelsThatCannotBeUsedAreErrorsAndTheNextCallRuns) {
  const QString silero = test::sileroModelPath();
  const QString segmentation = writeFile("segmentation.onnx", test::segmentationShell());
  const QString embedding = writeFile("embedding.onnx", test::speakerEmbeddingShell());
  const QByteArray whole = [&] {
    QFile file(silero);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }();
  const struct {
    const char* name;
    std::optional<DomainError> fetchFailure;
    DiarizationModelFiles files;
    EngineErrorCode code;
  } cases[] = {
      {"not downloaded", DomainError(QStringLiteral("Wendril.ModelHub"), 503, QStringLiteral("down")), {}, {}},
      {"missing", std::nullopt, {folder.filePath("none.onnx"), embedding}, EngineErrorCode::modelFileMissing},
      {"truncated",
       std::nullopt,
       {writeFile("cut.onnx", whole.left(whole.size() / 2)), embedding},
       EngineErrorCode::modelFileInvalid},
      {"html",
       std::nullopt,
       {segmentation, writeFile("page.onnx", "<html>Not found</html>")},
       EngineErrorCode::modelFileInvalid},
      // A copy: a refused download is set aside, and the package's own file must stay.
      {"another kind of model",
       std::nullopt,
       {writeFile("silero.onnx", whole), embedding},
       EngineErrorCode::modelFileInvalid},
  };
  // An echo is awaited first, so the host process is up before its id is noted.
  const qint64 pid = [&] {
    waitFor(host->echo({1.0f}));
    return host->hostProcessId();
  }();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the place of the fetch: a ready future holding either the case's failure or its file
    // paths.
    HostStreamingSpeechEngine engine(host, toolkit, [&]() -> QFuture<Result<DiarizationModelFiles>> {
      if (c.fetchFailure) return QtFuture::makeReadyFuture(Result<DiarizationModelFiles>(*c.fetchFailure));
      return QtFuture::makeReadyFuture(Result<DiarizationModelFiles>(c.files));
    });
    const auto loaded = waitFor(engine.loadSortformerModels());
    ASSERT_FALSE(loaded.ok());
    if (c.fetchFailure) {
      EXPECT_EQ(loaded.error().code, 503);
    } else {
      EXPECT_EQ(loaded.error().domain, engineHostErrorDomain);
      // The host reports an error as the enumerator's number plus one.
      EXPECT_EQ(loaded.error().code, int(c.code) + 1) << loaded.error().message.toStdString();
    }
    // A downloaded file the engine refused is set aside, so the next fetch gets it again.
    if (c.code == EngineErrorCode::modelFileInvalid) {
      // A refused file has been renamed by now. With page.onnx the segmentation file still exists,
      // so the embedding is the refused one; with cut.onnx the segmentation file is gone and is
      // itself the refused one.
      const QString refused = QFileInfo::exists(c.files.segmentation) ? c.files.embedding : c.files.segmentation;
      EXPECT_FALSE(QFileInfo::exists(refused)) << refused.toStdString();
      EXPECT_TRUE(QFileInfo::exists(refused + ".damaged")) << refused.toStdString();
    }
  }
  // None of them reached the toolkit: the host that refused them all still runs.
  EXPECT_TRUE(waitFor(host->echo({1.0f})).ok());
  // An unchanged id rules out a host that crashed and was started again.
  EXPECT_EQ(host->hostProcessId(), pid);
}

TEST_F(HostStreamingSpeechEngineTests, ModelsOfAnotherEngineAreRefused) {
  // Of the right base type, so it compiles, but not made by this engine.
  class ForeignModels final : public SortformerModels {};
  // No fetch function is given, so loading models below has to end in an error result.
  HostStreamingSpeechEngine engine(host, toolkit, {});
  const auto made = waitFor(engine.makeStreamingDiarizer(std::make_shared<ForeignModels>()));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().code, int(EngineErrorCode::badRequest) + 1);
  EXPECT_FALSE(waitFor(engine.loadSortformerModels()).ok());

  class ForeignParakeet final : public ParakeetModels {};
  // The recognizer is handed out without an error result; the refusal comes from start(), and
  // finish() fails after it too.
  auto sliding = engine.makeSlidingWindowRecognizer(std::make_shared<ForeignParakeet>(), {});
  const auto started = waitFor(sliding->start(SpeechAudioSource::microphone));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code, int(EngineErrorCode::badRequest) + 1);
  EXPECT_FALSE(waitFor(sliding->finish()).ok());
}

}  // namespace
}  // namespace wendril
