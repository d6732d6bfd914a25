/*
 * Runs speech calls against a real engine host process: voice-activity detection end to end, then
 * loads and calls that must be refused. Each test owns a temporary folder and a client; a load
 * returns a handle, later calls pass that handle back, and waitFor runs the event loop until a
 * future has its result. The tests that feed bad files compare the host's process id before and
 * after, so a crash hidden by a restart would show. Every test is skipped where the host's
 * packages are not installed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "EngineHostTestSupport.h"
#include "platform/linux/EngineHostClient.h"
#include "support/OnnxShell.h"
#include "support/TinyGguf.h"

namespace wendril {
namespace {

using test::waitFor;

constexpr int kRate = 16000;

// The folder is declared before the client, so the client is destroyed first and the model files
// outlast it.
class EngineHostSpeechTests : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    ASSERT_TRUE(folder.isValid());
  }

  // Returns the path, or an empty string if the file cannot be opened. The QFile closes on return,
  // so the bytes are flushed before a caller passes the path to the host process.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(bytes);
    return file.fileName();
  }

  // 16 kHz mono samples of `text` spoken by espeak-ng, or nothing when the tools are missing.
  QList<float> speak(const QString& text) {
    // Both names are reused by each call, so a second call overwrites the first one's files; the
    // first samples have been read into memory by then.
    const QString wav = folder.filePath("speech.wav");
    const QString raw = folder.filePath("speech.f32");
    // sox runs only if espeak-ng succeeded. Its output is headerless 32-bit floats, so the file's
    // bytes go to samplesFromPayload as they are. The 16000 must stay equal to kRate, which the
    // tests use to turn sample counts into seconds.
    if (QProcess::execute("espeak-ng", {"-w", wav, text}) != 0 ||
        QProcess::execute("sox",
                          {wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", raw}) != 0) {
      return {};
    }
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return EngineHostFrameCodec::samplesFromPayload(file.readAll());
  }

  QTemporaryDir folder;
  EngineHostClient client{QStringLiteral("speech")};
};

TEST_F(EngineHostSpeechTests, SileroFindsTwoUtterancesSeparatedBySilence) {
  if (QStandardPaths::findExecutable("espeak-ng").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty()) {
    GTEST_SKIP() << "espeak-ng and sox are needed to make speech";
  }
  const QList<float> first = speak("Please send the quarterly report to the whole team.");
  const QList<float> second = speak("Then book a room for the review on Friday.");
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(second.isEmpty());
  // Half a second of silence, the first utterance, two seconds of silence, the second utterance,
  // half a second again. With a first utterance of 48000 samples (3 s), speech is expected from
  // 0.5 to 3.5 s and again from 5.5 s.
  QList<float> samples =
      QList<float>(kRate / 2, 0.0f) + first + QList<float>(2 * kRate, 0.0f) + second + QList<float>(kRate / 2, 0.0f);

  auto vad = waitFor(client.loadVad({test::sileroModelPath()}));
  ASSERT_TRUE(vad.ok()) << vad.error().message.toStdString();
  auto segments = waitFor(client.detectSpeech(vad.value(), samples));
  ASSERT_TRUE(segments.ok()) << segments.error().message.toStdString();

  ASSERT_EQ(segments.value().size(), 2);
  const double firstEnd = 0.5 + double(first.size()) / kRate;
  const double secondStart = firstEnd + 2.0;
  // Segment times are in seconds. The detector need not hit the boundaries exactly: starts may be
  // off by 0.3 s and ends by 0.6 s, both well below the two-second gap.
  EXPECT_NEAR(segments.value()[0].start, 0.5, 0.3);
  EXPECT_NEAR(segments.value()[0].end, firstEnd, 0.6);
  EXPECT_NEAR(segments.value()[1].start, secondStart, 0.3);
  EXPECT_NEAR(segments.value()[1].end, secondStart + double(second.size()) / kRate, 0.6);

  // Silence alone has no speech, and the detector starts afresh on every call.
  auto silence = waitFor(client.detectSpeech(vad.value(), QList<float>(kRate, 0.0f)));
  ASSERT_TRUE(silence.ok());
  EXPECT_TRUE(silence.value().isEmpty());
}

TEST_F(EngineHostSpeechTests, BadModelFilesAreErrorsBeforeAnyEngineSeesThem) {
  QFile silero(test::sileroModelPath());
  ASSERT_TRUE(silero.open(QIODevice::ReadOnly));
  const QByteArray onnx = silero.readAll();
  // Half of a real ONNX file: it begins like a model but ends early.
  const QString truncated = writeFile("truncated.onnx", onnx.left(onnx.size() / 2));
  const QString html = writeFile("page.onnx", "<!DOCTYPE html><html><body>Not found</body></html>\n");
  // A GGUF file under an .onnx name, so the name alone must not make it pass.
  const QString gguf = writeFile("model.onnx", test::tinyGgufBytes());
  const QString tokens = writeFile("tokens.txt", "a 0\nb 1\n");
  const QString missing = folder.filePath("absent.onnx");
  // Sound models of the right kind beside them, so each case fails on its one bad file.
  const QString whisperEncoder = writeFile("whisper-encoder.onnx", test::whisperEncoderShell());
  const QString whisperDecoder = writeFile("whisper-decoder.onnx", test::whisperDecoderShell());
  const QString parakeetEncoder = writeFile("parakeet-encoder.onnx", test::parakeetEncoderShell());
  const QString parakeetDecoder = writeFile("parakeet-decoder.onnx", test::parakeetDecoderShell());
  const QString embedding = writeFile("embedding.onnx", test::speakerEmbeddingShell());

  // Each load is a function, so it starts only when the loop reaches it, and one load has finished
  // before the next begins. The client's loads differ in what they return; here they are all
  // brought to a handle or an error, so that one loop can check them.
  const struct {
    const char* name;
    std::function<QFuture<EngineResult<EngineHandle>>()> load;
    EngineErrorCode code;
  } cases[] = {
      {"vad, missing", [&] { return client.loadVad({missing}); }, EngineErrorCode::modelFileMissing},
      {"vad, truncated", [&] { return client.loadVad({truncated}); }, EngineErrorCode::modelFileInvalid},
      {"vad, html page", [&] { return client.loadVad({html}); }, EngineErrorCode::modelFileInvalid},
      {"vad, gguf", [&] { return client.loadVad({gguf}); }, EngineErrorCode::modelFileInvalid},
      {"whisper, missing decoder",
       [&] { return client.loadRecognizer(RecognizerConfig::whisper(whisperEncoder, missing, tokens)); },
       EngineErrorCode::modelFileMissing},
      {"whisper, a voice-activity model as the encoder",
       [&] {
         // A whole, loadable model in the encoder's place: it must be refused for its kind, not
         // for damage.
         return client.loadRecognizer(RecognizerConfig::whisper(test::sileroModelPath(), whisperDecoder, tokens));
       },
       EngineErrorCode::modelFileInvalid},
      {"parakeet, truncated joiner",
       [&] {
         return client.loadRecognizer(
             RecognizerConfig::transducer(parakeetEncoder, parakeetDecoder, truncated, tokens));
       },
       EngineErrorCode::modelFileInvalid},
      {"whisper, empty tokens",
       [&] {
         // The file exists but has no bytes, so the expected code is invalid, not missing.
         return client.loadRecognizer(
             RecognizerConfig::whisper(whisperEncoder, whisperDecoder, writeFile("empty.txt", {})));
       },
       EngineErrorCode::modelFileInvalid},
      {"qwen3-asr, no tokenizer folder",
       [&] {
         // The three shells are written when the case runs. The tokenizer folder is never created,
         // which makes this a missing file rather than an invalid one.
         return client.loadRecognizer(RecognizerConfig::qwen3(writeFile("front.onnx", test::qwen3AsrFrontEndShell()),
                                                              writeFile("encoder.onnx", test::qwen3AsrEncoderShell()),
                                                              writeFile("decoder.onnx", test::qwen3AsrDecoderShell()),
                                                              folder.filePath("tokenizer")));
       },
       EngineErrorCode::modelFileMissing},
      {"diariser, html segmentation",
       [&] {
         DiarizerConfig config;
         config.segmentationModel = html;
         config.embeddingModel = embedding;
         // loadDiarizer answers with an info struct. The continuation keeps only its handle, or
         // passes the error on, to fit the table's type.
         return client.loadDiarizer(config).then([](EngineResult<DiarizerInfo> r) {
           return r.ok() ? EngineResult<EngineHandle>(r.value().handle) : EngineResult<EngineHandle>(r.error());
         });
       },
       EngineErrorCode::modelFileInvalid},
      {"embeddings, truncated",
       [&] {
         return client.loadEmbeddingExtractor(truncated).then([](EngineResult<EmbeddingExtractorInfo> r) {
           return r.ok() ? EngineResult<EngineHandle>(r.value().handle) : EngineResult<EngineHandle>(r.error());
         });
       },
       EngineErrorCode::modelFileInvalid},
  };
  // A first round trip gets the host running, so the id read next belongs to the process that
  // receives the bad loads.
  ASSERT_TRUE(waitFor(client.echo({})).ok());
  const qint64 pid = client.hostProcessId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = waitFor(c.load());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, c.code) << result.error().message.toStdString();
  }
  // An unchanged id means that no bad file cost the host its process; the load after it shows that
  // the host still takes a good model.
  EXPECT_EQ(client.hostProcessId(), pid);
  EXPECT_TRUE(waitFor(client.loadVad({test::sileroModelPath()})).ok());
}

TEST_F(EngineHostSpeechTests, ModelsThatWouldBringTheToolkitDownCostOnlyTheirOwnLoad) {
  auto vad = waitFor(client.loadVad({test::sileroModelPath()}));
  ASSERT_TRUE(vad.ok());
  // Read after a successful load, so this is the process that holds the vad handle.
  const qint64 pid = client.hostProcessId();
  QFile silero(test::sileroModelPath());
  ASSERT_TRUE(silero.open(QIODevice::ReadOnly));
  const QString broken = writeFile("broken.onnx", test::withBrokenFirstNode(silero.readAll()));

  // A sound model of another kind: the toolkit would crash on it. A model whose graph does not
  // parse: the toolkit would abort. The first is refused by its kind, the second by a trial load
  // of the new file in a process of its own.
  auto wrongKind = waitFor(client.loadEmbeddingExtractor(test::sileroModelPath()));
  ASSERT_FALSE(wrongKind.ok());
  EXPECT_EQ(wrongKind.error().code, EngineErrorCode::modelFileInvalid);
  // The refusal names the offending path, so a caller can tell which file is at fault.
  EXPECT_EQ(wrongKind.error().file, test::sileroModelPath());
  auto damaged = waitFor(client.loadVad({broken}));
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().code, EngineErrorCode::modelFileInvalid);
  // The broken file may be named as the single culprit or in the list of files; either will do.
  EXPECT_TRUE(damaged.error().file == broken || damaged.error().files.contains(broken))
      << damaged.error().message.toStdString();

  // The host and what it had loaded are still there.
  EXPECT_EQ(client.hostProcessId(), pid);
  // The handle is from before both failures, so it works only if the same host still holds its
  // engine.
  EXPECT_TRUE(waitFor(client.detectSpeech(vad.value(), QList<float>(kRate, 0.0f))).ok());
}

TEST_F(EngineHostSpeechTests, CallsWithoutSamplesOrWithForeignHandlesAreRefused) {
  auto vad = waitFor(client.loadVad({test::sileroModelPath()}));
  ASSERT_TRUE(vad.ok());
  // The handle is good here, so the empty sample list is the only reason for the refusal.
  EXPECT_EQ(waitFor(client.detectSpeech(vad.value(), {})).error().code, EngineErrorCode::badRequest);
  // A voice-activity handle is not a recogniser.
  EXPECT_EQ(waitFor(client.transcribe(vad.value(), QList<float>(kRate, 0.0f))).error().code,
            EngineErrorCode::unknownHandle);
  // After the unload the old handle gets the same code as a handle of the wrong kind.
  ASSERT_TRUE(waitFor(client.unload(vad.value())).ok());
  EXPECT_EQ(waitFor(client.detectSpeech(vad.value(), QList<float>(kRate, 0.0f))).error().code,
            EngineErrorCode::unknownHandle);
}

}  // namespace
}  // namespace wendril
