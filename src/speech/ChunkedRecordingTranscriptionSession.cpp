/*
 * Turns a growing buffer of samples into chunk jobs, has them transcribed on pool threads and
 * joins the texts into one transcript. Audio enters through appendAudioChunk, and each text comes
 * back through recordChunkText in whatever order the transcriber ends. Chunk indices restore the
 * order before neighbouring texts are merged. One mutex guards the buffer, indices, texts and
 * waiters, while transcriber calls and promise results happen outside it. finishTranscription
 * sends what is left and answers once no chunk is in flight.
 */
#include "speech/ChunkedRecordingTranscriptionSession.h"

#include <algorithm>

namespace wendril {

namespace {

QStringList spaceSeparatedWords(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

}  // namespace

std::shared_ptr<ChunkedRecordingTranscriptionSession> ChunkedRecordingTranscriptionSession::make(
    qint64 chunkSizeSamples, qint64 shiftSamples, ChunkTranscriber transcribeChunk) {
  return std::shared_ptr<ChunkedRecordingTranscriptionSession>(
      new ChunkedRecordingTranscriptionSession(chunkSizeSamples, shiftSamples, std::move(transcribeChunk)));
}

// The floor of 1 matters to extractReadyChunks: a chunk size of 0 would always count as reached,
// and a shift of 0 would never shrink the buffer, so its loop would not end.
ChunkedRecordingTranscriptionSession::ChunkedRecordingTranscriptionSession(qint64 chunkSizeSamples, qint64 shiftSamples,
                                                                           ChunkTranscriber transcribeChunk)
    : chunkSizeSamples(std::max<qint64>(1, chunkSizeSamples)),
      shiftSamples(std::max<qint64>(1, shiftSamples)),
      transcribeChunk(std::move(transcribeChunk)) {}

void ChunkedRecordingTranscriptionSession::appendAudioChunk(const std::vector<float>& samples) {
  if (samples.empty()) return;
  std::vector<ChunkJob> jobs;
  std::pair<QFuture<void>, SharedPromise<void>> start;
  {
    std::lock_guard lock(stateLock);
    // Once finishing has begun the remainder is already cut, so later audio is dropped.
    if (isCancelled || isFinishing) return;
    bufferedSamples.insert(bufferedSamples.end(), samples.begin(), samples.end());
    jobs = extractReadyChunks();
    if (jobs.empty()) return;
    start = chainStart();
  }
  startTranscription(std::move(jobs), start.first, start.second);
}

// Call with stateLock held. With chunks of 17920 and a shift of 8960, 30000 buffered samples give
// two chunks: the first leaves 21040 samples, the second 12080, which is too few for a third.
std::vector<ChunkedRecordingTranscriptionSession::ChunkJob> ChunkedRecordingTranscriptionSession::extractReadyChunks() {
  std::vector<ChunkJob> jobs;
  while (static_cast<qint64>(bufferedSamples.size()) >= chunkSizeSamples) {
    jobs.push_back({nextEnqueuedChunkIndex++,
                    std::vector<float>(bufferedSamples.begin(), bufferedSamples.begin() + chunkSizeSamples)});
    // Only the shift is dropped, so the rest of the chunk stays as the start of the next one. The
    // minimum keeps the erase inside the buffer when the shift exceeds what is there.
    const qint64 dropped = std::min<qint64>(static_cast<qint64>(bufferedSamples.size()), shiftSamples);
    bufferedSamples.erase(bufferedSamples.begin(), bufferedSamples.begin() + dropped);
    ++chunksInFlight;
  }
  return jobs;
}

// Links the batches in the order the lock was taken: each gets the previous batch's start and
// leaves its own for the next. The first one gets a future that is already finished.
std::pair<QFuture<void>, SharedPromise<void>> ChunkedRecordingTranscriptionSession::chainStart() {
  QFuture<void> previous = lastStart.value_or(QtFuture::makeReadyFuture());
  SharedPromise<void> started = makeStartedPromise<void>();
  lastStart = started->future();
  return {previous, started};
}

void ChunkedRecordingTranscriptionSession::startTranscription(std::vector<ChunkJob> jobs, QFuture<void> previousStart,
                                                              SharedPromise<void> started) {
  // The transcriber is called from the pool, so the audio thread only hands over the chunks;
  // the chain keeps the calls in cut order.
  auto self = shared_from_this();
  whenFinished(previousStart, [self, jobs = std::move(jobs), started](const QFuture<void>&) {
    for (const ChunkJob& job : jobs) {
      const qint64 index = job.index;
      whenFinished(self->transcribeChunk(job.samples), [self, index](const QFuture<std::optional<QString>>& done) {
        std::optional<std::optional<QString>> text = resultOf(done);
        self->recordChunkText(index, text ? *text : std::nullopt);
      });
    }
    // Finished once the calls are made, not once they are answered, so the next batch may start
    // while these chunks are still being transcribed.
    started->finish();
  });
}

void ChunkedRecordingTranscriptionSession::recordChunkText(qint64 index, std::optional<QString> text) {
  std::vector<SharedPromise<std::optional<QString>>> waiters;
  std::optional<QString> result;
  {
    std::lock_guard lock(stateLock);
    if (!isCancelled) {
      // A chunk without text is stored as an empty string, since a gap at its index would hold
      // back all later chunks.
      pendingChunkTranscripts[index] = text ? text->trimmed() : QString();
      drainCompletedChunks();
    }
    // Counted down after a cancel too, so that a waiting finishTranscription still gets its
    // answer, which is then nothing.
    if (--chunksInFlight == 0 && !finishWaiters.empty()) {
      waiters.swap(finishWaiters);
      result = finalTranscript();
    }
  }
  for (const auto& waiter : waiters) fulfil(waiter, result);
}

// Call with stateLock held. If chunk 1 arrives before chunk 0 it stays in the map, and when chunk
// 0 comes both are taken in turn.
void ChunkedRecordingTranscriptionSession::drainCompletedChunks() {
  for (auto entry = pendingChunkTranscripts.find(nextTranscriptChunkIndex); entry != pendingChunkTranscripts.end();
       entry = pendingChunkTranscripts.find(nextTranscriptChunkIndex)) {
    const QString text = entry->second;
    pendingChunkTranscripts.erase(entry);
    ++nextTranscriptChunkIndex;
    if (text.isEmpty()) continue;
    const QString merged = mergeOverlap(previousTail, text);
    if (merged.isEmpty()) continue;
    transcriptSegments.append(merged);
    const QStringList words = spaceSeparatedWords(merged);
    // The tail comes from this piece alone: a merged text of three words leaves a tail of three.
    // Empty pieces skip this line and keep the older tail.
    previousTail = words.mid(std::max<qsizetype>(0, words.size() - tailWordCount)).join(QLatin1Char(' '));
  }
}

QString ChunkedRecordingTranscriptionSession::mergeOverlap(const QString& previousTail, const QString& text) {
  if (previousTail.isEmpty()) return text;
  const QStringList previous = spaceSeparatedWords(previousTail.toLower());
  const QStringList words = spaceSeparatedWords(text);
  QStringList lowered;
  lowered.reserve(words.size());
  for (const QString& word : words) lowered.append(word.toLower());
  const qsizetype limit = std::min({previous.size(), words.size(), maximumOverlapWords});
  // The longest overlap is tried first. For the tail "we meet on Monday" and the text "On monday
  // at noon", four and three words do not match, two do, and "at noon" is returned. Punctuation
  // belongs to its word, so "Monday." would not match "monday".
  for (qsizetype k = limit; k >= 1; --k) {
    if (previous.mid(previous.size() - k) == lowered.mid(0, k)) return words.mid(k).join(QLatin1Char(' '));
  }
  return text;
}

QFuture<std::optional<QString>> ChunkedRecordingTranscriptionSession::finishTranscription() {
  auto promise = makeStartedPromise<std::optional<QString>>();
  QFuture<std::optional<QString>> future = promise->future();
  std::vector<ChunkJob> remainder;
  std::pair<QFuture<void>, SharedPromise<void>> start;
  bool ready = false;
  std::optional<QString> result;
  {
    std::lock_guard lock(stateLock);
    if (!isCancelled) {
      isFinishing = true;
      if (!bufferedSamples.empty()) {
        // The remainder may be shorter than a chunk and may hold only audio the last chunk already
        // covered; mergeOverlap then removes the words that repeat.
        remainder.push_back({nextEnqueuedChunkIndex++, std::move(bufferedSamples)});
        bufferedSamples.clear();
        ++chunksInFlight;
        start = chainStart();
      }
    }
    if (chunksInFlight == 0) {
      ready = true;
      result = finalTranscript();
    } else {
      finishWaiters.push_back(promise);
    }
  }
  if (!remainder.empty()) startTranscription(std::move(remainder), start.first, start.second);
  if (ready) fulfil(promise, result);
  return future;
}

std::optional<QString> ChunkedRecordingTranscriptionSession::finalTranscript() const {
  if (isCancelled) return std::nullopt;
  const QString text = transcriptSegments.join(QLatin1Char(' ')).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Calls already running are not stopped; their texts are ignored when they arrive. chunksInFlight
// is left alone because those calls still count it down.
void ChunkedRecordingTranscriptionSession::cancel() {
  std::lock_guard lock(stateLock);
  isCancelled = true;
  isFinishing = true;
  bufferedSamples.clear();
  transcriptSegments.clear();
  pendingChunkTranscripts.clear();
  nextEnqueuedChunkIndex = 0;
  nextTranscriptChunkIndex = 0;
  previousTail.clear();
}

}  // namespace wendril
