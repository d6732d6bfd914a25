// The stop-to-text delay of the streaming sessions over the real speech engine host, with a
// stand-in recogniser of fixed speed in the host (WENDRIL_STAND_IN_RECOGNIZER). For each session
// kind and recording length it records speech-like audio (bursts and pauses) paced at
// `acceleration` times real time, stops, and reports:
//   delay_ratio  the stop-to-text delay over one whole-recording pass of the same recogniser;
//   busy_cores   the host's recogniser time while recording over the recording's length;
//   passes       recogniser passes over the whole recording (stand-in seconds / one whole pass).
// For the chunked session it also reports the delay after the last chunk over one chunk's pass.
// Times are wall times scaled back to a real-time recording.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "BenchWait.h"
#include "platform/linux/EngineHostClient.h"
#include "platform/linux/HostSpeechToolkitEngine.h"
#include "platform/linux/HostStreamingSpeechEngine.h"
#include "platform/linux/HostWhisperEngine.h"
#include "speech/ChunkedRecordingTranscriptionSession.h"
#include "speech/QwenRecordingTranscriptionSession.h"
#include "speech/RecordingSessionFactory.h"
#include "speech/SlidingWindowRecordingTranscriptionSession.h"

using namespace wendril;

namespace {

constexpr double acceleration = 4.0;
// The stand-in at real time: ten times faster than speech, plus a fixed cost per pass.
constexpr double secondsPerAudioSecond = 0.1;
constexpr double overheadSeconds = 0.02;
constexpr int sampleRate = 16000;
constexpr int blockSamples = 320;

std::vector<float> speechLikeAudio(double seconds) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> samples(size_t(seconds * sampleRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    // 1.6 s of speech, then 0.4 s of near silence.
    const double t = std::fmod(double(i) / sampleRate, 2.0);
    samples[i] = noise(random) * (t < 1.6 ? 0.2f : 0.002f);
  }
  return samples;
}

template <typename T>
T waited(QFuture<T> future) {
  if (!test::waitUntilFinished(future, 600000)) {
    std::fprintf(stderr, "an engine call never finished\n");
    std::exit(1);
  }
  return future.result();
}

// Stand-in seconds the host reported, from its stderr lines.
struct HostPasses {
  double seconds = 0;
  void take(const QString& line) {
    const qsizetype at = line.indexOf(QLatin1String("stand-in pass: "));
    if (at < 0) return;
    const QString rest = line.mid(at).section(QLatin1Char(','), 1).trimmed();
    seconds += rest.section(QLatin1Char(' '), 0, 0).toDouble();
  }
};

struct Rig {
  std::shared_ptr<EngineHostClient> host = EngineHostClient::createShared(QStringLiteral("speech"));
  HostPasses passes;
  HostSpeechToolkitEngine toolkit{host};
  HostStreamingSpeechEngine streaming{host, toolkit, {}};
  HostWhisperEngine whisper{host};
  std::shared_ptr<ParakeetModels> parakeetModels;
  std::shared_ptr<ParakeetRecognizer> parakeet;
  std::shared_ptr<Qwen3AsrRecognizer> qwen;
  std::shared_ptr<WhisperRecognizer> whisperRecognizer;

  Rig() {
    host->debugLogger = [this](DebugLogCategory, const QString& line) { passes.take(line); };
    // The stand-in host reads no model file.
    parakeetModels = waited(toolkit.loadParakeetModels({"e", "d", "j", "t"}, {})).value();
    parakeet = waited(toolkit.createParakeetRecognizer(parakeetModels)).value();
    qwen = waited(toolkit.loadQwen3Asr({"c", "e", "d", "t"})).value();
    whisperRecognizer = waited(whisper.createRecognizer({"stand-in", "e", "d", "t"})).value();
  }

  std::shared_ptr<RecordingTranscriptionSession> session(const QString& kind) {
    if (kind == QLatin1String("parakeet")) {
      return SlidingWindowRecordingTranscriptionSession::make(
          RecordingSessionFactory::transcribeFullBuffer(parakeet),
          SlidingWindowRecordingTranscriptionSession::recognizerStarter(streaming, parakeetModels, {}));
    }
    if (kind == QLatin1String("qwen3-asr")) {
      return QwenRecordingTranscriptionSession::make(streaming.makeQwen3AsrStreamingRecognizer(qwen, {}),
                                                     RecordingSessionFactory::transcribeFullBuffer(qwen));
    }
    auto recognizer = whisperRecognizer;
    return ChunkedRecordingTranscriptionSession::make(
        ChunkedRecordingTranscriptionSession::defaultChunkSizeSamples,
        ChunkedRecordingTranscriptionSession::defaultShiftSamples,
        [recognizer](std::vector<float> samples) -> QFuture<std::optional<QString>> {
          return recognizer->transcribe(samples, {})
              .then(QtFuture::Launch::Sync, [](const Result<QStringList>& texts) -> std::optional<QString> {
                if (!texts.ok()) return std::nullopt;
                return texts.value().join(QLatin1Char(' '));
              });
        });
  }

