// Speaker identity over the real speech host, on speech that espeak-ng makes: the Silero detector
// behind the single-speaker rescue, and voice prints of two voices matched by the resolver. The
// voice prints need the speaker-embedding model on disk; without it that test skips.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/EngineHostTestSupport.h"
#include "platform/linux/HostSpeakerIdentityEngine.h"
#include "speech/RecordingSessionFactory.h"
#include "speech/SpeakerIdentityResolver.h"
#include "speech/SpeakerSimilarity.h"
#include "speech/SpeakerTagging.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/FakeModelHubClient.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeStreamingSpeechEngine.h"
#include "support/FakeWhisperEngine.h"

namespace wendril {
namespace {

using test::waitFor;

// Samples per second. The sox call and the tiny model's metadata spell out the same rate as text,
// so the three have to change together.
constexpr int kRate = 16000;

// The speaker-embedding model: $WENDRIL_SPEAKER_EMBEDDING_MODEL, else where the app's diarizer
// download keeps it.
QString embeddingModelPath() {
  const QString given = qEnvironmentVariable("WENDRIL_SPEAKER_EMBEDDING_MODEL");
  if (!given.isEmpty()) return given;
  return DiarizationModelSource::files(SpeechModelStore::toolkitCacheFolder()).embedding;
}

// A speaker-embedding model small enough to write here, for the engine path alone: its voice print
// is a recording's mean filter-bank spectrum less that spectrum's own mean (its shape). The speech
// toolkit runs it as it runs a 3D-Speaker model.
class TinyEmbeddingOnnx {
 public:
  // Writes the ONNX file as raw protobuf fields, with no ONNX library. The graph takes x as [N, T,
  // 80], averages over T to [N, 80], averages that over the 80 bins to [N, 1] and subtracts the
  // second from the first. An offset shared by all bins cancels out, which leaves the shape of the
  // spectrum.
  static QByteArray bytes() {
    QByteArray graph;
    // Dropping the reduced axis turns [N, T, 80] into [N, 80], so the result no longer depends on
    // the recording's length.
    graph += message(1, node({"x"}, {"mean"}, "ReduceMean", {ints("axes", {1}), integer("keepdims", 0)}));
    // Here the reduced axis is kept with size 1, so that Sub can broadcast one level per recording
    // over its 80 bins.
    graph += message(1, node({"mean"}, {"level"}, "ReduceMean", {ints("axes", {1}), integer("keepdims", 1)}));
    // Nodes have to follow the ones whose outputs they read, so the subtraction comes last.
    graph += message(1, node({"mean", "level"}, {"embedding"}, "Sub", {}));
    graph += text(2, "tiny-speaker-embedding");
    graph += message(11, tensorValue("x", {"N", "T", "80"}));
    graph += message(12, tensorValue("embedding", {"N", "80"}));

    QByteArray model = varintField(1, 7);     // IR version
    // ReduceMean takes its axes as an attribute in this opset; from opset 18 on they are an input,
    // and the nodes above would no longer be valid.
    model += message(8, varintField(2, 13));  // opset
    model += message(7, graph);
    // The speech toolkit reads these entries from the model file. The output_dim entry has to
    // agree with the 80 bins declared for the graph's output.
    const QList<std::pair<QByteArray, QByteArray>> metadata{
        {"framework", "3d-speaker"}, {"output_dim", "80"},    {"sample_rate", "16000"},
        {"normalize_samples", "1"},  {"language", "English"}, {"feature_normalize_type", ""}};
    for (const auto& [key, value] : metadata) model += message(14, text(1, key) + text(2, value));
    return model;
  }

