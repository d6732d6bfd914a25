#pragma once

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "speech/ModelManager.h"

namespace wendril {

// The one front door for batch transcription: requests reach the model manager one at a time,
// in the order they were made, each result delivered before the next model call starts.
class SpeechTranscriber : public QObject {
  Q_OBJECT

 public:
  // The model manager must outlive the transcriber.
  explicit SpeechTranscriber(ModelManager& modelManager, QObject* parent = nullptr);
  ~SpeechTranscriber() override;

  // Callable from any thread. Empty audio gives nothing at once, without queueing; otherwise
  // the recognised text, or nothing when there was none or the model call failed.
  QFuture<std::optional<QString>> transcribe(std::vector<float> audioBuffer,
                                             std::optional<QString> language = std::nullopt);
  // The same, in the same queue, with the engine's failure when it failed; an engine that
  // crashed under the call is given the audio once more when `retryAfterCrash` is set.
  QFuture<SpeechTranscriptionOutcome> transcribeReportingFailure(std::vector<float> audioBuffer,
                                                                 std::optional<QString> language,
                                                                 bool retryAfterCrash = true);

  // What whisper-family models emit for silence and noise; removed from their results.
  static const QStringList& nonSpeechMarkers();

 private:
  struct Request {
    std::vector<float> samples;
    std::optional<QString> language;
    bool retryAfterCrash = true;
    std::shared_ptr<QPromise<SpeechTranscriptionOutcome>> promise;
  };

  void startNext();
  QCoro::Task<> run(Request request);

  ModelManager& modelManager;
  QMutex mutex;
  std::deque<Request> requests;
  bool running = false;  // main thread only
};

}  // namespace wendril
