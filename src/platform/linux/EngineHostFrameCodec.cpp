/*
 * Packs a JSON header and a payload into one length-prefixed frame, and cuts a byte stream back
 * into such frames. Received bytes gather in one buffer through `append`, and every successful
 * `next` moves `consumed` past one frame, so calling it until it gives nothing drains what has
 * arrived. The first malformed frame sets `failure`, after which both do nothing until `reset`.
 */
#include "platform/linux/EngineHostFrameCodec.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QtEndian>
#include <cstring>

namespace wendril {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "payloads are float32 little-endian, copied as they are");

QByteArray EngineHostFrameCodec::encode(const QJsonObject& header, const QByteArray& payload) {
  const QByteArray json = QJsonDocument(header).toJson(QJsonDocument::Compact);
  QByteArray frame(8, Qt::Uninitialized);
  qToLittleEndian<quint32>(static_cast<quint32>(json.size()), frame.data());
  qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), frame.data() + 4);
  frame.reserve(8 + json.size() + payload.size());
  frame.append(json);
  frame.append(payload);
  return frame;
}

void EngineHostFrameCodec::append(const QByteArray& bytes) {
  if (failed()) return;
  // Drop what earlier frames used before the buffer grows again.
  if (consumed > 0 && consumed >= buffer.size() / 2) {
    // What is kept is never larger than what is dropped: with 60 of 100 bytes consumed, 40 stay.
    buffer.remove(0, consumed);
    consumed = 0;
  }
  buffer.append(bytes);
}

std::optional<EngineHostFrame> EngineHostFrameCodec::next() {
  if (failed()) return std::nullopt;
  const qsizetype available = buffer.size() - consumed;
  if (available < 8) return std::nullopt;
  const char* start = buffer.constData() + consumed;
  const quint32 headerLength = qFromLittleEndian<quint32>(start);
  const quint32 payloadLength = qFromLittleEndian<quint32>(start + 4);
  // Lengths are checked before waiting for the body, so a bad one fails at once instead of holding
  // out for bytes that may never come.
  if (headerLength == 0 || headerLength > maxHeaderBytes) {
    failure = QStringLiteral("bad header length %1").arg(headerLength);
    return std::nullopt;
  }
  // Payloads are whole 4-byte floats: 0 passes, 10 fails.
  if (payloadLength > maxPayloadBytes || payloadLength % 4 != 0) {
    failure = QStringLiteral("bad payload length %1").arg(payloadLength);
    return std::nullopt;
  }
  const qsizetype total = 8 + qsizetype(headerLength) + qsizetype(payloadLength);
  // Nothing is consumed yet, so a later call reads the same lengths again. A 20-byte header with
  // an 8-byte payload needs 36 bytes.
  if (available < total) return std::nullopt;

  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray(start + 8, headerLength), &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    failure = parseError.error != QJsonParseError::NoError
                  ? QStringLiteral("header is not JSON: ") + parseError.errorString()
                  : QStringLiteral("header is not a JSON object");
    return std::nullopt;
  }
  // The payload is a deep copy, so the frame outlives the buffer cleared below.
  EngineHostFrame frame{document.object(), QByteArray(start + 8 + headerLength, payloadLength)};
  consumed += total;
  if (consumed == buffer.size()) {
    buffer.clear();
    consumed = 0;
  }
  return frame;
}

void EngineHostFrameCodec::reset() {
  buffer.clear();
  consumed = 0;
  failure.clear();
}

QByteArray EngineHostFrameCodec::payloadFromSamples(const QList<float>& samples) {
  return QByteArray(reinterpret_cast<const char*>(samples.constData()), samples.size() * qsizetype(sizeof(float)));
}

QList<float> EngineHostFrameCodec::samplesFromPayload(const QByteArray& payload) {
  QList<float> samples(payload.size() / qsizetype(sizeof(float)));
  // Copied rather than cast, since a byte array promises no float alignment.
  if (!samples.isEmpty()) std::memcpy(samples.data(), payload.constData(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace wendril
