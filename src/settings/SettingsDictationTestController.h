#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wendril {

class AudioRecorder;
class SpeechTranscriber;

// A test dictation from the settings window: record with a recorder of its own on the chosen
// microphone, then transcribe through the shared transcriber and show the text. Nothing is
// pasted, cleaned up, kept or logged. Main thread only.
//
// Every start begins a new run; a transcription that ends after a newer run began is dropped,
// so an old result never lands on a newer test.
class SettingsDictationTestController : public QObject {
  Q_OBJECT

 public:
  static inline const QString couldNotStartMessage = QStringLiteral("Could not start recording.");
  static inline const QString couldNotTranscribeMessage = QStringLiteral("Wendril could not transcribe that sample.");
  static inline const QString noSpeechModelMessage =
      QStringLiteral("No speech model is ready yet. Wait until it has loaded, then try again.");

  struct Dependencies {
    // A new recorder for each test.
    std::function<std::unique_ptr<AudioRecorder>()> makeRecorder;
    // The microphone chosen in the settings; nullopt for the system default.
    std::function<std::optional<std::uint32_t>()> selectedInputDeviceID;
    // Whether a speech model is loaded and can answer.
    std::function<bool()> isSpeechModelReady;
    // Replaces the shared transcriber (tests); absent in the app.
    std::function<QFuture<std::optional<QString>>(std::vector<float>)> transcribeOverride;
  };

  SettingsDictationTestController(SpeechTranscriber& transcriber, Dependencies dependencies, QObject* parent = nullptr);
  ~SettingsDictationTestController() override;

  // Begins a test recording; does nothing while one records.
  void start();
  // Ends the recording and transcribes it; does nothing unless one records.
  void stop();

  bool isRecording = false;
  bool isTranscribing = false;
  std::optional<QString> transcript;
  std::optional<QString> lastError;
  // This test's recorder while it records.
  std::shared_ptr<AudioRecorder> recorder;

 signals:
  // Any of the published fields changed.
  void changed();

 private:
  QCoro::Task<> transcribeRun(std::shared_ptr<AudioRecorder> finished, std::uint64_t run);

  SpeechTranscriber& transcriber;
  Dependencies dependencies;
  std::uint64_t currentRun = 0;
};

}  // namespace wendril
