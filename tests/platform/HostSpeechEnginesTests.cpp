/*
 * Tests the layer that wraps the host's speech engines: recogniser creation, error conversion, the
 * slot that holds a loaded engine, and transcription in windows. A slot is given a load function,
 * hands out the handle it got from it, and loads again once the host has died. Each test has a
 * client of its own, whose answers arrive while the test's thread runs its event loop. Some calls
 * and releases are made from other threads, which the layer must allow.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <thread>

#include "EngineHostTestSupport.h"
#include "platform/linux/HostEngineCalls.h"
#include "platform/linux/HostEngineSlot.h"
#include "platform/linux/HostSpeechToolkitEngine.h"
#include "platform/linux/HostTranscription.h"
#include "platform/linux/HostWhisperEngine.h"
#include "support/Await.h"
#include "support/OnnxShell.h"

namespace wendril {
namespace {

using test::waitFor;

// Calls `make` on a thread of its own, as the speech engines' callers do.
template <typename T>
QFuture<T> fromOtherThread(std::function<QFuture<T>()> make) {
  // The join keeps the captured references valid for the thread's whole life and makes sure the
  // future is assigned before it is returned. Its result may still be pending; the caller waits
  // for it on the test's thread.
  QFuture<T> future;
  std::thread([&] { future = make(); }).join();
  return future;
}

class HostSpeechEnginesTests : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath("tokens.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a 0\nb 1\n");
    tokens = file.fileName();
  }

  // Drops the fixture's reference, then delivers deferred deletes at once: an object handed to
  // deleteLater is destroyed only when that event is processed, and here that comes before the
  // folder is removed.
  void TearDown() override {
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QTemporaryDir folder;
  QString tokens;
  std::shared_ptr<EngineHostClient> host = EngineHostClient::createShared(QStringLiteral("speech"));
};

TEST_F(HostSpeechEnginesTests, LoadFailuresComeBackAsErrorsNamingTheFile) {
  HostWhisperEngine whisper(host);
  HostSpeechToolkitEngine toolkit(host);
  const QString missing = folder.filePath("tiny.en-decoder.int8.onnx");
  const auto shell = [&](const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QString whisperEncoder = shell("whisper-encoder.onnx", test::whisperEncoderShell());

  auto created = waitFor(fromOtherThread<Result<std::shared_ptr<WhisperRecognizer>>>([&] {
    return whisper.createRecognizer({"openai_whisper-tiny.en", whisperEncoder, missing, tokens});
  }));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().domain, engineHostErrorDomain);
  // The converted code is the enumerator plus one: an enumerator of value 3 would arrive as 4.
  EXPECT_EQ(created.error().code, int(EngineErrorCode::modelFileMissing) + 1);
  EXPECT_TRUE(created.error().message.contains(missing)) << created.error().message.toStdString();

  // The joiner file is never written, so the load below fails, and a failed load must not have
  // reported any progress.
  int progressReports = 0;
  auto parakeet = waitFor(fromOtherThread<Result<std::shared_ptr<ParakeetModels>>>([&] {
    return toolkit.loadParakeetModels(
        {shell("encoder.onnx", test::parakeetEncoderShell()), shell("decoder.onnx", test::parakeetDecoderShell()),
         folder.filePath("joiner.int8.onnx"), tokens},
        [&](double) { ++progressReports; });
  }));
  ASSERT_FALSE(parakeet.ok());
  EXPECT_EQ(progressReports, 0);

  // All three model files are there; only the tokenizer folder is absent.
  auto qwen = waitFor(fromOtherThread<Result<std::shared_ptr<Qwen3AsrRecognizer>>>([&] {
    return toolkit.loadQwen3Asr(
        {shell("front.onnx", test::qwen3AsrFrontEndShell()), shell("qwen-encoder.onnx", test::qwen3AsrEncoderShell()),
         shell("qwen-decoder.onnx", test::qwen3AsrDecoderShell()), folder.filePath("tokenizer")});
  }));
  ASSERT_FALSE(qwen.ok());
  EXPECT_EQ(qwen.error().code, int(EngineErrorCode::modelFileMissing) + 1);
}

TEST_F(HostSpeechEnginesTests, ModelsFromAnotherEngineAreRefused) {
  // It has the right base class but was not made by this toolkit, so the compiler lets it through
  // and only a check at run time can refuse it.
  class ForeignModels final : public ParakeetModels {};
  HostSpeechToolkitEngine toolkit(host);
  auto made = waitFor(toolkit.createParakeetRecognizer(std::make_shared<ForeignModels>()));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().code, int(EngineErrorCode::badRequest) + 1);
}

TEST_F(HostSpeechEnginesTests, ErrorsKeepTheirCause) {
  const struct {
    EngineErrorCode code;
    bool timedOut;
    bool cancelled;
  } cases[] = {
      {EngineErrorCode::timedOut, true, false},
      {EngineErrorCode::cancelled, false, true},
      {EngineErrorCode::hostDied, false, false},
  };
  for (const auto& c : cases) {
    const DomainError error = engineDomainError({c.code, "message"});
    EXPECT_EQ(error.message, "message");
    // A timeout or a cancel must stay recognisable behind the engine's own code, as an underlying
    // network error. A host that died must look like neither; the null check allows it to have no
    // underlying error at all.
    EXPECT_EQ(error.underlying && error.underlying->isNetwork(DomainError::timedOutCode), c.timedOut);
    EXPECT_EQ(error.underlying && error.underlying->isNetwork(DomainError::cancelledCode), c.cancelled);
  }
}

// The slot's engine here is a voice-activity detector: the one speech engine a test can load.
std::shared_ptr<HostEngineSlot> vadSlot(const std::shared_ptr<EngineHostClient>& host) {
  // The slot gets a way to load instead of a ready handle, since a handle is of no use once its
  // host has gone.
  return std::make_shared<HostEngineSlot>(
      host, [](EngineHostClient& client) { return client.loadVad({test::sileroModelPath()}); });
}

// Turns the slot's callback into a result the test can wait for. The promise is shared so that the
// callback has its own hold on it, and this works whether the callback runs at once or later from
// the event loop.
EngineResult<EngineHandle> handleOf(HostEngineSlot& slot) {
  auto promise = std::make_shared<QPromise<EngineResult<EngineHandle>>>();
  promise->start();
  slot.withHandle([promise](EngineResult<EngineHandle> handle) {
    promise->addResult(handle);
    promise->finish();
  });
  return waitFor(promise->future());
}

TEST_F(HostSpeechEnginesTests, SlotLoadsOnceAndAgainAfterTheHostDied) {
  auto slot = vadSlot(host);
  const auto first = handleOf(*slot);
  ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
  EXPECT_EQ(handleOf(*slot).value(), first.value());  // held: no second load

  const qint64 pid = host->hostProcessId();
  // The spy is in place before the kill, so the signal cannot be missed. Waiting for it means the
  // client knows of the death before the slot is asked again.
  QSignalSpy stopped(host.get(), &EngineHostClient::hostStopped);
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  ASSERT_TRUE(stopped.wait(60000));
  const auto second = handleOf(*slot);
  ASSERT_TRUE(second.ok()) << second.error().message.toStdString();
  // A different handle shows that the slot loaded again and did not hand out the one it held.
  EXPECT_NE(second.value(), first.value());
  EXPECT_NE(host->hostProcessId(), pid);
  EXPECT_TRUE(waitFor(host->detectSpeech(second.value(), QList<float>(16000, 0.0f))).ok());
}

TEST_F(HostSpeechEnginesTests, HostKilledMidCallFailsThatCallAndTheNextRunsOnANewHost) {
  auto slot = vadSlot(host);
  const auto first = handleOf(*slot);
  ASSERT_TRUE(first.ok()) << first.error().message.toStdString();
  const qint64 pid = host->hostProcessId();
  // Ten minutes of noise keep the detector busy well past the kill.
  QList<float> noise(600 * 16000);
  // Values run from -1 to 1: the remainder is 0 to 2000, less 1000, divided by 1000. i = 0 gives
  // -1.0; i = 1 gives 7919 % 2001 = 1916, so 0.916.
  for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = float((i * 7919) % 2001 - 1000) / 1000.0f;
  auto busy = host->detectSpeech(first.value(), noise);
  ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
  const auto died = waitFor(busy);
  ASSERT_FALSE(died.ok());
  EXPECT_EQ(died.error().code, EngineErrorCode::hostDied);
  EXPECT_EQ(engineDomainError(died.error()).code, int(EngineErrorCode::hostDied) + 1);

  // There is no wait for hostStopped this time: the failed answer alone must be enough for the
  // slot to load on a new host.
  const auto second = handleOf(*slot);
  ASSERT_TRUE(second.ok()) << second.error().message.toStdString();
  EXPECT_NE(host->hostProcessId(), pid);
  EXPECT_TRUE(waitFor(host->detectSpeech(second.value(), QList<float>(16000, 0.0f))).ok());
}

TEST_F(HostSpeechEnginesTests, LastReleaseUnloadsTheEngine) {
  auto slot = vadSlot(host);
  const auto loaded = handleOf(*slot);
  ASSERT_TRUE(loaded.ok());
  // The slot's only reference moves into the thread and is dropped there, so the release does not
  // happen on the client's thread.
  std::thread([released = std::move(slot)]() mutable { released.reset(); }).join();
  QCoreApplication::sendPostedEvents();  // the unload it queued for the client's thread
  EXPECT_EQ(waitFor(host->detectSpeech(loaded.value(), QList<float>(16000, 0.0f))).error().code,
            EngineErrorCode::unknownHandle);
}

TEST_F(HostSpeechEnginesTests, WindowedTranscriptionAnswersOnceWithTheFirstFailure) {
  auto slot = vadSlot(host);  // not a recogniser: every window is refused by the host
  // A list and not a single value, so that a second answer would be seen.
  QList<Result<QStringList>> answers;
  auto collect = [&](Result<QStringList> result) { answers.append(std::move(result)); };

  // Without samples the answer is an empty list, and it must come before the function returns, as
  // no event loop runs before the check.
  transcribeInWindows(slot, {}, 28, {}, collect);
  ASSERT_EQ(answers.size(), 1);
  ASSERT_TRUE(answers[0].ok());
  EXPECT_TRUE(answers[0].value().isEmpty());

  answers.clear();
  // 70 seconds do not fit in two windows of 28, so more than one window is refused, yet only one
  // answer may come.
  transcribeInWindows(slot, std::vector<float>(70 * 16000, 0.1f), 28, {}, collect);
  ASSERT_TRUE(test::spinUntil([&] { return !answers.isEmpty(); }, 60000));
  ASSERT_TRUE(waitFor(host->echo({1.0f})).ok());  // every window's answer is in by now
  ASSERT_EQ(answers.size(), 1);
  ASSERT_FALSE(answers[0].ok());
  // The host's refusal of a voice-activity handle, plus one as in the other converted errors.
  EXPECT_EQ(answers[0].error().code, int(EngineErrorCode::unknownHandle) + 1);
}

}  // namespace
}  // namespace wendril
