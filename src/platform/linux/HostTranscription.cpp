/*
 * Splits audio into windows, sends each to the recognizer behind a slot and gathers the texts in
 * window order. The audio is cut and copied first, then the slot supplies the handle, then every
 * window is requested and a shared counter tells when the last reply is in. `done` gets either all
 * the texts or one error.
 */
#include "platform/linux/HostTranscription.h"

#include "platform/linux/HostAudioWindows.h"
#include "platform/linux/HostEngineCalls.h"

namespace wendril {

namespace {
constexpr int kSampleRate = 16000;
}

void transcribeInWindows(const std::shared_ptr<HostEngineSlot>& slot, const std::vector<float>& samples,
                         double maxWindowSeconds, const TranscribeOptions& options,
                         std::function<void(Result<QStringList>)> done) {
  QList<std::pair<qsizetype, qsizetype>> windows;
  if (maxWindowSeconds > 0) {
    windows = audioWindows(samples, kSampleRate, maxWindowSeconds);
  } else if (!samples.empty()) {
    windows.append({0, qsizetype(samples.size())});
  }
  // Without this early return the loop below would send nothing and `done` would never be called.
  // It is called here directly, before this function returns.
  if (windows.isEmpty()) {
    done(QStringList{});
    return;
  }
  // The windows as the host will get them, cut now so the caller's buffer may go.
  auto pieces = std::make_shared<QList<QList<float>>>();
  for (const auto& [first, count] : windows) {
    pieces->append(QList<float>(samples.begin() + first, samples.begin() + first + count));
  }
  slot->withHandle([slot, pieces, options, done = std::move(done)](EngineResult<EngineHandle> handle) {
    if (!handle.ok()) {
      done(engineDomainError(handle.error()));
      return;
    }
    // The client sends them in order, one at a time; the first failure answers for all.
    struct Progress {
      QStringList texts;
      qsizetype remaining = 0;
      bool failed = false;
    };
    // The replies share this state without a lock, so they must all be delivered on one thread.
    auto progress = std::make_shared<Progress>();
    // Sized up front so that each reply can write to its own index.
    progress->texts.resize(pieces->size());
    progress->remaining = pieces->size();
    const std::shared_ptr<EngineHostClient> client = slot->client();
    if (!client) {
      done(engineHostGoneError());
      return;
    }
    for (qsizetype i = 0; i < pieces->size(); ++i) {
      whenFinished(client->transcribe(handle.value(), pieces->at(i), kSampleRate, options),
                   [progress, i, done](EngineResult<Transcription> result) {
                     // Keeps `done` to a single call: if the second of three windows fails, its
                     // error is delivered and the third reply is dropped here.
                     if (progress->failed) return;
                     if (!result.ok()) {
                       progress->failed = true;
                       done(engineDomainError(result.error()));
                       return;
                     }
                     progress->texts[i] = result.value().text;
                     // Reaches zero only when every window has succeeded, since a failed one
                     // returns before the count goes down.
                     if (--progress->remaining == 0) done(progress->texts);
                   });
    }
  });
}

}  // namespace wendril
