#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <variant>

namespace wendril {

// Why an engine call failed. The first group comes from the host, the second from the client.
enum class EngineErrorCode {
  badRequest,
  unknownMethod,
  unknownHandle,
  modelFileMissing,
  modelFileInvalid,
  loadFailed,
  noChatTemplate,
  templateFailed,
  evaluationFailed,
  contextFull,
  cancelled,
  internal,
  // The host that loaded this engine has since stopped; load it again.
  staleHandle,
  // The host could not be started (no Node.js, no host script, no hello).
  hostUnavailable,
  // The host stopped while the call was in flight or queued.
  hostDied,
  // The host gave no answer in time and was stopped.
  timedOut,
  // The host broke the protocol (a bad frame, another protocol version).
  protocol,
  // The language model loaded but no context could be made for it (mostly memory).
  contextFailed,
  // The Node.js the host would start on is older than the host needs; it was not started.
  nodeTooOld,
};

EngineErrorCode engineErrorCodeFromRaw(const QString& raw);

struct EngineError {
  EngineError() = default;
  EngineError(EngineErrorCode code, QString message, QString file = {}, QStringList files = {})
      : code(code), message(std::move(message)), file(std::move(file)), files(std::move(files)) {}

  EngineErrorCode code = EngineErrorCode::internal;
  QString message;
  // The model file a `modelFileInvalid` error is about, when the host names it.
  QString file;
  // When the fault lies in one of several files and the host cannot tell which: all of them.
  QStringList files;
};

// A value or the reason there is none.
template <typename T>
class EngineResult {
 public:
  EngineResult() : state(EngineError{EngineErrorCode::internal, QStringLiteral("No result.")}) {}
  EngineResult(T value) : state(std::move(value)) {}
  EngineResult(EngineError error) : state(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state); }
  const T& value() const { return std::get<T>(state); }
  T& value() { return std::get<T>(state); }
  const EngineError& error() const { return std::get<EngineError>(state); }

 private:
  std::variant<T, EngineError> state;
};

using EngineStatus = EngineResult<std::monostate>;

// An engine loaded in a host. Valid only as long as that host runs: after a restart calls with it
// fail with `staleHandle`.
struct EngineHandle {
  quint64 hostRun = 0;
  int id = 0;
  bool isValid() const { return id > 0; }
  bool operator==(const EngineHandle&) const = default;
};

// What the host answered, before it is read into a typed result.
struct EngineReply {
  QJsonObject result;
  QByteArray payload;
};

// --- language model ---

struct LlmLoadOptions {
  QString modelPath;
  int contextSize = 0;  // 0: the model's own, at most 4096
  int batchSize = 0;    // 0: llama.cpp's choice
  int threads = 0;      // 0: llama.cpp's choice
  bool flashAttention = false;
};

struct LlmModelInfo {
  EngineHandle handle;
  int contextSize = 0;
  int trainContextSize = 0;
  QString architecture;
  bool hasChatTemplate = false;
  QString bosToken;
  QString eosToken;
};

struct LlmSampler {
  double temperature = 0.8;
  int topK = 40;
  double topP = 0.95;
  std::optional<quint32> seed;
  double repeatPenalty = 1.0;  // 1: off
  int repeatLastTokens = 64;
};

struct ChatMessage {
  QString role;
  QString content;
};

struct LlmEvaluation {
  int tokenCount = 0;
  int contextTokenCount = 0;
};

enum class LlmStopReason { endOfText, maxTokens, contextFull, cancelled };

struct LlmGeneration {
  QString text;
  int tokenCount = 0;
  LlmStopReason stopReason = LlmStopReason::endOfText;
  int contextTokenCount = 0;
};

// --- speech ---

struct RecognizerConfig {
  enum class Type { whisper, transducer, qwen3Asr };
  Type type = Type::whisper;
  QString encoder;
  QString decoder;
  QString joiner;           // transducer
  QString tokens;           // whisper, transducer
  QString convFrontend;     // Qwen3-ASR
  QString tokenizerFolder;  // Qwen3-ASR
  QString language;         // whisper: empty = detect
  QString task = QStringLiteral("transcribe");
  int maxNewTokens = 0;  // Qwen3-ASR; 0: the toolkit's own limit
  int numThreads = 2;

  static RecognizerConfig whisper(QString encoder, QString decoder, QString tokens);
  static RecognizerConfig transducer(QString encoder, QString decoder, QString joiner, QString tokens);
  static RecognizerConfig qwen3(QString convFrontend, QString encoder, QString decoder, QString tokenizerFolder);
};

// Decoding choices for one transcription; unset ones stay as loaded.
struct TranscribeOptions {
  std::optional<QString> language;  // whisper; empty: detect
  std::optional<QString> task;      // whisper: "transcribe" or "translate"
  std::optional<int> maxNewTokens;  // Qwen3-ASR
};

struct Transcription {
  QString text;
  QStringList tokens;
  QList<double> timestamps;
  QString language;
};

struct DiarizerConfig {
  QString segmentationModel;
  QString embeddingModel;
  int numClusters = -1;  // -1: the threshold decides how many speakers
  double threshold = 0.5;
  double minDurationOn = 0.3;
  double minDurationOff = 0.5;
  int numThreads = 1;
};

struct DiarizerInfo {
  EngineHandle handle;
  int sampleRate = 16000;
};

struct SpeakerSegment {
  double start = 0;
  double end = 0;
  int speaker = 0;
  bool operator==(const SpeakerSegment&) const = default;
};

struct EmbeddingExtractorInfo {
  EngineHandle handle;
  int dimension = 0;
};

struct VadConfig {
  QString model;
  double threshold = 0.5;
  double minSpeechDuration = 0.25;
  double minSilenceDuration = 0.5;
  double maxSpeechDuration = 20;
  int windowSize = 512;
  int sampleRate = 16000;
  int numThreads = 1;
};

struct SpeechSegment {
  double start = 0;
  double end = 0;
};

}  // namespace wendril
