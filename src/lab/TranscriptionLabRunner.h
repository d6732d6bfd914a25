#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

#include "cleanup/CleanupPromptBuilder.h"
#include "cleanup/LocalCleanupModelKind.h"
#include "cleanup/TextCleanerResult.h"
#include "lab/TranscriptionLabEntry.h"
#include "lab/TranscriptionLabRunnerError.h"
#include "lab/TranscriptionLabRunnerResults.h"
#include "platform/Result.h"
#include "speech/SpeakerTaggedTranscript.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

class CorrectionStore;

// Re-runs the stages of an archived dictation with other choices. Owns no model: every step
// that touches a model, a store or the coordinator is a closure, so what it decides (order of
// steps, errors, how a speaker-tagged result becomes text) depends on none. Made afresh for
// each rerun; main thread.
class TranscriptionLabRunner {
 public:
  using LoadAudioBuffer = std::function<Result<std::vector<float>>(const TranscriptionLabEntry&)>;
  using LoadSpeechModel = std::function<QCoro::Task<>(QString)>;
  using Transcribe = std::function<QCoro::Task<std::optional<QString>>(std::vector<float>)>;
  using RunSpeakerTagging =
      std::function<QCoro::Task<std::optional<SpeakerTaggedTranscriptionResult>>(std::vector<float>)>;
  using ResolveSpeakerProfiles = std::function<QCoro::Task<QList<TranscriptionLabSpeakerProfile>>(
      QUuid, std::vector<float>, DiarizationSummary, std::optional<SpeakerTaggedTranscript>)>;
  using Clean = std::function<QCoro::Task<TextCleanerResult>(QString, QString, LocalCleanupModelKind)>;

  LoadAudioBuffer loadAudioBuffer;
  LoadSpeechModel loadSpeechModel;
  Transcribe transcribe;
  RunSpeakerTagging runSpeakerTagging;
  ResolveSpeakerProfiles resolveSpeakerProfiles;
  Clean clean;
  // The live correction hints; none means no hints.
  const CorrectionStore* correctionStore = nullptr;
  CleanupPromptBuilder cleanupPromptBuilder{.maxWindowContentLength = 4000};

  // Loads the audio, loads `speechModelID` and transcribes, with speaker tagging when asked
  // and available. `releasePipeline` runs once on every exit after `acquirePipeline` granted.
  QCoro::Task<Result<TranscriptionLabTranscriptionResult>> runTranscription(TranscriptionLabEntry entry,
                                                                            QString speechModelID,
                                                                            bool usesSpeakerTagging,
                                                                            std::function<bool()> acquirePipeline,
                                                                            std::function<void()> releasePipeline);
  // Cleans `rawText` under the base prompt, the correction hints and, when asked and kept,
  // the entry's window text. Never fails: the cleaner falls back to the raw text.
  QCoro::Task<TranscriptionLabCleanupResult> runCleanup(TranscriptionLabEntry entry, QString rawText,
                                                        LocalCleanupModelKind modelKind, QString basePrompt,
                                                        bool usesCapturedOCR);

  // The base prompt, then the hints block, then the window block when asked and present.
  QString cleanupPrompt(const TranscriptionLabEntry& entry, const QString& basePrompt, bool usesCapturedOCR) const;

  // The dominant speaker and the speakers that are the same person: linked to the same
  // recognised voice, or all marked as me.
  static QSet<QString> linkedSpeakerIDs(const QString& targetSpeakerID,
                                        const QList<TranscriptionLabSpeakerProfile>& profiles);
  // The dominant speaker's text, or the text of every linked speaker in time order when
  // more than one speaker is the same person.
  static QString linkedSpeakerText(const QString& filteredText, const DiarizationSummary& summary,
                                   const std::optional<SpeakerTaggedTranscript>& transcript,
                                   const QList<TranscriptionLabSpeakerProfile>& profiles);
  // The speaker transcript of a recording transcribed whole after tagging found no dominant
  // speaker: one segment over the only speaker's spans, or the tagging's own transcript.
  static std::optional<SpeakerTaggedTranscript> wholeRecordingTranscript(
      const SpeakerTaggedTranscriptionResult& tagging, const QString& wholeText);
  // Stable; by start, then end.
  static void sortSegmentsByTime(QList<SpeakerTaggedTranscript::Segment>& segments);
};

}  // namespace wendril
