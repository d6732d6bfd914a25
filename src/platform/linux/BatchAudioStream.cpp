/*
 * Turns audio that arrives bit by bit into transcription jobs and joins their texts into one
 * transcript. append and finish change the state under the mutex, let nextWork pick at most one
 * job, and start it through run once the lock is released. The answer comes back to finished,
 * which stores the text by kind of job and picks the next one, so the work chains on without a
 * timer. The decoding flag keeps jobs from overlapping, and the generation number lets finished
 * discard the text of jobs begun before a reset.
 */
#include "platform/linux/BatchAudioStream.h"

#include <algorithm>
#include <chrono>

#include "platform/linux/HostAudioWindows.h"

namespace wendril {

std::shared_ptr<BatchAudioStream> BatchAudioStream::create(Decode decode, Settings settings) {
  // make_shared cannot reach the private constructor, and run needs shared ownership for
  // shared_from_this.
  return std::shared_ptr<BatchAudioStream>(new BatchAudioStream(std::move(decode), settings));
}

BatchAudioStream::BatchAudioStream(Decode decode, Settings settings) : decode(std::move(decode)), settings(settings) {}

Result<std::optional<QString>> BatchAudioStream::append(const std::vector<float>& samples) {
  Result<std::optional<QString>> answer{std::optional<QString>()};
  Work work;
  {
    std::lock_guard lock(mutex);
    // Audio after the finish began belongs to no transcript.
    if (finishing) return answer;
    segment.insert(segment.end(), samples.begin(), samples.end());
    // A failure goes out before an older unread transcript, which then waits for the next append.
    if (interimFailure) {
      answer = *std::exchange(interimFailure, std::nullopt);
    } else if (freshInterim) {
      answer = std::exchange(freshInterim, std::nullopt);
    }
    work = nextWork();
  }
  run(std::move(work));
  return answer;
}

QFuture<Result<QString>> BatchAudioStream::finish() {
  auto promise = std::make_shared<QPromise<Result<QString>>>();
  promise->start();
  QFuture<Result<QString>> future = promise->future();
  Work work;
  {
    std::lock_guard lock(mutex);
    if (finishing) {
      promise->addResult(DomainError(QStringLiteral("Wendril.EngineHost"), 1,
                                     QStringLiteral("The stream is already being finished.")));
      promise->finish();
      return future;
    }
    // From here on append drops its samples. While a transcription runs, nextWork returns nothing
    // and finished starts the remaining work later.
    finishing = promise;
    work = nextWork();
  }
  run(std::move(work));
  return future;
}

void BatchAudioStream::reset() {
  std::shared_ptr<QPromise<Result<QString>>> abandoned;
  {
    std::lock_guard lock(mutex);
    // decoding is left alone: the outdated transcription still occupies the recogniser, so audio
    // added meanwhile waits until it ends.
    ++generation;
    abandoned = finishing;
    clearLocked();
  }
  if (abandoned) {
    abandoned->addResult(DomainError::cancelled());
    abandoned->finish();
  }
}

BatchAudioStream::Work BatchAudioStream::nextWork() {
  if (decoding) return {};
  const auto longest = size_t(settings.maximumSeconds * settings.sampleRate);
  // A segment that grew too long keeps its latest interim as its first piece.
  if (segment.size() > longest && interimText && interimEnd > 0) takeOverInterimLocked();
  Work work;
  work.generation = generation;
  work.startedAt = now();
  // Measured again after the takeover: with a limit of 28 s * 16000 = 448000 samples, 460000
  // samples whose interim ended at 440000 are down to 20000 and need no cut.
  if (segment.size() > longest) {
    const auto windows = audioWindows(segment, settings.sampleRate, settings.maximumSeconds, settings.cutSearchSeconds);
    const auto cut = size_t(windows.first().second);
    work.job = Job::cut;
    work.samples.assign(segment.begin(), segment.begin() + cut);
    segment.erase(segment.begin(), segment.begin() + cut);
    interimAt = 0;
    interimText.reset();
    interimEnd = 0;
  } else if (finishing) {
    // What the latest interim covered is not transcribed again.
    if (interimText) takeOverInterimLocked();
    // Chosen for an empty segment too, since the promise must still be answered. Audio beyond the
    // limit goes through cuts first.
    work.job = Job::final;
    work.samples = segment;
  } else if (settings.interimEverySeconds > 0 &&
             segment.size() >= size_t(settings.minimumSeconds * settings.sampleRate) &&
             segment.size() - interimAt >= size_t(settings.interimEverySeconds * settings.sampleRate) &&
             segment.size() > 1 && work.startedAt - lastEndedAt >= settings.idleRatio * lastDuration) {
    // At most half the segment is searched: 8000 samples at 16000 Hz give 0.25 s instead of 1 s.
    // The window passed below is one sample shorter than the segment, so the whole segment never
    // fits into it.
    const double search = std::min(settings.interimCutSearchSeconds, double(segment.size()) / settings.sampleRate / 2);
    const auto windows =
        audioWindows(segment, settings.sampleRate, double(segment.size() - 1) / settings.sampleRate, search);
    work.job = Job::interim;
    work.end = size_t(windows.first().second);
    work.samples.assign(segment.begin(), segment.begin() + qsizetype(work.end));
    interimAt = segment.size();
  } else {
    return {};
  }
  decoding = true;
  return work;
}

void BatchAudioStream::takeOverInterimLocked() {
  if (!interimText) return;
  if (!interimText->isEmpty()) committed.append(*interimText);
  segment.erase(segment.begin(), segment.begin() + qsizetype(std::min(interimEnd, segment.size())));
  // Keeps interimAt within the shortened segment, so the unsigned subtraction in nextWork cannot
  // wrap: 64000 with interimEnd at 60000 becomes 4000.
  interimAt = interimAt > interimEnd ? interimAt - interimEnd : 0;
  interimText.reset();
  interimEnd = 0;
}

double BatchAudioStream::now() const {
  if (settings.now) return settings.now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BatchAudioStream::run(Work work) {
  if (work.job == Job::none) return;
  // Nothing to decode counts as empty text, so a finish without open audio still returns what was
  // committed.
  if (work.samples.empty()) {
    finished(work, QString());
    return;
  }
  const std::shared_ptr<BatchAudioStream> self = shared_from_this();
  QFuture<Result<QString>> answer = decode(work.samples);
  // Both continuations copy work; emptying it first spares them the audio.
  work.samples = {};
  // Runs on the answering thread, or right here if the answer is ready, so run must be called
  // without the mutex. A cancelled future must reach finished as well, or decoding would stay set
  // and no further job would start.
  answer.then(QtFuture::Launch::Sync, [self, work](Result<QString> text) { self->finished(work, text); })
      .onCanceled([self, work] {
        self->finished(work, DomainError(QStringLiteral("Wendril.EngineHost"), 1,
                                         QStringLiteral("The transcription ended without an answer.")));
      });
}

void BatchAudioStream::finished(const Work& work, const Result<QString>& text) {
  std::shared_ptr<QPromise<Result<QString>>> answered;
  Result<QString> answer{QString()};
  Work next;
  {
    std::lock_guard lock(mutex);
    decoding = false;
    lastEndedAt = now();
    lastDuration = std::max(0.0, lastEndedAt - work.startedAt);
    if (work.generation == generation) {
      switch (work.job) {
        case Job::cut:
          if (!text.ok()) {
            if (!failure) failure = text.error();
          } else if (!text.value().trimmed().isEmpty()) {
            committed.append(text.value().trimmed());
          }
          break;
        case Job::interim:
          if (text.ok()) {
            interimText = text.value().trimmed();
            // Still a valid position: while decoding was set nothing left the front of the
            // segment, and a reset would have changed the generation.
            interimEnd = work.end;
            freshInterim = transcriptLocked(text.value());
            interimFailure.reset();
          } else {
            // The last successful interim stays, so a cut or the finish can still take it over.
            interimFailure = text.error();
          }
          break;
        case Job::final:
          answered = finishing;
          // A lost cut leaves a gap, so its error wins over the text of the final pass.
          if (failure) {
            answer = *failure;
          } else if (!text.ok()) {
            answer = text.error();
          } else {
            answer = transcriptLocked(text.value());
          }
          clearLocked();
          break;
        case Job::none:
          break;
      }
    }
    next = nextWork();
  }
  // Answered outside the lock, as a continuation may run right here and call the stream again.
  if (answered) {
    answered->addResult(std::move(answer));
    answered->finish();
  }
  run(std::move(next));
}

QString BatchAudioStream::transcriptLocked(const QString& open) const {
  QStringList parts = committed;
  if (!open.trimmed().isEmpty()) parts.append(open.trimmed());
  return parts.join(QLatin1Char(' '));
}

// Leaves decoding, generation and the timing alone, because a transcription may still be running
// when reset calls this.
void BatchAudioStream::clearLocked() {
  segment.clear();
  interimAt = 0;
  interimText.reset();
  interimEnd = 0;
  committed.clear();
  failure.reset();
  freshInterim.reset();
  interimFailure.reset();
  finishing.reset();
}

}  // namespace wendril
