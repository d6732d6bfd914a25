/*
 * Checks how a recording is cut into overlapping chunks, transcribed piece by piece and merged
 * back into one text. Audio is appended in small blocks; each full chunk goes to the fake
 * transcriber, whose answers the tests give by hand, in whatever order suits the case, or by a
 * function. Finishing sends the rest of the audio and yields one future, which ends only when the
 * calls under way have been answered. Appending after a finish or a cancel has no effect, so a
 * session serves a single recording.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "speech/ChunkedRecordingTranscriptionSession.h"
#include "support/Await.h"
#include "support/FakeBatchTranscription.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Taken from the session's own defaults, so the expected cuts follow if those change. The tests
// rely on a shift of half a chunk.
constexpr qint64 chunkSize = ChunkedRecordingTranscriptionSession::defaultChunkSizeSamples;
constexpr qint64 shift = ChunkedRecordingTranscriptionSession::defaultShiftSamples;

// Samples numbered from `first`, so a chunk shows where it was cut.
std::vector<float> ramp(qint64 first, qint64 count) {
  // A float holds whole numbers exactly only up to 2^24 = 16,777,216. A longer recording would
  // repeat values, and a cut in the wrong place could go unnoticed.
  std::vector<float> samples(static_cast<size_t>(count));
  std::iota(samples.begin(), samples.end(), static_cast<float>(first));
  return samples;
}

// Feeds `total` samples in blocks of 320 (20 ms), as the recorder does.
void record(ChunkedRecordingTranscriptionSession& session, qint64 total) {
  // The last block carries what is left: a total of 700 gives 320, 320 and 60. Totals such as
  // chunkSize - 1 are therefore fed to the exact sample.
  for (qint64 at = 0; at < total; at += 320) session.appendAudioChunk(ramp(at, std::min<qint64>(320, total - at)));
}

struct ChunkedSessionTest : ::testing::Test {
  FakeBatchTranscription transcriber;
  // Declared after the transcriber because its closure is needed here; members are built in this
  // order and destroyed in reverse, so the session goes first.
  std::shared_ptr<ChunkedRecordingTranscriptionSession> session =
      ChunkedRecordingTranscriptionSession::make(chunkSize, shift, transcriber.closure());

  bool waitForCalls(int count) {
    // Calls arrive some time after the append, hence the wait. More calls than asked for pass too,
    // so a test that needs an exact number also compares callCount().
    return spinUntil([&] { return transcriber.callCount() >= count; });
  }
};

}  // namespace

TEST(ChunkedMergeOverlap, DropsTheLongestRepeatedRunOfAtMostEightWords) {
  struct Case {
    const char* tail;
    const char* text;
    const char* expected;
  };
  // A full stop is part of its word, so "today." does not match "today". Of the ten repeated words
  // only runs of eight or fewer are tried, and the tail's last eight start at "three", so nothing
  // is dropped. Without a match the text keeps its own spacing; after one, the remaining words are
  // joined by single spaces.
  const Case cases[] = {
      // Lengths 6 and 5 fail, four words match without regard to case.
      {"and then we went to the", "We went to the store today.", "store today."},
      {"walked over to the", "to the", ""},
      {"we did it today.", "today we rested", "today we rested"},
      {"one two three four five six seven eight nine ten", "one two three four five six seven eight nine ten eleven",
       "one two three four five six seven eight nine ten eleven"},
      {"x one two three four five six seven eight", "one two three four five six seven eight nine", "nine"},
      {"", "  spaced   text ", "  spaced   text "},
      {"the end", "no  overlap\there", "no  overlap\there"},
      {"to the", "THE  big  house", "big house"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkedRecordingTranscriptionSession::mergeOverlap(c.tail, c.text), QString::fromUtf8(c.expected))
        << c.tail << " | " << c.text;
  }
}

// One sample short of a chunk, so nothing is cut while recording and the finish sends it all. The
// text comes back trimmed.
TEST_F(ChunkedSessionTest, ShortRecordingIsTranscribedAsOneRemainderAtTheFinish) {
  transcriber.setAutomatic([](const std::vector<float>&) { return QStringLiteral(" hello there \n"); });
  record(*session, chunkSize - 1);
  EXPECT_EQ(transcriber.callCount(), 0);
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("hello there"));
  ASSERT_EQ(transcriber.callCount(), 1);
  EXPECT_EQ(transcriber.samples(0), ramp(0, chunkSize - 1));
}

TEST_F(ChunkedSessionTest, ExactChunkCutsOnceAndTheRemainderRepeatsItsSecondHalf) {
  record(*session, chunkSize);
  ASSERT_TRUE(waitForCalls(1));
  EXPECT_EQ(transcriber.samples(0), ramp(0, chunkSize));

  QFuture<std::optional<QString>> finished = session->finishTranscription();
  ASSERT_TRUE(waitForCalls(2));
  EXPECT_EQ(transcriber.samples(1), ramp(shift, chunkSize - shift));
  // Answered in reverse order on purpose. The merge still starts with chunk 0, whose tail "went to
  // the" is dropped from the start of this text, leaving "store today."
  transcriber.answer(1, QStringLiteral("went to the store today."));
  transcriber.answer(0, QStringLiteral("and then we went to the"));
  EXPECT_EQ(awaitFuture(finished), QStringLiteral("and then we went to the store today."));
}

TEST_F(ChunkedSessionTest, ChunksOverlapByHalfAndAreMergedInRecordingOrderWhateverOrderTheyAnswer) {
  record(*session, chunkSize + 2 * shift);  // three chunks while recording, no remainder beyond the overlap
  ASSERT_TRUE(waitForCalls(3));
  for (int chunk = 0; chunk < 3; ++chunk) EXPECT_EQ(transcriber.samples(chunk), ramp(chunk * shift, chunkSize));

  QFuture<std::optional<QString>> finished = session->finishTranscription();
  // The fourth call is made by the finish and holds only the overlap left after the third chunk.
  // In order, the merge adds "to the", then "store today.", then nothing, since "today." is
  // already there.
  ASSERT_TRUE(waitForCalls(4));
  transcriber.answer(2, QStringLiteral("the store today."));
  transcriber.answer(3, QStringLiteral("today."));
  transcriber.answer(1, QStringLiteral("We went to the"));
  EXPECT_FALSE(finished.isFinished());
  transcriber.answer(0, QStringLiteral("and then we went"));
  EXPECT_EQ(awaitFuture(finished), QStringLiteral("and then we went to the store today."));
}

TEST_F(ChunkedSessionTest, EmptyChunkTextsAddNothingAndAllEmptyGivesNothing) {
  transcriber.setAutomatic([](const std::vector<float>& samples) -> std::optional<QString> {
    // Only the first chunk starts with sample 0, so it gives no value at all and the later ones
    // give blanks. Both must count as no text.
    if (samples.front() == 0) return std::nullopt;
    return QStringLiteral("   ");
  });
  record(*session, chunkSize + shift);
  EXPECT_EQ(awaitFuture(session->finishTranscription()), std::nullopt);
}

TEST_F(ChunkedSessionTest, FinishWaitsForChunksInFlightAndASecondFinishGivesTheSameText) {
  record(*session, chunkSize);
  ASSERT_TRUE(waitForCalls(1));
  QFuture<std::optional<QString>> first = session->finishTranscription();
  ASSERT_TRUE(waitForCalls(2));
  transcriber.answer(0, QStringLiteral("hello"));
  // Gives a future that ends too early the chance to show it before the check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(first.isFinished());
  transcriber.answer(1, QStringLiteral("world"));
  EXPECT_EQ(awaitFuture(first), QStringLiteral("hello world"));

  session->appendAudioChunk(ramp(0, chunkSize));  // after the finish began: ignored
  session->appendAudioChunk({});
  // The stored text is given again without another transcription, as the call count below
  // confirms.
  EXPECT_EQ(awaitFuture(session->finishTranscription()), QStringLiteral("hello world"));
  EXPECT_EQ(transcriber.callCount(), 2);
}

TEST_F(ChunkedSessionTest, CancelDropsLateResultsAndLaterAudio) {
  record(*session, chunkSize);
  ASSERT_TRUE(waitForCalls(1));
  session->cancel();
  session->appendAudioChunk(ramp(0, chunkSize));
  QFuture<std::optional<QString>> finished = session->finishTranscription();
  EXPECT_FALSE(finished.isFinished());  // waits for the transcription still under way
  transcriber.answer(0, QStringLiteral("too late"));
  EXPECT_EQ(awaitFuture(finished), std::nullopt);
  // Half a chunk was still unsent, yet a finish after a cancel sends no remainder.
  EXPECT_EQ(transcriber.callCount(), 1);
}

TEST_F(ChunkedSessionTest, CancelDuringAFinishMakesItGiveNothing) {
  record(*session, chunkSize);
  ASSERT_TRUE(waitForCalls(1));
  QFuture<std::optional<QString>> finished = session->finishTranscription();
  ASSERT_TRUE(waitForCalls(2));
  transcriber.answer(0, QStringLiteral("hello"));
  // One text has already arrived here, but a cancel discards it too rather than giving a partial
  // result.
  session->cancel();
  transcriber.answer(1, QStringLiteral("world"));
  EXPECT_EQ(awaitFuture(finished), std::nullopt);
}

TEST_F(ChunkedSessionTest, AppendsOnTheAudioThreadNeverCallTheTranscriber) {
  std::thread::id caller;
  std::atomic<bool> called = false;
  transcriber.setAutomatic([&](const std::vector<float>&) {
    caller = std::this_thread::get_id();
    // Set after `caller`: the test reads that plain variable only once it has seen this flag,
    // which makes the read well ordered.
    called = true;
    return QStringLiteral("word");
  });
  std::thread audio([&] { record(*session, chunkSize); });
  // Must be read before the join; a joined thread object gives only the id of no thread, and the
  // comparison would pass for nothing.
  const std::thread::id audioThread = audio.get_id();
  audio.join();
  ASSERT_TRUE(spinUntil([&] { return called.load(); }));
  EXPECT_NE(caller, audioThread);
}
