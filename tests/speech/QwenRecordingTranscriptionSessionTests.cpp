/*
 * Drives a streaming transcription session against a recognizer double and checks which text it
 * returns and in what order it calls the engine. A test scripts or holds the double's replies,
 * appends audio chunks, then awaits finishTranscription and compares the text and the call log.
 * The recognizer, the batch double and the log lines live in the fixture, which the test framework
 * builds anew for each test, so counts start from zero.
 */
#include <gtest/gtest.h>

#include "speech/QwenRecordingTranscriptionSession.h"
#include "support/Await.h"
#include "support/FakeBatchTranscription.h"
#include "support/FakeQwen3AsrStreamingRecognizer.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// The last argument is the text that reaches the log: the fallback test expects the line to end in
// "engine host died".
const DomainError engineDown(QStringLiteral("Engine"), 9, QStringLiteral("engine host died"));

struct QwenSessionTest : ::testing::Test {
  std::shared_ptr<FakeQwen3AsrStreamingRecognizer> recognizer = std::make_shared<FakeQwen3AsrStreamingRecognizer>();
  FakeBatchTranscription batch;
  QStringList logLines;

  // Reads the recognizer member at the moment of the call, so a test that swaps the recognizer
  // must do so first. The logger writes into this fixture, so the session must not log after the
  // fixture is gone.
  std::shared_ptr<QwenRecordingTranscriptionSession> makeSession(bool withBatchFallback = false) {
    return QwenRecordingTranscriptionSession::make(
        recognizer, withBatchFallback ? std::optional(batch.closure()) : std::nullopt,
        [this](DebugLogCategory, const QString& line) { logLines.append(line); });
  }
  int events(const char* name) const { return recognizer->log->count(QString::fromLatin1(name)); }
};

}  // namespace

// The cases run through the order of preference: trimmed final text, then the latest interim that
// has text, then nothing. In the fourth case the interims are "hello", blanks and no value, and
// the final reply is a bare newline, so "hello" survives all three.
TEST_F(QwenSessionTest, FinalTranscriptWinsOverInterimsUnlessItIsEmptyOrFails) {
  struct Case {
    QList<std::optional<QString>> interims;
    Result<QString> finalReply;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {{QStringLiteral("hello"), QStringLiteral("hello world")},
       QStringLiteral(" Hello world. "),
       QStringLiteral("Hello world.")},
      {{QStringLiteral("hello world")}, QString(), QStringLiteral("hello world")},
      {{QStringLiteral("hello world")}, engineDown, QStringLiteral("hello world")},
      {{QStringLiteral("hello"), QStringLiteral("   "), std::nullopt}, QStringLiteral("\n"), QStringLiteral("hello")},
      {{}, QString(), std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh double per case keeps leftover replies and logged calls out of the next case, which
    // is why the finish count below can be exactly 1.
    recognizer = std::make_shared<FakeQwen3AsrStreamingRecognizer>();
    for (const auto& interim : c.interims) recognizer->feedReplies.script(interim);
    recognizer->finishReplies.script(c.finalReply);
    auto session = makeSession();
    EXPECT_FALSE(session->allowsBatchFallback());
    EXPECT_FALSE(session->supportsConcurrentFinalization());
    // One chunk goes in per scripted interim, so the final case finishes with no audio at all.
    for (qsizetype i = 0; i < c.interims.size(); ++i) session->appendAudioChunk({static_cast<float>(i)});
    EXPECT_EQ(awaitFuture(session->finishTranscription()), c.expected);
    EXPECT_EQ(events("qwen3stream.finish"), 1);
  }
}

TEST_F(QwenSessionTest, FeedsReachTheRecognizerOneAtATimeInOrder) {
  recognizer->feedReplies.hold(true);
  auto session = makeSession();
  for (float value : {1.0f, 2.0f, 3.0f}) session->appendAudioChunk({value});
  for (int fed = 1; fed <= 3; ++fed) {
    ASSERT_TRUE(spinUntil([&] { return recognizer->feedReplies.waiting() == 1; }));
    // Runs whatever is pending on this thread, so a feed sent too early would show up in the count
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(events("qwen3stream.feed"), fed);  // the next waits for this one's answer
    EXPECT_TRUE(recognizer->feedReplies.answer(std::optional(QStringLiteral("text %1").arg(fed))));
  }
  EXPECT_EQ(recognizer->fedChunks(), (std::vector<std::vector<float>>{{1}, {2}, {3}}));
  // All three feeds have been answered and no final text was scripted, so the latest interim is
  // the result.
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("text 3"));
}

