/*
 * Checks how SpeechTranscriber queues requests in front of one ModelManager. Each test starts with
 * a loaded fake model whose recognizer either holds a request until the test answers it or uses
 * replies scripted beforehand. Holding a reply freezes the queue at a known point, so order, early
 * returns and shutdown can be checked without relying on timing.
 */
#include <gtest/gtest.h>

#include <thread>

#include "SpeechTestFixture.h"
#include "speech/SpeechTranscriber.h"

using namespace wendril;
using namespace wendril::test;

namespace {

class SpeechTranscriberTest : public SpeechTest {
 protected:
  void SetUp() override {
    placeFiles(row(tinyEn));
    manager = makeManager();
    load(*manager, tinyEn);
    ASSERT_EQ(manager->state(), ModelManagerState::ready);
    // Taken after the load, because loading is what produces the recognizer. After another load,
    // ask the engine again, as the reload test does.
    recognizer = whisper.lastRecognizer().get();
  }

  std::unique_ptr<ModelManager> manager;
  FakeWhisperRecognizer* recognizer = nullptr;
};

}  // namespace

TEST_F(SpeechTranscriberTest, ServesOneRequestAtATimeInArrivalOrder) {
  SpeechTranscriber transcriber(*manager);
  auto first = transcriber.transcribe({1.0f}, "en");
  // Callers may be on any thread; arrival order is what counts.
  QFuture<std::optional<QString>> second;
  // Joining before the third call fixes the arrival order and makes the write to `second` visible
  // to this thread.
  std::thread([&] { second = transcriber.transcribe({2.0f, 2.0f}); }).join();
  auto third = transcriber.transcribe({3.0f, 3.0f, 3.0f});

  for (const auto& [request, answer] :
       {std::pair{first, QString("one")}, std::pair{second, QString("two")}, std::pair{third, QString("three")}}) {
    ASSERT_TRUE(spinUntil([&] { return recognizer->replies.waiting() == 1; }));
    const qsizetype served = recognizer->samplesSeen().size();
    // Nothing else reaches the model while one request is in progress.
    QCoreApplication::processEvents();
    EXPECT_EQ(recognizer->samplesSeen().size(), served);
    EXPECT_FALSE(request.isFinished());
    recognizer->replies.answer(QStringList{answer});
    EXPECT_EQ(awaitFuture(request), answer);
  }
  const QList<std::vector<float>> seen = recognizer->samplesSeen();
  ASSERT_EQ(seen.size(), 3);
  // The requests carry 1, 2 and 3 samples, so the buffer sizes alone prove the order served.
  for (qsizetype i = 0; i < 3; ++i) EXPECT_EQ(seen[i].size(), size_t(i + 1));
  EXPECT_EQ(recognizer->optionsSeen().first().language, "en");
}

TEST_F(SpeechTranscriberTest, EmptyAudioReturnsAtOnceEvenBehindARunningRequest) {
  SpeechTranscriber transcriber(*manager);
  auto running = transcriber.transcribe({1.0f});
  // Waits until the first request is held by the model, so the empty one really arrives behind a
  // running one.
  ASSERT_TRUE(spinUntil([&] { return recognizer->replies.waiting() == 1; }));

  auto empty = transcriber.transcribe({});
  // No event loop runs between the call and this check, so the future must already be finished
  // when it is returned.
  EXPECT_TRUE(empty.isFinished());
  EXPECT_EQ(empty.result(), std::nullopt);

  recognizer->replies.answer(QStringList{"done"});
  EXPECT_EQ(awaitFuture(running), "done");
  EXPECT_EQ(recognizer->samplesSeen().size(), 1);
}

TEST_F(SpeechTranscriberTest, AFailedOrImpossibleRequestDoesNotBlockTheNext) {
  SpeechTranscriber transcriber(*manager);
  // Replies are used in script order: an error, then a blank-audio marker, then text. The first
  // two both come back as no text, and the third shows the queue moved on.
  recognizer->replies.script(DomainError("Wendril.EngineHost", 1, "The engine stopped"));
  recognizer->replies.script(QStringList{"[BLANK_AUDIO]"});
  recognizer->replies.script(QStringList{"after"});
  EXPECT_EQ(awaitFuture(transcriber.transcribe({1.0f})), std::nullopt);
  EXPECT_EQ(awaitFuture(transcriber.transcribe({1.0f})), std::nullopt);
  EXPECT_EQ(awaitFuture(transcriber.transcribe({1.0f})), "after");

  manager->deleteModel(row(tinyEn));
  EXPECT_EQ(awaitFuture(transcriber.transcribe({1.0f})), std::nullopt);
  load(*manager, tinyEn);
  whisper.lastRecognizer()->replies.script(QStringList{"reloaded"});
  EXPECT_EQ(awaitFuture(transcriber.transcribe({1.0f})), "reloaded");
}

TEST_F(SpeechTranscriberTest, RequestsStillQueuedEndEmptyWhenTheTranscriberGoes) {
  auto transcriber = std::make_unique<SpeechTranscriber>(*manager);
  auto running = transcriber->transcribe({1.0f});
  ASSERT_TRUE(spinUntil([&] { return recognizer->replies.waiting() == 1; }));
  auto queued = transcriber->transcribe({2.0f});
  transcriber.reset();

  // Checked without running the event loop: destroying the transcriber must itself finish the
  // queued future, or its caller would wait forever.
  EXPECT_TRUE(queued.isFinished());
  EXPECT_EQ(queued.result(), std::nullopt);
  recognizer->replies.answer(QStringList{"late"});
  // The request already in the model outlives the transcriber and still delivers its answer.
  EXPECT_EQ(awaitFuture(running), "late");
}