 private:
  // Protobuf's variable-length integer: seven bits per byte, lowest first, with the top bit set
  // while more bytes follow. 300 becomes AC 02. The do-while makes 0 come out as one byte instead
  // of none.
  static QByteArray varint(quint64 value) {
    QByteArray out;
    do {
      char byte = char(value & 0x7f);
      value >>= 7;
      if (value) byte = char(byte | 0x80);
      out += byte;
    } while (value);
    return out;
  }
  // The key is the field number shifted by three with wire type 0, so varintField(1, 7) gives 08
  // 07. The key is itself a varint, because field 20 makes 160, which needs two bytes.
  static QByteArray varintField(int field, quint64 value) { return varint(quint64(field) << 3) + varint(value); }
  // Wire type 2 puts the byte count before the body, which serves nested messages and strings
  // alike: text(1, "x") gives 0A 01 78.
  static QByteArray message(int field, const QByteArray& body) {
    return varint((quint64(field) << 3) | 2) + varint(quint64(body.size())) + body;
  }
  static QByteArray text(int field, const QByteArray& value) { return message(field, value); }
  // Field 20 tells the reader which value field to look at; 7 stands for a list of integers, held
  // as repeated entries of field 8. The type and the field must change together.
  static QByteArray ints(const QByteArray& name, const QList<int>& values) {
    QByteArray attribute = text(1, name) + varintField(20, 7);
    for (int value : values) attribute += varintField(8, quint64(value));
    return attribute;
  }
  // Type 2 is a single integer, which is held in field 3.
  static QByteArray integer(const QByteArray& name, int value) {
    return text(1, name) + varintField(20, 2) + varintField(3, quint64(value));
  }
  // The attributes arrive as bodies already encoded by ints or integer, and get their field key
  // and length here.
  static QByteArray node(const QList<QByteArray>& inputs, const QList<QByteArray>& outputs, const QByteArray& op,
                         const QList<QByteArray>& attributes) {
    QByteArray body;
    for (const QByteArray& input : inputs) body += text(1, input);
    for (const QByteArray& output : outputs) body += text(2, output);
    body += text(4, op);
    for (const QByteArray& attribute : attributes) body += message(5, attribute);
    return body;
  }
  // A float tensor; a dimension is a number or a name.
  static QByteArray tensorValue(const QByteArray& name, const QList<QByteArray>& dims) {
    QByteArray shape;
    for (const QByteArray& dim : dims) {
      bool isNumber = false;
      const int size = dim.toInt(&isNumber);
      // A dimension that parses as a number is written as a fixed size, and a name as a free one:
      // "80" is fixed, while "N" and "T" may differ from run to run.
      shape += message(1, isNumber ? varintField(1, quint64(size)) : text(2, dim));
    }
    // Element type 1 is float. The shape sits in a tensor type, that in a general type, and that
    // beside the name, hence the three levels of message calls.
    const QByteArray tensor = varintField(1, 1) + message(2, shape);
    return text(1, name) + message(2, message(1, tensor));
  }
};

class SpeakerIdentityHostTest : public ::testing::Test {
 protected:
  // GoogleTest does not run the test body after a skip or a fatal failure in SetUp, so the tests
  // can rely on the host, both tools and the folder.
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    if (QStandardPaths::findExecutable("espeak-ng").isEmpty() || QStandardPaths::findExecutable("sox").isEmpty()) {
      GTEST_SKIP() << "espeak-ng and sox are needed to make speech";
    }
    ASSERT_TRUE(folder.isValid());
  }
  // The engines are locals of the test body and are gone by now. Sending the DeferredDelete events
  // carries out pending deleteLater calls at once, since no event loop runs between tests to do
  // it.
  void TearDown() override {
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // 16 kHz mono samples of `text` in an espeak-ng voice at a pitch (0 to 99).
  std::vector<float> speak(const QString& voice, int pitch, const QString& text) {
    // Both file names are reused by each call, so the samples are read into memory before the next
    // utterance overwrites them.
    const QString wav = folder.filePath("speech.wav");
    const QString raw = folder.filePath("speech.f32");
    EXPECT_EQ(QProcess::execute("espeak-ng", {"-v", voice, "-p", QString::number(pitch), "-w", wav, text}), 0);
    // Converts to 16 kHz mono 32-bit floats without a header, so that the file's bytes can be
    // decoded directly as a sample payload.
    EXPECT_EQ(
        QProcess::execute("sox", {wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", raw}),
        0);
    QFile file(raw);
    // An unreadable file gives an empty vector, which tests can assert on before they use the
    // speech.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QList<float> samples = EngineHostFrameCodec::samplesFromPayload(file.readAll());
    return std::vector<float>(samples.begin(), samples.end());
  }
  // The two helpers fix voice and pitch, so different sentences from one helper count as the same
  // speaker and the other helper as another.
  std::vector<float> firstVoice(const QString& text) { return speak("en-us", 30, text); }
  std::vector<float> secondVoice(const QString& text) { return speak("en-gb+f3", 75, text); }

  // The model source answers at once with a path on disk, so no download is involved. The path is
  // captured by value because the engine outlives this call.
  HostSpeakerIdentityEngine engine(const QString& embeddingModel) {
    return HostSpeakerIdentityEngine(host, test::sileroModelPath(), [embeddingModel] {
      return QtFuture::makeReadyFuture(Result<DiarizationModelFiles>(DiarizationModelFiles{{}, embeddingModel}));
    });
  }

  QTemporaryDir folder;
  std::shared_ptr<EngineHostClient> host = EngineHostClient::createShared(QStringLiteral("speech"));
};

TEST_F(SpeakerIdentityHostTest, TheRescueReplacesALoneSpeakersSpanWithTheSileroSegments) {
  const std::vector<float> first = firstVoice("Please send the quarterly report to the whole team.");
  const std::vector<float> second = firstVoice("Then book a room for the review on Friday.");
  const std::vector<float> third = secondVoice("I will bring the slides and the budget.");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_FALSE(third.empty());
  // Half a second of silence comes first and two seconds follow each utterance, which gives the
  // detector clear gaps to split at.
  std::vector<float> samples(kRate / 2, 0.0f);
  QList<std::pair<double, double>> spoken;
  for (const std::vector<float>* utterance : {&first, &second, &third}) {
    // The start is taken before the utterance is appended and the end right after it, so the
    // silence is outside the expected times.
    const double start = double(samples.size()) / kRate;
    samples.insert(samples.end(), utterance->begin(), utterance->end());
    spoken.append({start, double(samples.size()) / kRate});
    samples.insert(samples.end(), 2 * kRate, 0.0f);
  }

  HostSpeakerIdentityEngine identity = engine(embeddingModelPath());
  // The model manager and the streaming engine are fakes that share this log; the identity engine,
  // which runs in the real host, is the part under test.
  auto log = std::make_shared<test::EngineCallLog>();
  test::FakeWhisperEngine whisper{log};
  test::FakeSpeechToolkitEngine toolkit{true, log};
  test::FakeModelHubClient hub;
  test::FakeStreamingSpeechEngine streaming{log};
  ModelManager manager(whisper, toolkit, hub, QStringLiteral("toolkit_parakeet-v3"));
  QStringList lines;
  // The lines are collected to check the one message below, and to explain the failure if the
  // number of spans is wrong.
  manager.debugLogger = [&lines](DebugLogCategory, const QString& line) { lines.append(line); };
  RecordingSessionFactory factory(manager, streaming);
  SpeakerTagging tagging(manager, factory, streaming, identity);

  const double end = double(samples.size()) / kRate;
  // A single span over the whole recording is what diarization gives when it finds one speaker,
  // and is the case the rescue handles.
  const QList<DiarizationSummary::Span> rescued =
      test::awaitTask(tagging.rescueSingleSpeakerSpans({{"Speaker 0", 0.0, end, false}}, samples));
  ASSERT_EQ(rescued.size(), 3) << lines.join('\n').toStdString();
  for (qsizetype i = 0; i < rescued.size(); ++i) {
    SCOPED_TRACE(i);
    // All three spans keep the original label, even the one spoken by the second voice: the rescue
    // refines times and does not tell speakers apart.
    EXPECT_EQ(rescued[i].speakerID, "Speaker 0");
    // The tolerance is 0.3 s at the start and a wider 0.6 s at the end, so the test does not
    // depend on the detector's exact borders.
    EXPECT_NEAR(rescued[i].startTime, spoken[i].first, 0.3);
    EXPECT_NEAR(rescued[i].endTime, spoken[i].second, 0.6);
  }
  EXPECT_EQ(lines, QStringList{"Speaker tagging rescued single-speaker spans with VAD speech segments."});

  // Each detection uses a detector of its own and leaves none behind: silence has no speech.
  const auto silence = waitFor(identity.detectSpeechSegments(std::vector<float>(kRate, 0.0f)));
  ASSERT_TRUE(silence.ok());
  EXPECT_TRUE(silence.value().isEmpty());
}

TEST_F(SpeakerIdentityHostTest, AMissingEmbeddingModelOrDetectorFailsCleanly) {
  HostSpeakerIdentityEngine identity = engine(folder.filePath("absent.onnx"));
  const auto diarizer = waitFor(identity.loadOfflineDiarizer());
  ASSERT_FALSE(diarizer.ok());
  // The error carries the enum's integer value plus one, so a comparison with the bare enum value
  // would fail.
  EXPECT_EQ(diarizer.error().code, int(EngineErrorCode::modelFileMissing) + 1);

  HostSpeakerIdentityEngine noDetector(host, folder.filePath("absent-vad.onnx"), {});
  // A second of non-zero samples makes the missing detector file the cause of the error, and not
  // empty input.
  const auto detected = waitFor(noDetector.detectSpeechSegments(std::vector<float>(kRate, 0.1f)));
  ASSERT_FALSE(detected.ok());
  EXPECT_EQ(detected.error().code, int(EngineErrorCode::modelFileMissing) + 1);
  EXPECT_FALSE(waitFor(noDetector.loadOfflineDiarizer()).ok());
}

TEST_F(SpeakerIdentityHostTest, VoicePrintsOfOneVoiceMatchAndAnotherVoiceDoesNot) {
  const QString model = embeddingModelPath();
  if (!QFileInfo(model).isFile()) {
    GTEST_SKIP() << "the speaker-embedding model is not on this machine (" << model.toStdString()
                 << "); set WENDRIL_SPEAKER_EMBEDDING_MODEL to its file";
  }
  HostSpeakerIdentityEngine identity = engine(model);
  const auto loaded = waitFor(identity.loadOfflineDiarizer());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
  // This refers into loaded, which has to stay in scope for as long as the diarizer is used.
  OfflineDiarizer& diarizer = *loaded.value();

  const std::vector<std::vector<float>> utterances{
      firstVoice("Please send the quarterly report to the whole team by Monday morning."),
      firstVoice("Then book a room for the design review on Friday afternoon."),
      secondVoice("I will bring the slides and the budget figures to the meeting."),
  };
  QList<SpeakerIdentityInput> inputs;
  std::vector<std::vector<float>> prints;
  for (size_t i = 0; i < utterances.size(); ++i) {
    ASSERT_FALSE(utterances[i].empty());
    const auto print = waitFor(diarizer.speakerEmbedding(utterances[i]));
    ASSERT_TRUE(print.ok()) << print.error().message.toStdString();
    prints.push_back(print.value());
    // The label carries the loop index and the duration comes from the sample count; each sentence
    // has to last at least the resolver's one second for its print to be used.
    inputs.append({QStringLiteral("Speaker %1").arg(i), double(utterances[i].size()) / kRate, {}, print.value()});
  }
  const float same = SpeakerSimilarity::cosineDistance(prints[0], prints[1]);
  const float other = SpeakerSimilarity::cosineDistance(prints[0], prints[2]);
  // The distances go into the test report even on success, which shows how much room the 0.45
  // threshold leaves.
  RecordProperty("sameVoiceDistance", std::to_string(same));
  RecordProperty("otherVoiceDistance", std::to_string(other));

  const SpeakerIdentityResolver resolver{0.45f, 1.0, {}};
  // No voices are known at the start. The first speaker enrols one, the second has to match it and
  // the third has to enrol another, which makes two voices for three speakers.
  const auto resolution = resolver.resolve(QUuid::createUuid(), inputs, {}, {}, QDateTime::currentDateTimeUtc());
  ASSERT_EQ(resolution.speakerProfiles.size(), 3);
  EXPECT_EQ(resolution.recognizedVoices.size(), 2) << "distances: same " << same << ", other " << other;
  // The profiles come back ordered by speaker label, so these indexes line up with the utterances.
  EXPECT_EQ(resolution.speakerProfiles[0].recognizedVoiceID, resolution.speakerProfiles[1].recognizedVoiceID);
  EXPECT_NE(resolution.speakerProfiles[0].recognizedVoiceID, resolution.speakerProfiles[2].recognizedVoiceID);
}

// The engine path of voice prints (load, compute, hand back) with the tiny model: what it computes
// only tells the voices apart roughly, so only its order of distances is checked here; matching at
// the resolver's threshold needs the real model (the test above).
TEST_F(SpeakerIdentityHostTest, TheHostComputesVoicePrintsWithAnEmbeddingModel) {
  const QString model = folder.filePath("tiny-embedding.onnx");
  {
    // The file object is confined to this block: leaving it flushes and closes the file before the
    // host opens the model.
    QFile file(model);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(TinyEmbeddingOnnx::bytes());
  }
  HostSpeakerIdentityEngine identity = engine(model);
  const auto loaded = waitFor(identity.loadOfflineDiarizer());
  ASSERT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
  std::vector<std::vector<float>> prints;
  for (const std::vector<float>& utterance :
       {firstVoice("Please send the quarterly report to the whole team by Monday morning."),
        firstVoice("Then book a room for the design review on Friday afternoon."),
        secondVoice("I will bring the slides and the budget figures to the meeting.")}) {
    const auto print = waitFor(loaded.value()->speakerEmbedding(utterance));
    ASSERT_TRUE(print.ok()) << print.error().message.toStdString();
    // One value per filter-bank bin, the size that the model declares for its output.
    EXPECT_EQ(print.value().size(), 80u);
    EXPECT_TRUE(SpeakerSimilarity::isValidEmbedding(print.value(), 0.1f));
    prints.push_back(print.value());
  }
  // The pair from one voice has to be closer than either pair across voices; no absolute distance
  // is expected of this model.
  const float same = SpeakerSimilarity::cosineDistance(prints[0], prints[1]);
  EXPECT_LT(same, SpeakerSimilarity::cosineDistance(prints[0], prints[2]));
  EXPECT_LT(same, SpeakerSimilarity::cosineDistance(prints[1], prints[2]));

  // No audio is an error of that call; the diarizer goes on serving.
  EXPECT_FALSE(waitFor(loaded.value()->speakerEmbedding({})).ok());
  EXPECT_TRUE(waitFor(loaded.value()->speakerEmbedding(
                          firstVoice("Then book a room for the design review on Friday afternoon.")))
                  .ok());
}

}  // namespace
}  // namespace wendril
