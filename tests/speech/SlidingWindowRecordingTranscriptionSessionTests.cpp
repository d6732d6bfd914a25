/*
 * Drives SlidingWindowRecordingTranscriptionSession against a fake streaming engine and a fake
 * batch transcriber, and checks which text a finish returns and how often the recognizer is
 * streamed to, cancelled and cleaned up. The tests set engine.configureSliding before making the
 * session, because that hook scripts the recognizer's start and finish replies. A held reply stops
 * the session at a chosen step until the test answers it. The recognizer's steps are read back as
 * event counts from the engine's log, while the fake transcriber keeps the samples it was given.
 */
#include <gtest/gtest.h>

#include "speech/SlidingWindowRecordingTranscriptionSession.h"
#include "support/Await.h"
#include "support/FakeBatchTranscription.h"
#include "support/FakeStreamingSpeechEngine.h"

using namespace wendril;
using namespace wendril::test;

namespace {

class FakeModels final : public ParakeetModels {};

// The session's log callback captures this fixture and its recognizer starter is built from
// engine, so sessions are made inside the test bodies, while the fixture is alive.
struct SlidingWindowSessionTest : ::testing::Test {
  FakeStreamingSpeechEngine engine;
  FakeBatchTranscription fullBuffer;
  QStringList logLines;

  // Passing false leaves out the full-buffer closure, which makes the streamed text the session's
  // one source of a transcript.
  std::shared_ptr<SlidingWindowRecordingTranscriptionSession> makeSession(bool withFullBuffer = true) {
    return SlidingWindowRecordingTranscriptionSession::make(
        withFullBuffer ? std::optional(fullBuffer.closure()) : std::nullopt,
        SlidingWindowRecordingTranscriptionSession::recognizerStarter(engine, std::make_shared<FakeModels>(), {}),
        [this](DebugLogCategory, const QString& line) { logLines.append(line); });
  }
  // The count runs over the whole test, not over one session, so a test that makes several
  // sessions sees their sum.
  int events(const char* name) const { return engine.log->count(QString::fromLatin1(name)); }
};

}  // namespace

TEST_F(SlidingWindowSessionTest, ChunksAppendedBeforeTheStartAreStreamedInOrderOnceStarted) {
  // Holding the start reply lets the chunks arrive while the recognizer is not yet ready.
  engine.configureSliding = [](FakeSlidingWindowRecognizer& recognizer) { recognizer.startReplies.hold(true); };
  auto session = makeSession(false);
  for (float value : {1.0f, 2.0f, 3.0f}) session->appendAudioChunk({value});
  // Queued work gets its chance to run here; without it the zero below could just mean that
  // nothing had been dispatched yet.
  QCoreApplication::processEvents();
  EXPECT_EQ(events("sliding.stream"), 0);
  engine.lastSliding->startReplies.answer(Result<void>());
  ASSERT_TRUE(spinUntil([&] { return events("sliding.stream") == 3; }));
  // One distinct value per chunk makes a swapped, merged or lost chunk visible.
  EXPECT_EQ(engine.lastSliding->streamedChunks(), (std::vector<std::vector<float>>{{1}, {2}, {3}}));
}

TEST_F(SlidingWindowSessionTest, FinishPrefersTheFullBufferPass) {
  struct Case {
    bool withFullBuffer;
    std::optional<QString> fullBufferText;
    QString streamedText;
    std::optional<QString> expected;
  };
  // With a full-buffer pass its answer is final: a blank or absent text gives no transcript, even
  // though "hello" was streamed. Without one the streamed text counts, trimmed, so "  hello \n"
  // gives "hello" and " " gives nothing.
  const Case cases[] = {
      {true, QStringLiteral("Hello there."), QStringLiteral("hello"), QStringLiteral("Hello there.")},
      {true, QStringLiteral("   "), QStringLiteral("hello"), std::nullopt},
      {true, std::nullopt, QStringLiteral("hello"), std::nullopt},
      {false, std::nullopt, QStringLiteral("  hello \n"), QStringLiteral("hello")},
      {false, std::nullopt, QStringLiteral(" "), std::nullopt},
  };
  for (const Case& c : cases) {
    // The hook stays in the engine after this iteration, so it captures its own copy of the text.
    const QString streamed = c.streamedText;
    engine.configureSliding = [streamed](FakeSlidingWindowRecognizer& recognizer) {
      recognizer.finishReplies.script(Result<QString>(streamed));
    };
    fullBuffer.setAutomatic([text = c.fullBufferText](const std::vector<float>&) { return text; });
    auto session = makeSession(c.withFullBuffer);
    // Batch fallback is offered just when the session has no full-buffer pass of its own.
    EXPECT_EQ(session->allowsBatchFallback(), !c.withFullBuffer);
    EXPECT_TRUE(session->supportsConcurrentFinalization());
    session->appendAudioChunk({0.5f, 0.25f});
    EXPECT_EQ(awaitFuture(session->finishTranscription()), c.expected) << c.streamedText.toStdString();
  }
  // Five cases, five sessions, one cleanup each, whichever text won.
  EXPECT_EQ(events("sliding.cleanup"), 5);
}