// Only the first of the three chunks reaches the engine. The second cancel must not add another
// reset, and the chunk appended after it is ignored.
TEST_F(QwenSessionTest, CancelWhileFeedsAreQueuedSkipsThemAndResetsAfterTheFeedUnderWay) {
  recognizer->feedReplies.hold(true);
  auto session = makeSession();
  for (float value : {1.0f, 2.0f, 3.0f}) session->appendAudioChunk({value});
  ASSERT_TRUE(spinUntil([&] { return recognizer->feedReplies.waiting() == 1; }));
  session->cancel();
  session->cancel();
  session->appendAudioChunk({4});
  // The result arrives while the first feed is still held, so a cancelled session does not wait
  // for the engine before it reports nothing.
  EXPECT_EQ(awaitFuture(session->finishTranscription()), std::nullopt);
  // No reset yet: it has to come after the feed under way, because the recognizer is still busy
  // with that chunk.
  EXPECT_EQ(events("qwen3stream.reset"), 0);
  EXPECT_TRUE(recognizer->feedReplies.answer(std::optional(QStringLiteral("late"))));
  ASSERT_TRUE(spinUntil([&] { return events("qwen3stream.reset") == 1; }));
  // Comparing the whole log also proves that no finish call was made and that the late text led to
  // nothing further.
  EXPECT_EQ(recognizer->log->events(),
            (QStringList{QStringLiteral("qwen3stream.feed"), QStringLiteral("qwen3stream.reset")}));
}

TEST_F(QwenSessionTest, CancelBeforeAnyAudioLeavesTheRecognizerAlone) {
  auto session = makeSession();
  session->cancel();
  EXPECT_EQ(awaitFuture(session->finishTranscription()), std::nullopt);
  // Gives a stray reset or finish call the chance to arrive before the log is checked for
  // emptiness.
  QCoreApplication::processEvents();
  EXPECT_TRUE(recognizer->log->events().isEmpty());
}

// Every feed fails and the finish is scripted to fail too, so no streamed text exists. The batch
// recognizer then gets all the audio as one buffer, {1, 2} and {3} becoming {1, 2, 3}, and its
// text is trimmed. One log line stands for the whole failure.
TEST_F(QwenSessionTest, AFailingStreamFallsBackToTheBatchRecognizerAndLogsOnce) {
  recognizer->feedReplies.setAutomatic([] { return Result<std::optional<QString>>(engineDown); });
  recognizer->finishReplies.script(engineDown);
  batch.setAutomatic([](const std::vector<float>&) { return QStringLiteral(" Saved words. "); });
  auto session = makeSession(true);
  session->appendAudioChunk({1, 2});
  session->appendAudioChunk({3});
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("Saved words."));
  EXPECT_EQ(batch.samples(0), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(logLines, QStringList{QStringLiteral("Qwen3-ASR streaming feed failed: engine host died")});
  ASSERT_TRUE(session->engineFailure().has_value());
}

// A batch closure is supplied here, yet streamed text alone settles the result, so the audio is
// not transcribed a second time.
TEST_F(QwenSessionTest, AStreamWithTextNeverRunsTheBatchFallback) {
  recognizer->finishReplies.script(QStringLiteral("Streamed."));
  auto session = makeSession(true);
  session->appendAudioChunk({1});
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("Streamed."));
  EXPECT_EQ(batch.callCount(), 0);
  EXPECT_FALSE(session->engineFailure().has_value());
}