  // Wall seconds of one pass over `samples`.
  double onePass(const std::vector<float>& samples) {
    QElapsedTimer clock;
    clock.start();
    waited(parakeet->transcribe(samples, SpeechAudioSource::microphone));
    return double(clock.nsecsElapsed()) / 1e9;
  }
};

struct Measurement {
  double delay = 0;      // wall seconds from the stop to the text
  double recording = 0;  // wall seconds of recording
  double busy = 0;       // stand-in seconds while recording
  double total = 0;      // stand-in seconds in all
  bool gotText = false;
};

Measurement record(Rig& rig, const QString& kind, const std::vector<float>& audio) {
  std::shared_ptr<RecordingTranscriptionSession> session = rig.session(kind);
  const double passesBefore = rig.passes.seconds;
  QElapsedTimer clock;
  clock.start();
  size_t fed = 0;
  QEventLoop loop;
  QTimer pace;
  pace.setInterval(2);
  QObject::connect(&pace, &QTimer::timeout, [&] {
    // Every block whose time has come, as a recorder delivers them.
    const double elapsed = double(clock.nsecsElapsed()) / 1e9 * acceleration;
    while (fed < audio.size() && double(fed + blockSamples) / sampleRate <= elapsed) {
      const size_t end = std::min(audio.size(), fed + blockSamples);
      session->appendAudioChunk(std::vector<float>(audio.begin() + qsizetype(fed), audio.begin() + qsizetype(end)));
      fed = end;
    }
    if (fed >= audio.size()) loop.quit();
  });
  pace.start();
  loop.exec();
  pace.stop();
  Measurement m;
  m.recording = double(clock.nsecsElapsed()) / 1e9;
  m.busy = rig.passes.seconds - passesBefore;
  const qint64 stopped = clock.nsecsElapsed();
  const std::optional<QString> text = waited(session->finishTranscription());
  m.delay = double(clock.nsecsElapsed() - stopped) / 1e9;
  m.gotText = text.has_value() && !text->isEmpty();
  // Let passes whose answers were dropped end before the next measurement.
  waited(rig.parakeet->transcribe(std::vector<float>(1600, 0.0f), SpeechAudioSource::microphone));
  m.total = rig.passes.seconds - passesBefore;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const QByteArray speed = QStringLiteral(R"({"secondsPerAudioSecond": %1, "overheadSeconds": %2})")
                               .arg(secondsPerAudioSecond / acceleration)
                               .arg(overheadSeconds / acceleration)
                               .toUtf8();
  qputenv("WENDRIL_STAND_IN_RECOGNIZER", speed);
  QCoreApplication app(argc, argv);
  {
    Rig rig;
    std::printf("%-10s %6s %10s %12s %11s %11s %7s\n", "session", "audio", "delay_ms", "delay_ratio", "busy_cores",
                "passes", "text");
    for (const QString& kind : {QStringLiteral("parakeet"), QStringLiteral("qwen3-asr"), QStringLiteral("chunked")}) {
      for (double seconds : {5.0, 20.0, 60.0}) {
        const std::vector<float> audio = speechLikeAudio(seconds);
        const Measurement m = record(rig, kind, audio);
        const double whole = rig.onePass(audio);
        std::printf("%-10s %5.0fs %10.0f %12.2f %11.2f %11.2f %7s\n", qPrintable(kind), seconds,
                    m.delay * acceleration * 1000, m.delay / whole, m.busy / m.recording, m.total / whole,
                    m.gotText ? "yes" : "none");
        if (kind == QLatin1String("chunked")) {
          const double chunk = rig.onePass(std::vector<float>(audio.begin(), audio.begin() + 17920));
          std::printf("%-10s %6s delay after the last chunk: %.0f ms, one chunk's pass %.0f ms\n", "", "",
                      m.delay * acceleration * 1000, chunk * acceleration * 1000);
        }
        std::fflush(stdout);
      }
    }
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
