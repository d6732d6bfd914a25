#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace wendril {

// One message between the app and an engine host: a JSON header and an optional payload of
// float32 little-endian samples.
struct EngineHostFrame {
  QJsonObject header;
  QByteArray payload;
};

// The engine host's wire format (engine-host/PROTOCOL.md): u32 header length, u32 payload length
// (little-endian), the header's JSON, the payload. Decoding is incremental; a frame that breaks
// the limits leaves the codec failed for good, since the stream has no point to resume from.
class EngineHostFrameCodec {
 public:
  static constexpr quint32 maxHeaderBytes = 16u * 1024 * 1024;
  static constexpr quint32 maxPayloadBytes = 1024u * 1024 * 1024;

  // The bytes of one frame.
  static QByteArray encode(const QJsonObject& header, const QByteArray& payload = {});

  // Adds bytes read from the stream.
  void append(const QByteArray& bytes);
  // The next whole frame, or nothing when it has not all arrived or the codec has failed.
  std::optional<EngineHostFrame> next();
  // Whether a broken frame was met; `error` says what was wrong.
  bool failed() const { return !failure.isEmpty(); }
  QString error() const { return failure; }
  // Forgets buffered bytes and any failure (a new stream begins).
  void reset();

  // Samples as a payload and back (the payload must hold whole floats).
  static QByteArray payloadFromSamples(const QList<float>& samples);
  static QList<float> samplesFromPayload(const QByteArray& payload);

 private:
  QByteArray buffer;
  QString failure;
  qsizetype consumed = 0;
};

}  // namespace wendril
