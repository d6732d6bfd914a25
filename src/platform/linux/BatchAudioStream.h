#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// Streams a recording into a recogniser that only transcribes whole buffers. The audio since the
// last cut is the open segment; a segment that grows past what the recogniser reads at once is
// cut at its quietest moment near the end and that piece is transcribed for good. With interims
// on, the open segment up to its quietest moment near the end is transcribed again whenever
// enough new audio came, in the background: adding audio never waits for the recogniser, and only
// one transcription runs at a time. The latest interim is also kept as the text of the audio it
// covered: a cut or the finish takes it over and transcribes only what came after it, so the
// finish costs about one pass over what no transcription has covered yet. Interims wait, after
// each transcription, `idleRatio` times as long as it took, which bounds the recogniser's share
// of the machine while the user speaks.
//
// Thread-safe; the decode function may answer on any thread, also before it returns.
class BatchAudioStream : public std::enable_shared_from_this<BatchAudioStream> {
 public:
  using Decode = std::function<QFuture<Result<QString>>(std::vector<float> samples)>;

  struct Settings {
    int sampleRate = 16000;
    // The longest piece the recogniser is given.
    double maximumSeconds = 28.0;
    // A long segment is cut within this much of its end.
    double cutSearchSeconds = 4.0;
    // Interims: the least audio before the first one, and the new audio between two; 0: none.
    double minimumSeconds = 0.5;
    double interimEverySeconds = 0.0;
    // An interim ends at the quietest moment within this much of the segment's end.
    double interimCutSearchSeconds = 1.0;
    // Pause between transcriptions before an interim, as a multiple of the last one's duration.
    double idleRatio = 3.0;
    // Seconds on a monotonic clock; unset: the steady clock.
    std::function<double()> now;
  };

  static std::shared_ptr<BatchAudioStream> create(Decode decode, Settings settings);

  // Adds the next samples. The transcript so far when a newer one than the last returned is
  // ready, else none; a failed interim transcription is returned once as the error.
  Result<std::optional<QString>> append(const std::vector<float>& samples);
  // Transcribes what is still open after the transcriptions under way and returns the whole
  // transcript; the stream is empty again afterwards. Fails with the first failed piece.
  QFuture<Result<QString>> finish();
  // Forgets all audio and text; transcriptions under way are ignored, a finish under way fails.
  void reset();

 private:
  BatchAudioStream(Decode decode, Settings settings);

  enum class Job { none, cut, interim, final };
  struct Work {
    Job job = Job::none;
    std::vector<float> samples;
    quint64 generation = 0;
    // Interim: where in the segment its audio ends.
    size_t end = 0;
    double startedAt = 0;
  };
  // What to transcribe next, taken under the lock; none while a transcription runs.
  Work nextWork();
  void run(Work work);
  void finished(const Work& work, const Result<QString>& text);
  QString transcriptLocked(const QString& open) const;
  void clearLocked();
  // The interim's text becomes committed and its audio leaves the segment.
  void takeOverInterimLocked();
  double now() const;

  const Decode decode;
  const Settings settings;

  std::mutex mutex;
  quint64 generation = 0;
  bool decoding = false;
  std::vector<float> segment;
  // Segment length when its last interim transcription started.
  size_t interimAt = 0;
  // The latest interim that succeeded: its text and where in the segment its audio ended.
  std::optional<QString> interimText;
  size_t interimEnd = 0;
  // When the last transcription ended and how long it took (seconds on `now`).
  double lastEndedAt = 0;
  double lastDuration = 0;
  QStringList committed;
  std::optional<DomainError> failure;
  std::optional<QString> freshInterim;
  std::optional<DomainError> interimFailure;
  std::shared_ptr<QPromise<Result<QString>>> finishing;
};

}  // namespace wendril