TEST_F(SlidingWindowSessionTest, WithAFullBufferPassNothingIsStreamedAndAppendsAfterTheFinishAreLeftOut) {
  engine.configureSliding = [](FakeSlidingWindowRecognizer& recognizer) { recognizer.finishReplies.hold(true); };
  auto session = makeSession();
  session->appendAudioChunk({1, 2});
  QFuture<std::optional<QString>> finished = session->finishTranscription();
  // This sample comes after the finish took its audio, so it must be missing from the buffer
  // checked below.
  session->appendAudioChunk({3});
  // Neither reply has been given yet, so this state shows both passes pending at the same time:
  // the full-buffer call does not wait for the recognizer to finish, nor the other way round.
  ASSERT_TRUE(
      spinUntil([&] { return fullBuffer.callCount() == 1 && engine.lastSliding->finishReplies.waiting() == 1; }));
  EXPECT_EQ(fullBuffer.samples(0), (std::vector<float>{1, 2}));
  fullBuffer.answer(0, QStringLiteral("Full text."));
  EXPECT_TRUE(engine.lastSliding->finishReplies.answer(Result<QString>(QStringLiteral("streamed"))));
  EXPECT_EQ(awaitFuture(finished), QStringLiteral("Full text."));
  // The samples went to the full-buffer pass alone; the recognizer was started and finished
  // without audio.
  EXPECT_TRUE(engine.lastSliding->streamedChunks().empty());
}

TEST_F(SlidingWindowSessionTest, CancelBeforeAudioWaitsForTheStartThenCancelsAndReleasesOnce) {
  engine.configureSliding = [](FakeSlidingWindowRecognizer& recognizer) { recognizer.startReplies.hold(true); };
  auto session = makeSession();
  session->cancel();
  session->cancel();
  // The start reply is still held here, so a finish after a cancel resolves to nothing without
  // waiting for the recognizer.
  EXPECT_EQ(awaitFuture(session->finishTranscription()), std::nullopt);
  session->appendAudioChunk({1});
  // The cancel can reach the recognizer only once it has started, so cleanup is awaited after this
  // answer. Two cancel calls still lead to one cancel and one cleanup.
  engine.lastSliding->startReplies.answer(Result<void>());
  ASSERT_TRUE(spinUntil([&] { return events("sliding.cleanup") == 1; }));
  EXPECT_EQ(events("sliding.cancel"), 1);
  EXPECT_EQ(events("sliding.stream"), 0);
  EXPECT_EQ(fullBuffer.callCount(), 0);
}

TEST_F(SlidingWindowSessionTest, CancelDuringAFinishReleasesTheRecognizerOnce) {
  engine.configureSliding = [](FakeSlidingWindowRecognizer& recognizer) { recognizer.finishReplies.hold(true); };
  fullBuffer.setAutomatic([](const std::vector<float>&) { return QStringLiteral("text"); });
  auto session = makeSession();
  session->appendAudioChunk({1});
  QFuture<std::optional<QString>> finished = session->finishTranscription();
  // Waiting for the pending finish makes sure the cancel lands in the middle of it and not before.
  ASSERT_TRUE(spinUntil([&] { return engine.lastSliding->finishReplies.waiting() == 1; }));
  session->cancel();
  // Cleanup comes while the finish reply is still outstanding, so a cancel does not depend on the
  // decoder answering.
  ASSERT_TRUE(spinUntil([&] { return events("sliding.cleanup") == 1; }));
  EXPECT_TRUE(engine.lastSliding->finishReplies.answer(Result<QString>(QStringLiteral("late"))));
  // The value is not checked; awaiting it lets the finish path run to its end, where a second
  // cleanup would show up in the counts below.
  awaitFuture(finished);
  EXPECT_EQ(events("sliding.cleanup"), 1);
  EXPECT_EQ(events("sliding.cancel"), 1);
}

TEST_F(SlidingWindowSessionTest, ARecognizerThatFailsToStartStillLeavesTheFullBufferText) {
  engine.configureSliding = [](FakeSlidingWindowRecognizer& recognizer) {
    recognizer.startReplies.script(DomainError(QStringLiteral("Engine"), 7, QStringLiteral("engine host died")));
  };
  fullBuffer.setAutomatic([](const std::vector<float>&) { return QStringLiteral("Still here."); });
  auto session = makeSession();
  session->appendAudioChunk({1, 2, 3});
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("Still here."));
  EXPECT_EQ(fullBuffer.samples(0), (std::vector<float>{1, 2, 3}));
  // The recognizer never started, so there is nothing to release. The failed finish in the next
  // test differs: that one did start and is cleaned up once.
  EXPECT_EQ(events("sliding.cleanup"), 0);
  EXPECT_EQ(logLines, QStringList{QStringLiteral("Streaming recognizer failed to start: engine host died")});
  // The start error is kept on the session with its code, besides being logged, so a caller can
  // tell it from a recording without speech.
  ASSERT_TRUE(session->engineFailure().has_value());
  EXPECT_EQ(session->engineFailure()->code, 7);
}

TEST_F(SlidingWindowSessionTest, AFailedStreamFinishIsLoggedAndTheFullBufferTextStands) {
  engine.configureSliding = [](FakeSlidingWindowRecognizer& recognizer) {
    recognizer.finishReplies.script(DomainError(QStringLiteral("Engine"), 3, QStringLiteral("decoder crashed")));
  };
  fullBuffer.setAutomatic([](const std::vector<float>&) { return QStringLiteral("Words."); });
  auto session = makeSession();
  session->appendAudioChunk({1});
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("Words."));
  EXPECT_EQ(logLines, QStringList{QStringLiteral("Streaming recognizer failed to finish: decoder crashed")});
  EXPECT_EQ(events("sliding.cleanup"), 1);
}
