/*
 * Offers streaming recognition and diarization on top of calls that work on whole buffers, and
 * finds or downloads the two models that diarization needs. The diarization calls have a fixed
 * order: `loadSortformerModels` fetches the files and loads them into an engine slot,
 * `makeStreamingDiarizer` accepts only models made that way, and the diarizer then collects chunks
 * until `finalizeTimeline` sends them to the host. The download runs as a chain of callbacks over
 * one shared `Fetch`, which stays alive until its promise is finished. The recognizers are thin
 * wrappers that delegate to batch ones.
 */
#include "platform/linux/HostStreamingSpeechEngine.h"

#include <QFileInfo>
#include <QMap>
#include <cmath>
#include <mutex>

#include "platform/linux/BatchStreamingRecognizers.h"
#include "platform/linux/HostEngineCalls.h"
#include "platform/linux/HostEngineSlot.h"

namespace wendril {

namespace {

const QString kSegmentationRepository = QStringLiteral("csukuangfj/sherpa-onnx-pyannote-segmentation-3-0");
const QString kSegmentationFile = QStringLiteral("model.onnx");
const QString kEmbeddingRepository = QStringLiteral("csukuangfj/speaker-embedding-models");
const QString kEmbeddingFile = QStringLiteral("3dspeaker_speech_campplus_sv_en_voxceleb_16k.onnx");

// Keeps only the part after the last slash: with the cache folder `/cache`,
// `csukuangfj/speaker-embedding-models` becomes `/cache/speaker-embedding-models`. Two
// repositories with the same last part would share a folder, so keep those names distinct when
// changing the constants.
QString folderOf(const QString& cacheFolder, const QString& repository) {
  return cacheFolder + QLatin1Char('/') + repository.section(QLatin1Char('/'), -1);
}

DomainError foreign(const QString& what) {
  return DomainError(QString::fromLatin1(engineHostErrorDomain), int(EngineErrorCode::badRequest) + 1,
                     QStringLiteral("These %1 were not made by this speech engine.").arg(what));
}

// Pairs the slot with the sample rate the host reported at load, which `makeStreamingDiarizer`
// checks before it hands out a diarizer.
class HostDiarizerModels final : public SortformerModels {
 public:
  HostDiarizerModels(std::shared_ptr<HostEngineSlot> slot, int sampleRate)
      : slot(std::move(slot)), sampleRate(sampleRate) {}
  const std::shared_ptr<HostEngineSlot> slot;
  const int sampleRate;
};

}  // namespace

// Times are divided by the frame length and rounded to the nearest frame: a segment from 1.234 s
// to 2.5 s covers frames 123 to 250. One shorter than a frame can shrink to nothing, as 1.001 s to
// 1.004 s gives 100 for both ends.
QList<DiarizerSpeakerSegment> HostStreamingSpeechEngine::speakerFrames(const QList<SpeakerSegment>& segments) {
  // `QMap` iterates in ascending key order, and that alone puts the speakers in order, whatever
  // order the segments came in.
  QMap<int, QList<DiarizerSpeakerSegment>> bySpeaker;
  for (const SpeakerSegment& segment : segments) {
    bySpeaker[segment.speaker].append({segment.speaker,
                                       qint64(std::llround(segment.start / HostStreamingSpeechEngine::frameSeconds)),
                                       qint64(std::llround(segment.end / HostStreamingSpeechEngine::frameSeconds)),
                                       HostStreamingSpeechEngine::frameSeconds});
  }
  QList<DiarizerSpeakerSegment> ordered;
  for (auto& stretches : bySpeaker) {
    // Different times can round to the same start frame; the stable sort then keeps the order in
    // which the host listed them.
    std::stable_sort(stretches.begin(), stretches.end(),
                     [](const auto& a, const auto& b) { return a.startFrame < b.startFrame; });
    ordered.append(stretches);
  }
  return ordered;
}

namespace {

// Does no work on the host until the timeline is asked for. The recording grows with each chunk,
// so memory use follows its length.
class HostStreamingDiarizer final : public StreamingDiarizer {
 public:
  explicit HostStreamingDiarizer(std::shared_ptr<HostDiarizerModels> models) : models(std::move(models)) {}

