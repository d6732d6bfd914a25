#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace wendril {

// Which recogniser runs a model. Only speech-toolkit rows get streaming sessions, speaker
// filtering and speaker tagging.
enum class SpeechBackendKind { whisper, speechToolkit };

enum class SpeechToolkitModelVariant { parakeetV3, qwen3AsrInt8 };

// One row of the speech model catalogue. `name` is the persisted identifier (the
// "speechModel" setting, lab entries) and the row's identity.
struct SpeechModelDescriptor {
  QString name;
  QString pickerTitle;
  QString variantName;
  QString sizeDescription;
  SpeechBackendKind backend = SpeechBackendKind::whisper;
  // Whisper rows: the folders of the model below "models" in the whisper model folder.
  QStringList cachePathComponents;
  std::optional<SpeechToolkitModelVariant> toolkitVariant;

  bool operator==(const SpeechModelDescriptor&) const = default;

  // The row's text in the model pickers.
  QString displayTitle() const;

  static const QString defaultModelName;

  // The built-in rows, in catalogue order (without Qwen3-ASR).
  static const QList<SpeechModelDescriptor>& all();
  // The Qwen3-ASR row; offered only when the speech engine can run it.
  static const SpeechModelDescriptor& qwen3Asr();
  // The rows in use: all(), then the Qwen3-ASR row when supported. Rechecked on every call.
  static QList<SpeechModelDescriptor> rowsInUse();
  // The first row in use whose name equals `name` exactly.
  static std::optional<SpeechModelDescriptor> descriptor(const QString& name);

  // Whether the speech engine can run Qwen3-ASR (on by default: our toolkit can). The model
  // manager sets it from its engine when it is made.
  static void setQwen3AsrSupported(bool supported);
  static bool isQwen3AsrSupported();
};

}  // namespace wendril
