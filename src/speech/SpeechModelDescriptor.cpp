/*
 * Holds the catalogue of speech models as fixed rows built on first use, plus one row that a
 * process-wide flag switches on or off. The list in use and the lookup by name read the flag on
 * each call, so a change takes effect at once.
 */
#include "speech/SpeechModelDescriptor.h"

#include <atomic>

namespace wendril {

namespace {

// Atomic, so it can be set and read from different threads without a lock.
std::atomic<bool> qwen3AsrSupported{true};

// Builds the name and the folders from the variant: "small.en" gives "openai_whisper-small.en",
// stored below "openai" and "whisper-small.en".
SpeechModelDescriptor whisperRow(const QString& variant, const QString& title, const QString& size) {
  return {QStringLiteral("openai_whisper-") + variant,
          title,
          variant,
          size,
          SpeechBackendKind::whisper,
          {QStringLiteral("openai"), QStringLiteral("whisper-") + variant},
          std::nullopt};
}

}  // namespace

// Has to equal a name that whisperRow builds, or descriptor finds no row for the default.
const QString SpeechModelDescriptor::defaultModelName = QStringLiteral("openai_whisper-small.en");

// The two kinds put their parts in opposite order: "Parakeet v3 (25 languages)", but "Whisper
// tiny.en (speed)".
QString SpeechModelDescriptor::displayTitle() const {
  if (backend == SpeechBackendKind::speechToolkit) {
    return pickerTitle + QStringLiteral(" (") + variantName.toLower() + QStringLiteral(")");
  }
  return QStringLiteral("Whisper ") + variantName + QStringLiteral(" (") + pickerTitle.toLower() + QStringLiteral(")");
}

const QList<SpeechModelDescriptor>& SpeechModelDescriptor::all() {
  // A local static is initialised once, even with several threads, and the returned reference
  // stays valid until the program exits.
  static const QList<SpeechModelDescriptor> rows{
      whisperRow(QStringLiteral("tiny.en"), QStringLiteral("Speed"), QStringLiteral("~75 MB")),
      whisperRow(QStringLiteral("small.en"), QStringLiteral("Accuracy"), QStringLiteral("~466 MB")),
      whisperRow(QStringLiteral("small"), QStringLiteral("Multilingual"), QStringLiteral("~466 MB")),
      {QStringLiteral("toolkit_parakeet-v3"),
       QStringLiteral("Parakeet v3"),
       QStringLiteral("25 languages"),
       QStringLiteral("~1.4 GB"),
       SpeechBackendKind::speechToolkit,
       {QStringLiteral("csukuangfj"), QStringLiteral("sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8")},
       SpeechToolkitModelVariant::parakeetV3},
  };
  return rows;
}

const SpeechModelDescriptor& SpeechModelDescriptor::qwen3Asr() {
  static const SpeechModelDescriptor row{QStringLiteral("toolkit_qwen3-asr-0.6b-int8"),
                                         QStringLiteral("Qwen3-ASR 0.6B"),
                                         QStringLiteral("int8, 50+ languages"),
                                         QStringLiteral("~900 MB"),
                                         SpeechBackendKind::speechToolkit,
                                         {},
                                         SpeechToolkitModelVariant::qwen3AsrInt8};
  return row;
}

QList<SpeechModelDescriptor> SpeechModelDescriptor::rowsInUse() {
  // A copy, so appending leaves the shared built-in list as it is.
  QList<SpeechModelDescriptor> rows = all();
  if (isQwen3AsrSupported()) rows.append(qwen3Asr());
  return rows;
}

std::optional<SpeechModelDescriptor> SpeechModelDescriptor::descriptor(const QString& name) {
  for (const SpeechModelDescriptor& row : all()) {
    if (row.name == name) return row;
  }
  // While the flag is off, a stored Qwen3-ASR name is treated like an unknown one.
  if (isQwen3AsrSupported() && qwen3Asr().name == name) return qwen3Asr();
  return std::nullopt;
}

void SpeechModelDescriptor::setQwen3AsrSupported(bool supported) { qwen3AsrSupported.store(supported); }

bool SpeechModelDescriptor::isQwen3AsrSupported() { return qwen3AsrSupported.load(); }

}  // namespace wendril
