#include "settings/SettingsDictationTestController.h"

#include <qcoro/qcorofuture.h>

#include <QPointer>

#include "capture/AudioRecorder.h"
#include "speech/SpeechTranscriber.h"

namespace wendril {

SettingsDictationTestController::SettingsDictationTestController(SpeechTranscriber& transcriber,
                                                                 Dependencies dependencies, QObject* parent)
    : QObject(parent), transcriber(transcriber), dependencies(std::move(dependencies)) {}

SettingsDictationTestController::~SettingsDictationTestController() = default;

void SettingsDictationTestController::start() {
  if (isRecording) return;
  // Said plainly, rather than as a failed transcription after the user spoke.
  if (dependencies.isSpeechModelReady && !dependencies.isSpeechModelReady()) {
    ++currentRun;
    transcript.reset();
    lastError = noSpeechModelMessage;
    isTranscribing = false;
    emit changed();
    return;
  }
  std::shared_ptr<AudioRecorder> fresh = dependencies.makeRecorder();
  fresh->targetDeviceID = dependencies.selectedInputDeviceID ? dependencies.selectedInputDeviceID() : std::nullopt;
  fresh->bindTargetDevice();
  // A new run either way: an earlier test still transcribing no longer speaks for this card.
  ++currentRun;
  isTranscribing = false;
  if (fresh->start()) {
    // The earlier transcript would hide the failure.
    transcript.reset();
    lastError = couldNotStartMessage;
    emit changed();
    return;
  }
  recorder = std::move(fresh);
  transcript.reset();
  lastError.reset();
  isRecording = true;
  emit changed();
}

void SettingsDictationTestController::stop() {
  if (!isRecording || !recorder) return;
  isRecording = false;
  isTranscribing = true;
  std::shared_ptr<AudioRecorder> finished = std::move(recorder);
  recorder.reset();
  emit changed();
  transcribeRun(std::move(finished), currentRun);
}

QCoro::Task<> SettingsDictationTestController::transcribeRun(std::shared_ptr<AudioRecorder> finished,
                                                             std::uint64_t run) {
  QPointer<SettingsDictationTestController> self(this);
  std::vector<float> samples = co_await finished->stop();
  if (!self) co_return;
  // No language: the test shows what the model hears on its own.
  // A named future: a temporary inside the co_await expression is not safe with this compiler.
  QFuture<std::optional<QString>> transcription = dependencies.transcribeOverride
                                                      ? dependencies.transcribeOverride(std::move(samples))
                                                      : transcriber.transcribe(std::move(samples));
  std::optional<QString> text = co_await transcription;
  if (!self || run != currentRun) co_return;
  transcript = text;
  if (text) {
    lastError.reset();
  } else {
    lastError = couldNotTranscribeMessage;
  }
  isTranscribing = false;
  emit changed();
}

}  // namespace wendril
