#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/DebugLog.h"
#include "platform/linux/EngineHostFrameCodec.h"
#include "platform/linux/EngineHostTypes.h"
#include "platform/linux/TriedModelFiles.h"

class QProcess;

namespace wendril {

// Runs one engine host (engine-host/host.mjs under Node.js) and talks to it. The app keeps one
// client per role (speech, language model), so a model that brings its engine down takes only
// that host with it.
//
// The host is started on the first call and again on the first call after it stopped. Calls are
// sent one at a time in call order. A host that dies or does not answer in time is stopped and
// every call sent or queued to it ends with an error (`hostDied`, `timedOut`); it never hangs.
// Engines loaded in a stopped host are gone: their handles then give `staleHandle`.
//
// Use a client from the thread that owns it (the main thread in the app). Its futures finish
// and its partial-text callbacks run on that thread, always after the call has returned.
class EngineHostClient : public QObject {
  Q_OBJECT

 public:
  static constexpr int protocolVersion = 1;

  struct Timeouts {
    std::chrono::milliseconds versionLook{2000};     // for the Node.js to say its version
    std::chrono::milliseconds start{30000};          // from launch to the host's hello
    std::chrono::milliseconds load{300000};          // loading a model
    std::chrono::milliseconds call{120000};          // any other call; a generation's text restarts it
    std::chrono::milliseconds perAudioSecond{2000};  // added for every second of audio sent
    // For a cancelled generation to end; a generation stops after its current token, so a host
    // that takes longer is stuck and is replaced.
    std::chrono::milliseconds cancelGrace{2000};
  };

  explicit EngineHostClient(QString name, QObject* parent = nullptr);
  ~EngineHostClient() override;

  // A client to share with engines used from other threads: whichever thread drops the last
  // reference, the client is deleted later on its own thread (after the event loop has ended,
  // `QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete)` does it).
  static std::shared_ptr<EngineHostClient> createShared(QString name);

  // Where the host script is found: $WENDRIL_ENGINE_HOST (the script or its folder), else an
  // engine-host folder beside the executable or above it, else the source tree it was built from.
  static QString defaultHostScript();

  // The Node.js the host at `hostScript` starts on: the host's own where the install step put one
  // (engine-host/node-runtime, where the system's is too old), else `node` from PATH; empty when
  // there is none.
  static QString defaultNodeProgram(const QString& hostScript);

  // Names the host in messages ("speech", "language model").
  QString name;
  // Node.js; empty means `defaultNodeProgram(hostScript)`.
  QString nodeProgram;
  QString hostScript;
  Timeouts timeouts;
  DebugLogger debugLogger;
  // Which speech model files loaded before, so that only new or changed ones are tried in a child
  // process of the host first; unset: the record in the data folder.
  std::shared_ptr<TriedModelFiles> triedModelFiles;

  bool isRunning() const;
  // Whether the running host still holds the engine behind `handle`.
  bool holds(const EngineHandle& handle) const;
  // The host's process id, 0 when none runs.
  qint64 hostProcessId() const;
  // The processor time the running host has spent, all its threads together; none when no host
  // runs or the system does not say.
  std::optional<std::chrono::milliseconds> hostCpuTime() const;
  // Stops the host; calls in flight or queued end with `hostDied`.
  void stop();

  // Language model.
  QFuture<EngineResult<LlmModelInfo>> loadLanguageModel(const LlmLoadOptions& options);
  // The model's own chat template rendered for `messages`; `variables` go to the template too.
  QFuture<EngineResult<QString>> applyChatTemplate(const EngineHandle& model, const QList<ChatMessage>& messages,
                                                   bool addGenerationPrompt = true, const QJsonObject& variables = {});
  QFuture<EngineResult<QList<int>>> tokenize(const EngineHandle& model, const QString& text, bool specialTokens = true);
  // Empties the model's context.
  QFuture<EngineStatus> clearContext(const EngineHandle& model);
  // Evaluates `text` after what the context holds, generating nothing (a prefix for later).
  QFuture<EngineResult<LlmEvaluation>> evaluate(const EngineHandle& model, const QString& text);

