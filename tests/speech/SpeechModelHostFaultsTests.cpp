// The speech model's download, load and transcription over the real speech host, with the local
// HTTP server as the model hub: files the engine cannot use are set aside and fetched again, a
// file that would bring the speech toolkit down never reaches the host's own engine, and a host
// killed in the middle of a transcription is replaced with the recording still at hand.

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "platform/EngineFailure.h"
#include "platform/EngineHostTestSupport.h"
#include "platform/linux/HostSpeechToolkitEngine.h"
#include "platform/linux/HostWhisperEngine.h"
#include "platform/linux/HttpModelHubClient.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/OnnxShell.h"

namespace wendril {
namespace {

const QString kParakeet = QStringLiteral("toolkit_parakeet-v3");
const QString kWhisper = QStringLiteral("openai_whisper-tiny.en");
const QString kRepository = QStringLiteral("/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
const QByteArray kTokens = "<blk> 0\n▁the 1\n▁a 2\n";

// Runs the event loop until the load has ended; starting hosts and trial loads three times over
// takes a while on a loaded machine, and the deadline only keeps a hang from lasting.
void awaitLoad(QCoro::Task<>&& load) {
  EXPECT_TRUE(test::spinUntil([&] { return load.isReady(); }, 180000)) << "the load never ended";
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class SpeechModelHostFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    qputenv("WENDRIL_DATA_DIR", dataRoot.path().toUtf8());
    settings.setValue(HttpModelHubClient::baseUrlKey, server.baseUrl());
    host->debugLogger = [this](DebugLogCategory, const QString& line) { hostLines.append(line); };
  }
  void TearDown() override {
    qunsetenv("WENDRIL_STAND_IN_RECOGNIZER");
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The hub offers the Parakeet files: sound shells and a token table, but `bad` in place of
  // the file of that name.
  void offer(const QString& badName, const QByteArray& bad) {
    QList<std::pair<QString, QByteArray>> files{{"encoder.int8.onnx", test::parakeetEncoderShell()},
                                                {"decoder.int8.onnx", test::parakeetDecoderShell()},
                                                {"joiner.int8.onnx", test::parakeetJoinerShell()},
                                                {"tokens.txt", kTokens}};
    QByteArray listing = "[";
    for (auto& [name, body] : files) {
      if (name == badName) body = bad;
      if (listing.size() > 1) listing += ",";
      listing += QStringLiteral(R"({"type":"file","path":"%1","size":%2})").arg(name).arg(body.size()).toUtf8();
      test::LocalHttpServer::Response response;
      response.body = body;
      server.serve(kRepository + "/resolve/main/" + name, response);
    }
    server.serveJson("/api/models" + kRepository + "/tree/main", listing + "]");
  }
  int downloads(const QString& name) const { return server.requestCount(kRepository + "/resolve/main/" + name); }

  bool hostLogged(const QString& text) const {
    return std::any_of(hostLines.begin(), hostLines.end(), [&](const QString& line) { return line.contains(text); });
  }

  QTemporaryDir dataRoot;
  InMemorySettingsStore settings;
  test::LocalHttpServer server;
  HttpModelHubClient hub{settings};
  std::shared_ptr<EngineHostClient> host = EngineHostClient::createShared(QStringLiteral("speech"));
  HostWhisperEngine whisper{host};
  HostSpeechToolkitEngine toolkit{host};
  QStringList hostLines;
};

TEST_F(SpeechModelHostFaultsTest, ADownloadTheEngineCannotUseIsSetAsideAndFetchedAgainTwiceThenNamed) {
  QFile silero(test::sileroModelPath());
  ASSERT_TRUE(silero.open(QIODevice::ReadOnly));
  const struct {
    const char* name;
    QString file;
    QByteArray bad;
    QString because;
  } cases[] = {
      // Sound ONNX of another kind: the toolkit would end the host on it.
      {"a voice-activity model as the encoder", "encoder.int8.onnx", silero.readAll(),
       "it is a Silero voice-activity model, not a NeMo transducer encoder"},
      // The right metadata around a graph the runtime cannot load: the engine itself refuses it.
      {"an encoder whose graph does not load", "encoder.int8.onnx",
       test::onnxShell({{"vocab_size", "8192"},
                        {"subsampling_factor", "8"},
                        {"pred_rnn_layers", "2"},
                        {"pred_hidden", "640"},
                        {"url", "tdt"}},
                       {{"audio_signal", {}}, {"length", {}}}, {{"outputs", {}}}),
       "The recogniser could not be created"},
      // An error page saved under the token table's name.
      {"an HTML page as the token table", "tokens.txt",
       "<!DOCTYPE html><html><body>Too many requests</body></html>\n" + QByteArray(800, ' '), "not a token table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(SpeechModelStore::toolkitCacheFolder()).removeRecursively();
    const int before = downloads(c.file);
    const int othersBefore = downloads(c.file == "tokens.txt" ? "decoder.int8.onnx" : "tokens.txt");
    offer(c.file, c.bad);
    ModelManager manager(whisper, toolkit, hub, kParakeet);
    awaitLoad(manager.loadModel(kParakeet));
    const qint64 pid = host->hostProcessId();

    EXPECT_EQ(manager.state(), ModelManagerState::error);
    ASSERT_TRUE(manager.error());
    const QString message = manager.error()->message;
    EXPECT_TRUE(message.contains("The speech model file " + c.file)) << message.toStdString();
    EXPECT_TRUE(message.contains("downloading it 2 more times")) << message.toStdString();
    EXPECT_TRUE(message.contains(c.because)) << message.toStdString();
    // Fetched three times in all; the files that were sound, once.
    EXPECT_EQ(downloads(c.file) - before, 3);
    EXPECT_EQ(downloads(c.file == "tokens.txt" ? "decoder.int8.onnx" : "tokens.txt") - othersBefore, 1);
    const QString path =
        QDir(SpeechModelStore::filesFolder(*SpeechModelDescriptor::descriptor(kParakeet))).filePath(c.file);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(fileBytes(path + SpeechModelStore::setAsideSuffix), c.bad);
    // Nothing of it ever reached the host's own engine: the host that refused it still runs.
    EXPECT_NE(pid, 0);
    EXPECT_TRUE(host->isRunning());
    EXPECT_FALSE(hostLogged("Engine host stopped"));
  }
}

// Kills the host while the stand-in recogniser of the whisper row stalls in a transcription,
// `stalls` times in a row; the outcome of the transcription of two seconds of audio.
class SpeechHostCrashTest : public SpeechModelHostFaultsTest {
 protected:
  SpeechTranscriptionOutcome transcribeKilling(int stalls, QList<qint64>* killed) {
    const QString stallFile = dataRoot.filePath("stalls");
    EXPECT_TRUE(writeFileAtomically(stallFile, QByteArray::number(stalls)));
    qputenv("WENDRIL_STAND_IN_RECOGNIZER",
            QJsonDocument(QJsonObject{{"secondsPerAudioSecond", 0}, {"stallFile", stallFile}})
                .toJson(QJsonDocument::Compact));
    // The stand-in reads no files, but the manager loads only a row whose files are there.
    const WhisperModelFiles files = SpeechModelStore::whisperFiles(*SpeechModelDescriptor::descriptor(kWhisper));
    QDir().mkpath(QFileInfo(files.encoder).absolutePath());
    for (const QString& file : {files.encoder, files.decoder, files.tokens})
      EXPECT_TRUE(writeFileAtomically(file, "x"));
    ModelManager manager(whisper, toolkit, hub, kWhisper);
    manager.debugLogger = [this](DebugLogCategory, const QString& line) { managerLines.append(line); };
    awaitLoad(manager.loadModel(kWhisper));
    EXPECT_EQ(manager.state(), ModelManagerState::ready);

    QCoro::Task<SpeechTranscriptionOutcome> transcription =
        manager.transcribeReportingFailure(std::vector<float>(32000, 0.1f), std::nullopt);
    for (int i = 0; i < stalls; ++i) {
      EXPECT_TRUE(
          test::spinUntil([&] { return hostLines.count("[speech engine] stand-in pass: stalling") > i; }, 120000))
          << "no transcription ever started";
      killed->append(host->hostProcessId());
      ::kill(pid_t(killed->last()), SIGKILL);
    }
    EXPECT_TRUE(test::spinUntil([&] { return transcription.isReady(); }, 120000)) << "the transcription never ended";
    return QCoro::waitFor(transcription);
  }

  QStringList managerLines;
};

TEST_F(SpeechHostCrashTest, AHostKilledInTheMiddleOfATranscriptionIsReplacedAndTheRecordingTranscribedAgain) {
  QList<qint64> killed;
  const SpeechTranscriptionOutcome outcome = transcribeKilling(1, &killed);
  EXPECT_EQ(outcome.text, "w0 w1 w2 w3 w4");
  EXPECT_FALSE(outcome.failure);
  EXPECT_NE(host->hostProcessId(), killed.first());
  EXPECT_TRUE(std::any_of(managerLines.begin(), managerLines.end(),
                          [](const QString& line) { return line.contains("Transcribing again on a new engine."); }));
}

TEST_F(SpeechHostCrashTest, AHostKilledTwiceEndsTheTranscriptionWithTheEnginesFailure) {
  QList<qint64> killed;
  const SpeechTranscriptionOutcome outcome = transcribeKilling(2, &killed);
  EXPECT_FALSE(outcome.text);
  ASSERT_TRUE(outcome.failure);
  EXPECT_TRUE(EngineFailure::find(*outcome.failure, EngineFailure::engineCrashed))
      << outcome.failure->message.toStdString();
  EXPECT_NE(killed[0], killed[1]);
  EXPECT_TRUE(managerLines.last().startsWith("Speech transcription failed for " + kWhisper))
      << managerLines.last().toStdString();
}

}  // namespace
}  // namespace wendril