  // Only stores the audio, so the returned future is already finished. After `cleanup` the models
  // are gone and further chunks are refused.
  QFuture<Result<void>> processChunk(const std::vector<float>& samples) override {
    std::lock_guard lock(mutex);
    if (!models) return QtFuture::makeReadyFuture(Result<void>(released()));
    recording.append(QList<float>(samples.begin(), samples.end()));
    return QtFuture::makeReadyFuture(Result<void>());
  }

  // Diarizes everything recorded so far. The recording is not cleared, so a second call covers the
  // same audio again, along with chunks added in between.
  QFuture<Result<QList<DiarizerSpeakerSegment>>> finalizeTimeline() override {
    // Models and samples are taken together under the lock, which is released before the host is
    // called. Later chunks do not change this snapshot, and the extra reference keeps the models
    // alive if `cleanup` runs meanwhile.
    std::shared_ptr<HostDiarizerModels> held;
    QList<float> samples;
    {
      std::lock_guard lock(mutex);
      held = models;
      samples = recording;
    }
    // Checked before the empty recording: `cleanup` clears both, and a cleaned-up diarizer has to
    // report an error, not an empty timeline.
    if (!held) return QtFuture::makeReadyFuture(Result<QList<DiarizerSpeakerSegment>>(released()));
    // Nothing was recorded, so the answer is an empty timeline without a call to the host.
    if (samples.isEmpty())
      return QtFuture::makeReadyFuture(Result<QList<DiarizerSpeakerSegment>>(QList<DiarizerSpeakerSegment>()));
    return onClientThread<QList<DiarizerSpeakerSegment>>(held->slot->client(), [held, samples](const auto&, auto done) {
      held->slot->withHandle([held, samples, done](EngineResult<EngineHandle> handle) {
        const std::shared_ptr<EngineHostClient> client = held->slot->client();
        if (!handle.ok() || !client) {
          done(handle.ok() ? engineHostGoneError() : engineDomainError(handle.error()));
          return;
        }
        whenFinished(client->diarize(handle.value(), samples), [done](EngineResult<QList<SpeakerSegment>> found) {
          if (!found.ok()) {
            done(engineDomainError(found.error()));
            return;
          }
          done(HostStreamingSpeechEngine::speakerFrames(found.value()));
        });
      });
    });
  }

  // Drops the audio and this object's hold on the models. A timeline already being computed
  // carries its own copies and still completes.
  QFuture<void> cleanup() override {
    std::lock_guard lock(mutex);
    recording.clear();
    models.reset();
    return QtFuture::makeReadyFuture();
  }

 private:
  static DomainError released() {
    return DomainError(QString::fromLatin1(engineHostErrorDomain), int(EngineErrorCode::badRequest) + 1,
                       QStringLiteral("The diarizer has been cleaned up."));
  }