  struct GenerationCall {
    quint64 requestId = 0;
    QFuture<EngineResult<LlmGeneration>> result;
  };
  // Evaluates `text` after what the context holds and generates up to `maxTokens` (0: until the
  // context is full). Each piece of text goes to `onPartial` as it comes; cancelling ends the
  // generation with what it has (stop reason `cancelled`).
  GenerationCall generate(const EngineHandle& model, const QString& text, const LlmSampler& sampler, int maxTokens,
                          std::function<void(const QString&)> onPartial = {});
  // Cancels a queued call (it ends with `cancelled`) or asks the host to end a running generation.
  void cancel(quint64 requestId);

  // Speech.
  QFuture<EngineResult<EngineHandle>> loadRecognizer(const RecognizerConfig& config);
  QFuture<EngineResult<Transcription>> transcribe(const EngineHandle& recognizer, const QList<float>& samples,
                                                  int sampleRate = 16000, const TranscribeOptions& options = {});
  QFuture<EngineResult<DiarizerInfo>> loadDiarizer(const DiarizerConfig& config);
  // Speaker segments of 16 kHz mono samples; the clustering settings, when given, replace the loaded ones.
  QFuture<EngineResult<QList<SpeakerSegment>>> diarize(const EngineHandle& diarizer, const QList<float>& samples,
                                                       std::optional<int> numClusters = {},
                                                       std::optional<double> threshold = {});
  QFuture<EngineResult<EmbeddingExtractorInfo>> loadEmbeddingExtractor(const QString& model, int numThreads = 1);
  QFuture<EngineResult<QList<float>>> computeEmbedding(const EngineHandle& extractor, const QList<float>& samples,
                                                       int sampleRate = 16000);
  QFuture<EngineResult<EngineHandle>> loadVad(const VadConfig& config);
  // Speech segments (seconds) of samples at the detector's sample rate.
  QFuture<EngineResult<QList<SpeechSegment>>> detectSpeech(const EngineHandle& vad, const QList<float>& samples);

  // Releases any loaded engine.
  QFuture<EngineStatus> unload(const EngineHandle& handle);
  // The samples sent back as they are (a round trip through the host).
  QFuture<EngineResult<QList<float>>> echo(const QList<float>& samples);

 signals:
  void hostStarted(qint64 processId);
  void hostStopped(const QString& reason);

 private:
  struct Pending {
    quint64 id = 0;
    QString method;
    QJsonObject params;
    QByteArray payload;
    std::chrono::milliseconds timeout{0};
    std::function<void(const QJsonObject&)> onPartial;
    std::function<void(EngineResult<EngineReply>)> complete;
    bool cancelRequested = false;
    // A speech load's files as they were when it was asked for.
    std::shared_ptr<TriedModelFiles> triedFiles;
    QList<TriedModelFiles::Fingerprint> modelFiles;
  };
  // `checking`: the Node.js is asked its version before the host starts.
  enum class HostState { stopped, checking, starting, ready };

  template <typename T>
  QFuture<EngineResult<T>> call(const QString& method, QJsonObject params, const QByteArray& payload,
                                const EngineHandle* handle, std::function<EngineResult<T>(const EngineReply&)> read,
                                std::function<void(const QJsonObject&)> onPartial = {}, quint64* requestId = nullptr);
  std::chrono::milliseconds timeoutFor(const QString& method, qsizetype samples, int sampleRate) const;
  void enqueue(Pending pending);
  void startHost();
  void launchHost(const QString& node, const QString& version);
  void pump();
  void readOutput();
  void readErrors();
  void handleFrame(const EngineHostFrame& frame);
  void timerFired();
  void processEnded(const QString& reason);
  // `deliberate`: stopped by the app, not for anything the host did.
  void discardHost(EngineError inFlightError, const QString& reason, bool deliberate = false);
  // Remembers a load's files when it loaded, forgets them when it failed in a way they may cause.
  void settleModelFiles(const Pending& load, bool loaded);
  QString describe(const QString& what) const;
  void log(const QString& line) const;

  QProcess* process = nullptr;
  HostState state = HostState::stopped;
  quint64 run = 0;
  quint64 versionLooks = 0;
  quint64 nextRequestId = 1;
  EngineHostFrameCodec codec;
  QTimer timer;
  std::deque<Pending> queue;
  std::optional<Pending> inFlight;
  QByteArray stderrBuffer;
  QStringList stderrTail;
  // The host's stderr lines since the last request was sent (or since it started).
  QStringList stderrSinceSend;
};

}  // namespace wendril
