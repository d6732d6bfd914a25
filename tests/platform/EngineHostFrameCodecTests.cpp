/*
 * Checks the framing of the byte stream between client and host: two little-endian lengths, a JSON
 * header, then raw floats. Bytes go in through append in pieces of any size, and next hands out a
 * frame once it is complete. A malformed frame puts the codec into a failed state that only reset
 * ends.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QtEndian>

#include "platform/linux/EngineHostFrameCodec.h"

namespace wendril {
namespace {

// Makes just the eight bytes before a frame, with lengths that need not match what follows, so
// that broken frames can be built.
QByteArray prefix(quint32 headerLength, quint32 payloadLength) {
  QByteArray bytes(8, Qt::Uninitialized);
  qToLittleEndian<quint32>(headerLength, bytes.data());
  qToLittleEndian<quint32>(payloadLength, bytes.data() + 4);
  return bytes;
}

struct RoundTrip {
  const char* name;
  QJsonObject header;
  QList<float> samples;
};

TEST(EngineHostFrameCodecTests, FramesSurviveEncodingAndAnySplitOfTheStream) {
  // The large id, 2 to the power of 52, is still exact as a double, so it must come back
  // unchanged.
  const QList<RoundTrip> cases{
      {"request",
       QJsonObject{{"id", 1}, {"method", "llm.tokenize"}, {"params", QJsonObject{{"text", "hé\n\"x\""}}}},
       {}},
      {"samples", QJsonObject{{"id", 2}, {"method", "asr.transcribe"}}, {0.0f, -1.0f, 0.5f, 3.25e-7f}},
      {"large id", QJsonObject{{"id", qint64(1) << 52}, {"type", "result"}}, {1.0f}},
  };
  QByteArray stream;
  for (const RoundTrip& c : cases)
    stream += EngineHostFrameCodec::encode(c.header, EngineHostFrameCodec::payloadFromSamples(c.samples));

  // All at once, one append completes three frames; byte by byte, every boundary is cut; 3 and 7
  // do not divide the prefix's eight bytes.
  for (int chunk : {int(stream.size()), 1, 3, 7}) {
    SCOPED_TRACE(chunk);
    EngineHostFrameCodec codec;
    QList<EngineHostFrame> frames;
    for (qsizetype at = 0; at < stream.size(); at += chunk) {
      codec.append(stream.mid(at, chunk));
      while (auto frame = codec.next()) frames.append(*frame);
    }
    ASSERT_FALSE(codec.failed()) << codec.error().toStdString();
    ASSERT_EQ(frames.size(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(frames[i].header, cases[i].header);
      EXPECT_EQ(EngineHostFrameCodec::samplesFromPayload(frames[i].payload), cases[i].samples);
    }
  }
}

TEST(EngineHostFrameCodecTests, TruncatedFrameWaitsForTheRest) {
  const QByteArray frame = EngineHostFrameCodec::encode(QJsonObject{{"id", 5}}, QByteArray(16, '\0'));
  EngineHostFrameCodec codec;
  codec.append(frame.left(frame.size() - 1));
  // An incomplete frame gives nothing, but unlike a broken one it is no failure.
  EXPECT_FALSE(codec.next());
  EXPECT_FALSE(codec.failed());
  codec.append(frame.right(1));
  ASSERT_TRUE(codec.next());
}

struct Broken {
  const char* name;
  QByteArray bytes;
};

TEST(EngineHostFrameCodecTests, BrokenFramesFailTheStreamForGood) {
  const QByteArray json = R"({"id":1})";
  // The oversized cases carry no further bytes: the length alone must fail them, without waiting
  // for more. Six payload bytes are one and a half floats.
  const QList<Broken> cases{
      {"empty header", prefix(0, 0)},
      {"oversized header", prefix(EngineHostFrameCodec::maxHeaderBytes + 1, 0)},
      {"oversized payload", prefix(8, EngineHostFrameCodec::maxPayloadBytes + 4)},
      {"payload of partial floats", prefix(json.size(), 6) + json + QByteArray(6, '\0')},
      {"header not JSON", prefix(5, 0) + "hello"},
      {"header not an object", prefix(3, 0) + "[1]"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHostFrameCodec codec;
    codec.append(c.bytes);
    EXPECT_FALSE(codec.next());
    EXPECT_TRUE(codec.failed());
    // Nothing after a broken frame is trusted, not even a good one.
    codec.append(EngineHostFrameCodec::encode(QJsonObject{{"id", 2}}));
    EXPECT_FALSE(codec.next());
    // Clears the failure together with the bytes left over from the broken frame.
    codec.reset();
    codec.append(EngineHostFrameCodec::encode(QJsonObject{{"id", 2}}));
    EXPECT_TRUE(codec.next());
  }
}

}  // namespace
}  // namespace wendril
