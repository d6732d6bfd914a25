#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Result.h"
#include "platform/SpeakerIdentityEngine.h"
#include "platform/StreamingSpeechEngine.h"
#include "speech/DiarizationSummary.h"
#include "speech/ModelManager.h"
#include "speech/RecordingSessionFactory.h"
#include "speech/SpeakerTaggedTranscript.h"

namespace wendril {

// Tags the speakers of a whole recording after the fact, for Transcription Lab reruns: diarises
// it, rescues the spans of a lone speaker with voice activity, picks the dominant speaker and
// transcribes every speaker's speech on its own. Also keeps the offline diarizer that computes
// the speakers' voice prints. Lives on the main thread beside the model manager; the manager,
// the factory and both engines must outlive it.
class SpeakerTagging : public QObject {
  Q_OBJECT

 public:
  using Span = DiarizationSummary::Span;

  SpeakerTagging(ModelManager& modelManager, RecordingSessionFactory& sessionFactory,
                 StreamingSpeechEngine& streamingEngine, SpeakerIdentityEngine& identityEngine,
                 QObject* parent = nullptr);

  // Speaker tagging with the loaded speech-toolkit model; nothing for whisper-family or unknown
  // rows, for no audio and when the diarizer cannot be loaded (logged). Never fails.
  QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>> runSpeakerTagging(std::vector<float> samples);
  // The spans of a lone speaker replaced by the speech the detector finds; other spans as given.
  QCoro::Task<QList<Span>> rescueSingleSpeakerSpans(QList<Span> spans, std::vector<float> samples);
  // The detector's speech segments that end after they start; nothing when there are none, for
  // no audio, or when the detector fails (logged).
  QCoro::Task<std::optional<QList<VoiceActivitySegment>>> detectSpeechSegments(std::vector<float> samples);
  // The only speaker of the spans; nothing for several or none.
  static std::optional<QString> singleSpeakerID(const QList<Span>& spans);
  // One span of the lone speaker per speech segment, in time order; the spans as given when
  // there is no lone speaker or no segment with a length.
  static QList<Span> replaceSpansWithSpeechSegments(const QList<Span>& spans,
                                                    QList<VoiceActivitySegment> speechSegments);
  // The offline diarizer, made on first success and kept; failures are passed on.
  QCoro::Task<Result<std::shared_ptr<OfflineDiarizer>>> loadDiarizerManager();

  std::shared_ptr<OfflineDiarizer> diarizerManager;
  // One second of 16 kHz audio per diarizer call.
  static constexpr qint64 diarizationChunkSamples = 16000;

 private:
  void log(const QString& message) const;

  QPointer<ModelManager> modelManager;
  RecordingSessionFactory& sessionFactory;
  StreamingSpeechEngine& streamingEngine;
  SpeakerIdentityEngine& identityEngine;
};

}  // namespace wendril
