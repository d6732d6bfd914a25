// One minute of dictation through the chunked session, with a recogniser double that works at a
// fixed speed, one chunk at a time (as the serialised transcriber does). Audio arrives in 20 ms
// blocks, paced ten times faster than real time; the recogniser is paced the same way. The
// reported time is the wall delay from the last block to the final text; "delay_at_1x_ms" scales
// it back to a real-time recording.
#include <benchmark/benchmark.h>

#include <QFuture>
#include <QPromise>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "speech/ChunkedRecordingTranscriptionSession.h"

using namespace wendril;

namespace {

constexpr double acceleration = 10.0;
constexpr int sampleRate = 16000;
constexpr int blockSamples = 320;

// Transcribes one request at a time on its own thread, taking audio seconds / speed.
class FixedSpeedRecognizer {
 public:
  explicit FixedSpeedRecognizer(double timesRealTime) : timesRealTime(timesRealTime) {
    worker = std::thread([this] { run(); });
  }
  ~FixedSpeedRecognizer() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    worker.join();
  }

  QFuture<std::optional<QString>> transcribe(std::vector<float> samples) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    {
      std::lock_guard lock(mutex);
      requests.push_back({samples.size(), promise});
    }
    wake.notify_one();
    return promise->future();
  }

 private:
  struct Request {
    size_t samples;
    std::shared_ptr<QPromise<std::optional<QString>>> promise;
  };

  void run() {
    for (int word = 0;; ++word) {
      Request request;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !requests.empty(); });
        if (requests.empty()) return;
        request = requests.front();
        requests.pop_front();
      }
      const double audioSeconds = double(request.samples) / sampleRate;
      std::this_thread::sleep_for(std::chrono::duration<double>(audioSeconds / timesRealTime / acceleration));
      request.promise->addResult(QStringLiteral("word%1 word%2").arg(word).arg(word + 1));
      request.promise->finish();
    }
  }

  const double timesRealTime;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request> requests;
  bool stopping = false;
  std::thread worker;
};

void BM_ChunkedSessionMinuteOfAudio(benchmark::State& state) {
  const double timesRealTime = static_cast<double>(state.range(0));
  const std::vector<float> block(blockSamples, 0.01f);
  const auto blockInterval = std::chrono::duration<double>(double(blockSamples) / sampleRate / acceleration);
  double totalDelay = 0;
  for (auto _ : state) {
    FixedSpeedRecognizer recognizer(timesRealTime);
    auto session = ChunkedRecordingTranscriptionSession::make(
        ChunkedRecordingTranscriptionSession::defaultChunkSizeSamples,
        ChunkedRecordingTranscriptionSession::defaultShiftSamples,
        [&recognizer](std::vector<float> samples) { return recognizer.transcribe(std::move(samples)); });
    auto next = std::chrono::steady_clock::now();
    for (int sent = 0; sent < 60 * sampleRate; sent += blockSamples) {
      session->appendAudioChunk(block);
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockInterval);
      std::this_thread::sleep_until(next);
    }
    const auto stopped = std::chrono::steady_clock::now();
    QFuture<std::optional<QString>> text = session->finishTranscription();
    text.waitForFinished();
    const double delay = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
    benchmark::DoNotOptimize(text.result());
    state.SetIterationTime(delay);
    totalDelay += delay;
  }
  state.counters["delay_at_1x_ms"] =
      benchmark::Counter(1000.0 * acceleration * totalDelay / double(state.iterations()));
}

}  // namespace

BENCHMARK(BM_ChunkedSessionMinuteOfAudio)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
