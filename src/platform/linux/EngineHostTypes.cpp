/*
 * Translates the host's error names into `EngineErrorCode` and builds recognizer configs for three
 * kinds of model. Each builder begins with default settings, moves in the paths its kind needs and
 * leaves the other fields alone, so language, task or thread count can still be set on the
 * returned value.
 */
#include "platform/linux/EngineHostTypes.h"

#include <QHash>

namespace wendril {

EngineErrorCode engineErrorCodeFromRaw(const QString& raw) {
  // Built on the first call and only read afterwards. Codes such as `hostDied` and `timedOut` have
  // no entry, so those names from a host read as `internal`.
  static const QHash<QString, EngineErrorCode> codes{
      {QStringLiteral("badRequest"), EngineErrorCode::badRequest},
      {QStringLiteral("unknownMethod"), EngineErrorCode::unknownMethod},
      {QStringLiteral("unknownHandle"), EngineErrorCode::unknownHandle},
      {QStringLiteral("modelFileMissing"), EngineErrorCode::modelFileMissing},
      {QStringLiteral("modelFileInvalid"), EngineErrorCode::modelFileInvalid},
      {QStringLiteral("loadFailed"), EngineErrorCode::loadFailed},
      {QStringLiteral("noChatTemplate"), EngineErrorCode::noChatTemplate},
      {QStringLiteral("templateFailed"), EngineErrorCode::templateFailed},
      {QStringLiteral("evaluationFailed"), EngineErrorCode::evaluationFailed},
      {QStringLiteral("contextFull"), EngineErrorCode::contextFull},
      {QStringLiteral("cancelled"), EngineErrorCode::cancelled},
      {QStringLiteral("protocol"), EngineErrorCode::protocol},
      {QStringLiteral("contextFailed"), EngineErrorCode::contextFailed},
  };
  // The host's own "internal" ends up here too, as does an empty or differently cased name.
  return codes.value(raw, EngineErrorCode::internal);
}

RecognizerConfig RecognizerConfig::whisper(QString encoder, QString decoder, QString tokens) {
  RecognizerConfig config;
  config.type = Type::whisper;
  config.encoder = std::move(encoder);
  config.decoder = std::move(decoder);
  config.tokens = std::move(tokens);
  return config;
}

RecognizerConfig RecognizerConfig::transducer(QString encoder, QString decoder, QString joiner, QString tokens) {
  // Reuses the three shared paths; the type must be set afterwards because `whisper` fills in its
  // own.
  RecognizerConfig config = whisper(std::move(encoder), std::move(decoder), std::move(tokens));
  config.type = Type::transducer;
  config.joiner = std::move(joiner);
  return config;
}

RecognizerConfig RecognizerConfig::qwen3(QString convFrontend, QString encoder, QString decoder,
                                         QString tokenizerFolder) {
  // `tokens` stays empty for this kind, which takes a tokenizer folder instead.
  RecognizerConfig config;
  config.type = Type::qwen3Asr;
  config.convFrontend = std::move(convFrontend);
  config.encoder = std::move(encoder);
  config.decoder = std::move(decoder);
  config.tokenizerFolder = std::move(tokenizerFolder);
  return config;
}

}  // namespace wendril
