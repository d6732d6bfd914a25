/*
 * Queues transcription requests and hands them to the model manager one after another. A caller's
 * audio enters a mutex-guarded deque together with a promise, and a startNext() posted to the main
 * thread takes the front request and starts run(). That coroutine awaits the model, settles the
 * promise and calls startNext() again until the deque is empty. The lock covers just the deque,
 * because `running` is touched on the main thread alone.
 */
#include "speech/SpeechTranscriber.h"

#include <QMutexLocker>
#include <QPointer>

#include "core/MainThread.h"

namespace wendril {

SpeechTranscriber::SpeechTranscriber(ModelManager& modelManager, QObject* parent)
    : QObject(parent), modelManager(modelManager) {}

SpeechTranscriber::~SpeechTranscriber() {
  // Requests still waiting end with nothing rather than never; the one running finishes its own.
  QMutexLocker lock(&mutex);
  for (Request& request : requests) {
    // An outcome with neither text nor failure, the same answer that empty audio gets.
    request.promise->addResult(SpeechTranscriptionOutcome{});
    request.promise->finish();
  }
  requests.clear();
}

const QStringList& SpeechTranscriber::nonSpeechMarkers() {
  static const QStringList markers{QStringLiteral("[BLANK_AUDIO]"), QStringLiteral("[NO_SPEECH]"),
                                   QStringLiteral("(blank audio)"), QStringLiteral("(no speech)"),
                                   QStringLiteral("[MUSIC]"),       QStringLiteral("[APPLAUSE]"),
                                   QStringLiteral("[LAUGHTER]")};
  return markers;
}

QFuture<std::optional<QString>> SpeechTranscriber::transcribe(std::vector<float> audioBuffer,
                                                              std::optional<QString> language) {
  if (audioBuffer.empty()) return QtFuture::makeReadyFuture(std::optional<QString>());
  return transcribeReportingFailure(std::move(audioBuffer), std::move(language))
      .then(QtFuture::Launch::Sync, [](const SpeechTranscriptionOutcome& outcome) { return outcome.text; });
}

QFuture<SpeechTranscriptionOutcome> SpeechTranscriber::transcribeReportingFailure(std::vector<float> audioBuffer,
                                                                                  std::optional<QString> language,
                                                                                  bool retryAfterCrash) {
  if (audioBuffer.empty()) return QtFuture::makeReadyFuture(SpeechTranscriptionOutcome{});
  auto promise = std::make_shared<QPromise<SpeechTranscriptionOutcome>>();
  // Taken before the promise pointer is moved into the deque, after which it is null here.
  QFuture<SpeechTranscriptionOutcome> future = promise->future();
  promise->start();
  {
    QMutexLocker lock(&mutex);
    requests.push_back({std::move(audioBuffer), std::move(language), retryAfterCrash, std::move(promise)});
  }
  postToMainThread(this, [this] { startNext(); });
  return future;
}

void SpeechTranscriber::startNext() {
  // The call posted for a request made meanwhile ends here; run() picks that request up when it
  // finishes.
  if (running) return;
  Request next;
  {
    QMutexLocker lock(&mutex);
    if (requests.empty()) return;
    next = std::move(requests.front());
    requests.pop_front();
  }
  running = true;
  run(std::move(next));
}

QCoro::Task<> SpeechTranscriber::run(Request request) {
  // The transcriber can be destroyed during the await. The promise belongs to the coroutine's own
  // request and is settled either way, but members are touched again only if the guard still
  // holds.
  QPointer<SpeechTranscriber> self(this);
  auto transcription =
      modelManager.transcribeReportingFailure(request.samples, request.language, request.retryAfterCrash);
  const SpeechTranscriptionOutcome outcome = co_await transcription;
  request.promise->addResult(outcome);
  request.promise->finish();
  if (!self) co_return;
  running = false;
  startNext();
}

}  // namespace wendril
