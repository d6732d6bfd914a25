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

  // What whisper-family models emit for silence and noise; removed from their results.
  static const QStringList& nonSpeechMarkers();

 private:
  struct Request {
    std::vector<float> samples;
    std::optional<QString> language;
    std::shared_ptr<QPromise<std::optional<QString>>> promise;
  };

  void startNext();
  QCoro::Task<> run(Request request);

  ModelManager& modelManager;
  QMutex mutex;
  std::deque<Request> requests;
  bool running = false;  // main thread only
};

}  // namespace wendril
