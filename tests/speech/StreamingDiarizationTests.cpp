/*
 * Checks the steps of streaming diarization: cutting audio into chunks, feeding them to a
 * diarizer, and turning its segments into sorted, labelled spans. The pure steps are given plain
 * values; the others use a fake diarizer with scripted errors, which must end up as log lines and
 * not reach the caller.
 */
#include <gtest/gtest.h>

#include <limits>

#include "speech/StreamingDiarization.h"
#include "support/Await.h"
#include "support/FakeStreamingDiarizer.h"

using namespace wendril;
using namespace wendril::test;

TEST(StreamingDiarization, LabelsSpeakersByTheDiarizersOwnIndexAndSortsSpans) {
  // Segments hold speaker index, start frame, end frame and frame length, so 10 to 20 at 0.08
  // becomes 0.8 to 1.6. The two with a NaN or infinite frame length are dropped, leaving three of
  // five.
  const float frame = 0.08f;
  const QList<DiarizationSummary::Span> spans = StreamingDiarization::makeDiarizationSpans({
      {2, 50, 60, frame},
      {0, 10, 30, frame},
      {0, 10, 20, frame},
      {2, 0, 5, std::numeric_limits<float>::quiet_NaN()},
      {0, 1, 2, std::numeric_limits<float>::infinity()},
  });
  ASSERT_EQ(spans.size(), 3);
  EXPECT_EQ(spans[0].speakerID, QStringLiteral("Speaker 0"));
  // The expected value is multiplied in float and then widened, because this comparison allows
  // only a few double-precision steps and would expose a different rounding.
  EXPECT_DOUBLE_EQ(spans[0].endTime, static_cast<double>(20.0f * frame));  // equal starts: shorter first
  EXPECT_DOUBLE_EQ(spans[1].endTime, static_cast<double>(30.0f * frame));
  EXPECT_EQ(spans[2].speakerID, QStringLiteral("Speaker 2"));
  EXPECT_DOUBLE_EQ(spans[2].startTime, static_cast<double>(50.0f * frame));
  for (const auto& span : spans) EXPECT_FALSE(span.isKept);
}

TEST(StreamingDiarization, SplitsBuffersIntoWholeChunksAndARemainder) {
  struct Case {
    size_t samples;
    qint64 length;
    std::vector<size_t> pieces;
  };
  // 40000 samples in chunks of 16000 give 16000, 16000 and a remainder of 8000. A zero or negative
  // length gives no pieces at all.
  const Case cases[] = {
      {40000, 16000, {16000, 16000, 8000}}, {10, 16000, {10}}, {0, 16000, {}}, {10, 0, {}}, {10, -1, {}},
  };
  for (const Case& c : cases) {
    std::vector<size_t> sizes;
    for (const auto& piece : StreamingDiarization::splitIntoChunks(std::vector<float>(c.samples, 1.0f), c.length))
      sizes.push_back(piece.size());
    EXPECT_EQ(sizes, c.pieces);
  }
}

TEST(StreamingDiarization, ChunkAndTimelineFailuresAreLoggedAndLeaveNoSpans) {
  FakeStreamingDiarizer diarizer;
  QStringList lines;
  const DebugLogger logger = [&lines](DebugLogCategory category, const QString& line) {
    EXPECT_EQ(category, DebugLogCategory::model);
    lines.append(line);
  };
  // Only the first chunk is scripted to fail. The second must still reach the diarizer, and it
  // adds no log line.
  diarizer.processReplies.script(DomainError(QStringLiteral("Engine"), 1, QStringLiteral("bad chunk")));
  StreamingDiarization::processDiarizationChunk({1, 2}, diarizer, logger);
  StreamingDiarization::processDiarizationChunk({3}, diarizer, logger);
  EXPECT_EQ(diarizer.processedChunks().size(), 2u);

  auto shared = std::make_shared<FakeStreamingDiarizer>();
  shared->timelineReplies.script(DomainError(QStringLiteral("Engine"), 2, QStringLiteral("no timeline")));
  EXPECT_TRUE(awaitFuture(StreamingDiarization::collectDiarizationSpans(shared, logger)).isEmpty());
  EXPECT_EQ(lines, (QStringList{"Speaker filtering diarization chunk failed: bad chunk",
                                "Speaker filtering diarization timeline failed: no timeline"}));
}