  // Guards `models` and `recording`, so chunks, finalizing and cleanup may come from different
  // threads.
  std::mutex mutex;
  std::shared_ptr<HostDiarizerModels> models;
  QList<float> recording;
};

struct Wanted {
  QString repository;
  QString file;
};

// State of one download run, shared by its callbacks. `promise` must be started before `fetchFrom`
// is entered and is finished exactly once, either there or in `failFetch`.
struct Fetch {
  // Not owned: the hub has to outlive the whole chain of callbacks.
  ModelHubClient* hub = nullptr;
  QString cacheFolder;
  // Filled before the chain starts and unchanged afterwards, because `fetchFrom` walks it by
  // index.
  QList<Wanted> missing;
  QPromise<Result<DiarizationModelFiles>> promise;
};

void failFetch(const std::shared_ptr<Fetch>& fetch, DomainError error) {
  fetch->promise.addResult(std::move(error));
  fetch->promise.finish();
}

// One repository after the other; the first failure ends it. Each file is fetched at the size the
// hub lists, so one that arrives cut short never lands.
void fetchFrom(const std::shared_ptr<Fetch>& fetch, qsizetype index) {
  // Also the way out when nothing was missing: with an empty list, index 0 equals the size and the
  // paths are returned at once. With both models missing, indexes 0 and 1 download and index 2
  // finishes.
  if (index == fetch->missing.size()) {
    fetch->promise.addResult(DiarizationModelSource::files(fetch->cacheFolder));
    fetch->promise.finish();
    return;
  }
  const Wanted wanted = fetch->missing[index];
  whenFinished(
      fetch->hub->listFiles(wanted.repository, QStringLiteral("main")),
      [fetch, index, wanted](Result<QList<ModelHubFile>> listing) {
        if (!listing.ok()) return failFetch(fetch, listing.error());
        std::optional<ModelHubFile> listed;
        for (const ModelHubFile& file : listing.value()) {
          if (file.path == wanted.file) listed = file;
        }
        // An entry without a positive size is treated like a missing one, since the download
        // relies on the listed size.
        if (!listed || listed->size <= 0) {
          return failFetch(
              fetch,
              DomainError(QStringLiteral("Wendril.ModelHub"), 404,
                          QStringLiteral("The model hub lists no file %1 in %2.").arg(wanted.file, wanted.repository)));
        }
        ModelHubDownloadRequest request;
        request.repository = wanted.repository;
        request.files = {*listed};
        // The destination comes from the same `folderOf` that `DiarizationModelSource::files`
        // uses, so the returned paths point to where the download went.
        request.destination = folderOf(fetch->cacheFolder, wanted.repository);
        whenFinished(fetch->hub->download(request), [fetch, index](Result<void> downloaded) {
          if (!downloaded.ok()) return failFetch(fetch, downloaded.error());
          // The next model starts only after this one has arrived, so a failure leaves earlier
          // downloads on disk and a later run skips them.
          fetchFrom(fetch, index + 1);
        });
      });
}

}  // namespace

HostStreamingSpeechEngine::HostStreamingSpeechEngine(std::shared_ptr<EngineHostClient> speechHost,
                                                     SpeechToolkitEngine& toolkit,
                                                     FetchDiarizationModels fetchDiarizationModels)
    : speechHost(std::move(speechHost)), toolkit(toolkit), fetchDiarizationModels(std::move(fetchDiarizationModels)) {}

std::shared_ptr<SlidingWindowRecognizer> HostStreamingSpeechEngine::makeSlidingWindowRecognizer(
    std::shared_ptr<ParakeetModels> models, const SlidingWindowConfiguration& configuration) {
  // The factory captures the toolkit's address and not `this`, so the recognizer may outlive this
  // engine but not the toolkit. Each call of the factory makes a new recognizer over the same
  // loaded models.
  SpeechToolkitEngine* engine = &toolkit;
  return std::make_shared<BatchSlidingWindowRecognizer>(
      [engine, models] { return engine->createParakeetRecognizer(models); }, configuration);
}

std::shared_ptr<Qwen3AsrStreamingRecognizer> HostStreamingSpeechEngine::makeQwen3AsrStreamingRecognizer(
    std::shared_ptr<Qwen3AsrRecognizer> recognizer, const Qwen3AsrStreamingConfiguration& configuration) {
  return std::make_shared<BatchQwen3AsrStreamingRecognizer>(std::move(recognizer), configuration);
}

// Runs in two stages, fetching the files and then loading them on the client's thread. Both report
// through the one promise, and a failed fetch ends it before the host is asked for anything.
QFuture<Result<std::shared_ptr<SortformerModels>>> HostStreamingSpeechEngine::loadSortformerModels() {
  using Loaded = Result<std::shared_ptr<SortformerModels>>;
  if (!fetchDiarizationModels) {
    return QtFuture::makeReadyFuture(Loaded(noDiarizationModelsError()));
  }
  auto promise = std::make_shared<QPromise<Loaded>>();
  promise->start();
  QFuture<Loaded> future = promise->future();
  auto done = [promise](Loaded loaded) {
    promise->addResult(std::move(loaded));
    promise->finish();
  };
  // A copy taken at call time, so changing `diarizer` during the fetch does not affect this load.
  // The two model paths are filled in once the files are known, which is why the lambda is
  // mutable.
  DiarizerConfig settings = diarizer;
  std::weak_ptr<EngineHostClient> host = speechHost;
  whenFinished(fetchDiarizationModels(), [done, settings, host](Result<DiarizationModelFiles> files) mutable {
    if (!files.ok()) {
      done(files.error());
      return;
    }
    settings.segmentationModel = files.value().segmentation;
    settings.embeddingModel = files.value().embedding;
    whenFinished(
        onClientThread<std::shared_ptr<SortformerModels>>(
            host.lock(),
            [settings](const auto& client, auto loaded) {
              // The slot passes on only a handle, so the loader leaves the reported sample rate in
              // this shared integer. It is written before the handle is returned, hence before the
              // callback below reads it.
              auto sampleRate = std::make_shared<int>(16000);
              auto slot = std::make_shared<HostEngineSlot>(client, [settings, sampleRate](EngineHostClient& host) {
                return host.loadDiarizer(settings).then(
                    QtFuture::Launch::Sync,
                    [sampleRate](EngineResult<DiarizerInfo> info) -> EngineResult<EngineHandle> {
                      if (!info.ok()) return info.error();
                      *sampleRate = info.value().sampleRate;
                      return info.value().handle;
                    });
              });
              // Requesting the handle now makes load errors appear here, with both model paths
              // passed to the error, and ensures the sample rate is known when the models object
              // is built.
              slot->withHandle([slot, sampleRate, loaded, settings](EngineResult<EngineHandle> handle) {
                if (!handle.ok()) {
                  loaded(modelLoadError(handle.error(), {settings.segmentationModel, settings.embeddingModel}));
                  return;
                }
                loaded(std::shared_ptr<SortformerModels>(std::make_shared<HostDiarizerModels>(slot, *sampleRate)));
              });
            }),
        done);
  });
  return future;
}

QFuture<Result<std::shared_ptr<StreamingDiarizer>>> HostStreamingSpeechEngine::makeStreamingDiarizer(
    std::shared_ptr<SortformerModels> models) {
  using Made = Result<std::shared_ptr<StreamingDiarizer>>;
  // A null pointer fails the cast just as models of another engine do, and gets the same error.
  auto ours = std::dynamic_pointer_cast<HostDiarizerModels>(models);
  if (!ours) return QtFuture::makeReadyFuture(Made(foreign(QStringLiteral("diarization models"))));
  // Chunks are passed on without resampling, so a model with another rate is refused here instead
  // of reading the audio at the wrong speed.
  if (ours->sampleRate != 16000) {
    return QtFuture::makeReadyFuture(
        Made(DomainError(QString::fromLatin1(engineHostErrorDomain), int(EngineErrorCode::loadFailed) + 1,
                         QStringLiteral("The diarizer does not take 16 kHz audio."))));
  }
  return QtFuture::makeReadyFuture(
      Made(std::shared_ptr<StreamingDiarizer>(std::make_shared<HostStreamingDiarizer>(ours))));
}

DiarizationModelFiles DiarizationModelSource::files(const QString& cacheFolder) {
  return {folderOf(cacheFolder, kSegmentationRepository) + QLatin1Char('/') + kSegmentationFile,
          folderOf(cacheFolder, kEmbeddingRepository) + QLatin1Char('/') + kEmbeddingFile};
}

// Finished without a download when both files are already there. `hub` is kept as a pointer, so it
// must live until the returned future finishes.
QFuture<Result<DiarizationModelFiles>> DiarizationModelSource::fetch(ModelHubClient& hub, const QString& cacheFolder) {
  auto fetch = std::make_shared<Fetch>();
  fetch->hub = &hub;
  fetch->cacheFolder = cacheFolder;
  fetch->promise.start();
  for (const Wanted& wanted :
       {Wanted{kSegmentationRepository, kSegmentationFile}, Wanted{kEmbeddingRepository, kEmbeddingFile}}) {
    const QFileInfo info(folderOf(cacheFolder, wanted.repository) + QLatin1Char('/') + wanted.file);
    // An empty file counts as missing and is fetched again; any other size is accepted without
    // comparing it to the hub's listing.
    if (!info.isFile() || info.size() == 0) fetch->missing.append(wanted);
  }
  QFuture<Result<DiarizationModelFiles>> future = fetch->promise.future();
  fetchFrom(fetch, 0);
  return future;
}

}  // namespace wendril
