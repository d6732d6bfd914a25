/*
 * Turns the JSON payloads of one streamed reply into provider events, keeping state between calls.
 * Text goes out at once, while tool input is collected by block index until its block stops. Token
 * counts and the stop reason are gathered along the way and leave together with the closing stop
 * event. Payloads must therefore come in the order they were received, and each reply needs a
 * fresh accumulator, since unfinished blocks and the stop reason are not cleared when a message
 * starts.
 */
#include "cleanup/AnthropicSSEAccumulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>

namespace wendril {

namespace {

// A JSON number with an integral value.
std::optional<qint64> integerOf(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = value.toDouble();
  // 3.0 passes as 3, while 3.5 is treated as if the field were absent.
  if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
  return value.toInteger();
}

std::optional<QString> stringOf(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

StopReason AnthropicSSEAccumulator::stopReason(const QString& raw) {
  if (raw == QLatin1String("end_turn")) return StopReason::endTurn();
  if (raw == QLatin1String("tool_use")) return StopReason::toolUse();
  if (raw == QLatin1String("max_tokens")) return StopReason::maxTokens();
  // An unknown reason is kept by its raw name, so a new one does not fail the reply.
  return StopReason::other(raw);
}

void AnthropicSSEAccumulator::emitEvent(ProviderEvent event) {
  // Without a receiver the event is dropped, but the state still advances.
  if (onEvent) onEvent(std::move(event));
}

std::optional<ProviderStreamError> AnthropicSSEAccumulator::handleSSEPayload(const QString& payload) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &parseError);
  // Text that is not JSON gives a parser error; valid JSON that is not an object, or has no string
  // type, gives a stream error quoting its first 120 characters.
  if (parseError.error != QJsonParseError::NoError) {
    return DomainError(QString::fromLatin1(jsonParserDomain), static_cast<int>(parseError.error),
                       parseError.errorString());
  }
  const QJsonObject root = document.object();
  const std::optional<QString> type = stringOf(root.value(QStringLiteral("type")));
  if (!document.isObject() || !type) {
    return AnthropicProviderError::streamError(QStringLiteral("malformed SSE payload: ") + payload.left(120));
  }

  if (*type == QLatin1String("message_start")) {
    const QJsonValue message = root.value(QStringLiteral("message"));
    if (!message.isObject()) return std::nullopt;
    const QJsonValue counts = message.toObject().value(QStringLiteral("usage"));
    if (!counts.isObject()) return std::nullopt;
    const QJsonObject object = counts.toObject();
    // Here a missing or non-integral count becomes 0, unlike in message_delta, where it leaves the
    // earlier value alone.
    const auto count = [&](const char* key) { return integerOf(object.value(QLatin1String(key))).value_or(0); };
    usage = {count("input_tokens"), count("output_tokens"), count("cache_read_input_tokens"),
             count("cache_creation_input_tokens")};
  } else if (*type == QLatin1String("content_block_start")) {
    const std::optional<qint64> index = integerOf(root.value(QStringLiteral("index")));
    const QJsonValue block = root.value(QStringLiteral("content_block"));
    if (!index || !block.isObject()) return std::nullopt;
    const QJsonObject object = block.toObject();
    const std::optional<QString> id = stringOf(object.value(QStringLiteral("id")));
    const std::optional<QString> name = stringOf(object.value(QStringLiteral("name")));
    // Only complete tool-use blocks are recorded. A text block needs no entry: its deltas are
    // emitted directly and its stop is ignored.
    if (stringOf(object.value(QStringLiteral("type"))) != QStringLiteral("tool_use") || !id || !name) {
      return std::nullopt;
    }
    toolUseStarts.insert(*index, {*id, *name});
    // Starts from an empty buffer even if the index has been used before.
    jsonBuffers.insert(*index, QString());
  } else if (*type == QLatin1String("content_block_delta")) {
    const std::optional<qint64> index = integerOf(root.value(QStringLiteral("index")));
    const QJsonValue deltaValue = root.value(QStringLiteral("delta"));
    if (!index || !deltaValue.isObject()) return std::nullopt;
    const QJsonObject delta = deltaValue.toObject();
    const std::optional<QString> deltaType = stringOf(delta.value(QStringLiteral("type")));
    if (deltaType == QStringLiteral("text_delta")) {
      const std::optional<QString> text = stringOf(delta.value(QStringLiteral("text")));
      if (text && !text->isEmpty()) emitEvent(ProviderEvent::textDelta(*text));
    } else if (deltaType == QStringLiteral("input_json_delta")) {
      if (const std::optional<QString> partial = stringOf(delta.value(QStringLiteral("partial_json")))) {
        // Fragments need not be valid JSON on their own: {"a": followed by 1} is parsed only once
        // joined, when the block stops.
        jsonBuffers[*index] += *partial;
      }
    }
  } else if (*type == QLatin1String("content_block_stop")) {
    const std::optional<qint64> index = integerOf(root.value(QStringLiteral("index")));
    if (!index || !toolUseStarts.contains(*index)) return std::nullopt;
    const auto [id, name] = toolUseStarts.value(*index);
    QString json = jsonBuffers.value(*index);
    // No fragments came, so the tool is called with an empty object.
    if (json.isEmpty()) json = QStringLiteral("{}");
    // Broken tool input is delivered as an empty input rather than failing the reply.
    const QJsonDocument input = QJsonDocument::fromJson(json.toUtf8());
    emitEvent(ProviderEvent::toolUse(id, name, input.isObject() ? input.object() : QJsonObject()));
    // Both entries go, so a second stop for the same index emits nothing.
    toolUseStarts.remove(*index);
    jsonBuffers.remove(*index);
  } else if (*type == QLatin1String("message_delta")) {
    const QJsonValue delta = root.value(QStringLiteral("delta"));
    if (delta.isObject()) {
      if (const std::optional<QString> reason = stringOf(delta.toObject().value(QStringLiteral("stop_reason")))) {
        // Held back until message_stop, which emits it with the final usage.
        pendingStopReason = stopReason(*reason);
      }
    }
    const QJsonValue counts = root.value(QStringLiteral("usage"));
    if (counts.isObject()) {
      const QJsonObject object = counts.toObject();
      // Counts replace the earlier ones and are not added up. If message_start gave 25 input and 1
      // output tokens and this payload has only output_tokens 15, the usage becomes 25 and 15.
      const auto overwrite = [&](const char* key, qint64& count) {
        if (const std::optional<qint64> value = integerOf(object.value(QLatin1String(key)))) count = *value;
      };
      overwrite("output_tokens", usage.outputTokens);
      overwrite("input_tokens", usage.inputTokens);
      overwrite("cache_read_input_tokens", usage.cacheReadTokens);
      overwrite("cache_creation_input_tokens", usage.cacheWriteTokens);
    }
  } else if (*type == QLatin1String("message_stop")) {
    // A reply that never named a reason still gets its stop event, marked missing_stop_reason.
    emitEvent(ProviderEvent::stop(pendingStopReason.value_or(StopReason::other(QStringLiteral("missing_stop_reason"))),
                                  usage));
  } else if (*type == QLatin1String("error")) {
    const QJsonValue error = root.value(QStringLiteral("error"));
    const std::optional<QString> message =
        error.isObject() ? stringOf(error.toObject().value(QStringLiteral("message"))) : std::nullopt;
    return AnthropicProviderError::streamError(message.value_or(QStringLiteral("unknown stream error")));
  }
  // Payload types not handled above also end here and are ignored without an error.
  return std::nullopt;
}

}  // namespace wendril
