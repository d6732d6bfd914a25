// The cleanup model's download and load over the real language-model host, with the local HTTP
// server as the model hub: what a damaged download and a host that never finishes a load do to
// the engine and to a dictation.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "cleanup/LocalLLMCleanupBackend.h"
#include "cleanup/TextCleaner.h"
#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "platform/EngineHostTestSupport.h"
#include "platform/linux/EngineHostClient.h"
#include "platform/linux/HostLlamaChat.h"
#include "platform/linux/HttpModelHubClient.h"
#include "support/Await.h"
#include "support/FakeScheduler.h"
#include "support/LocalHttpServer.h"
#include "support/ManualClock.h"
#include "support/ScopedDataDir.h"
#include "support/TinyGguf.h"

namespace wendril {
namespace {

constexpr auto kSmall = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
const QString kRepository = QStringLiteral("/unsloth/Qwen3.5-0.8B-GGUF");
const QString kFile = QStringLiteral("Qwen3.5-0.8B-Q4_K_M.gguf");

// 88 bytes that start like a GGUF model and claim 2^63 metadata entries.
QByteArray corruptGguf() {
  QByteArray bytes("GGUF\x03\x00\x00\x00", 8);
  bytes.append(QByteArray(8, '\0'));                                // no tensors
  bytes.append(QByteArray("\x00\x00\x00\x00\x00\x00\x00\x80", 8));  // 2^63 entries
  bytes.append(QByteArray(88 - bytes.size(), '\x01'));
  return bytes;
}

class CleanupModelHostFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    settings.setValue(TextCleanupManager::modelHubBaseURLKey, server.baseUrl());
    chat.threads = 1;
  }

  // The hub lists and serves `content` as the model file.
  void offer(const QByteArray& content) {
    server.serveJson(
        "/api/models" + kRepository + "/tree/main",
        QStringLiteral(R"([{"type":"file","path":"%1","size":%2}])").arg(kFile).arg(content.size()).toUtf8());
    test::LocalHttpServer::Response response;
    response.body = content;
    server.serve(kRepository + "/resolve/main/" + kFile, response);
  }
  // The hub answers successive downloads with these contents, the last one for good.
  void offerInTurn(const QList<QByteArray>& contents) {
    server.serveJson(
        "/api/models" + kRepository + "/tree/main",
        QStringLiteral(R"([{"type":"file","path":"%1","size":%2}])").arg(kFile).arg(contents.first().size()).toUtf8());
    QList<test::LocalHttpServer::Response> turns;
    for (const QByteArray& content : contents) {
      test::LocalHttpServer::Response response;
      response.body = content;
      turns.append(response);
    }
    server.serveInTurn(kRepository + "/resolve/main/" + kFile, turns);
  }
  int downloads() const { return server.requestCount(kRepository + "/resolve/main/" + kFile); }
  QString modelPath() const { return QDir(TextCleanupManager::modelsDirectory()).filePath(kFile); }

  test::ScopedDataDir dataDir;
  InMemorySettingsStore settings;
  test::LocalHttpServer server;
  HttpModelHubClient hub{settings};
  HostLlamaChat chat;
};

TEST_F(CleanupModelHostFaultsTest, ADownloadTheEngineRefusesIsSetAsideAndFetchedAgainAtMostTwice) {
  const QByteArray good = test::tinyGgufBytes();
  // The refused copies are as long as the sound one, so the hub's listing fits them all.
  const auto sized = [&good](QByteArray bad) { return bad.leftJustified(good.size(), '\0'); };
  test::TinyGgufOptions projector;
  projector.architecture = QStringLiteral("clip");
  const struct {
    const char* name;
    QByteArray bad;
    QString because;
  } cases[] = {
      {"a header that claims more entries than the file holds", sized(corruptGguf()), "not a usable GGUF model"},
      {"a vision projector in place of the language model", sized(test::tinyGgufBytes(projector)),
       "clip architecture, which does not write text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextCleanupManager manager(settings, &chat, &hub, kSmall);
    QStringList lines;
    manager.debugLogger = [&lines](DebugLogCategory, const QString& line) { lines.append(line); };

    // Refused once, then the hub gives a sound copy: the same load ends ready.
    int before = downloads();
    offerInTurn({sized(c.bad), good});
    test::awaitTask(manager.ensureModelLoaded(kSmall));
    EXPECT_EQ(manager.state(), CleanupModelState::ready()) << manager.errorMessage().value_or("").toStdString();
    EXPECT_EQ(downloads() - before, 2);
    EXPECT_FALSE(QFileInfo::exists(modelPath() + ".damaged"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
      return line.contains("Set aside as damaged; downloading it again (1 of 2).");
    }));

    // Refused every time: fetched three times in all, then an error that names the file.
    const qint64 pid = chat.engineHost().hostProcessId();
    ASSERT_TRUE(manager.deleteModel(kSmall).ok());
    before = downloads();
    offerInTurn({sized(c.bad)});
    test::awaitTask(manager.ensureModelLoaded(kSmall));
    EXPECT_EQ(manager.state(), CleanupModelState::error());
    const QString message = manager.errorMessage().value_or("");
    EXPECT_TRUE(message.startsWith("The cleanup model file " + kFile +
                                   " could not be loaded, also after downloading "
                                   "it 2 more times: "))
        << message.toStdString();
    EXPECT_TRUE(message.contains(c.because)) << message.toStdString();
    EXPECT_EQ(downloads() - before, 3);
    EXPECT_FALSE(QFileInfo::exists(modelPath()));
    QFile kept(modelPath() + ".damaged");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), sized(c.bad));
    // The host refused the files; nothing of them reached llama.cpp, so it never went down.
    EXPECT_EQ(chat.engineHost().hostProcessId(), pid);
  }
}

// The language-model host replaced by the stub of tests/support: it speaks the protocol, runs
// no model, and never answers what `hang` names ("load" or "generate"), in its first run only.
class HungCleanupHostTest : public CleanupModelHostFaultsTest {
 protected:
  void SetUp() override {
    CleanupModelHostFaultsTest::SetUp();
    QDir(stub.path()).mkpath("node_modules");
    const QString script = stub.filePath("host.mjs");
    // Found beside the real host, so the test runs from any working folder.
    const QDir source(QFileInfo(EngineHostClient::defaultHostScript()).dir().filePath(".."));
    ASSERT_TRUE(QFile::copy(source.filePath("tests/support/stub-llm-host.mjs"), script));
    chat.engineHost().hostScript = script;
    chat.engineHost().debugLogger = [this](DebugLogCategory, const QString& line) { hostLines.append(line); };
    QDir().mkpath(TextCleanupManager::modelsDirectory());
    ASSERT_TRUE(test::writeTinyGguf(modelPath()));
    manager.clock = &clock;
    manager.scheduler = &scheduler;
  }
  void TearDown() override {
    qunsetenv("WENDRIL_STUB_HANG");
    qunsetenv("WENDRIL_STUB_HANG_ONCE");
  }
  void hangOnce(const char* what) {
    qputenv("WENDRIL_STUB_HANG", what);
    QFile marker(stub.filePath("hang-once"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    qputenv("WENDRIL_STUB_HANG_ONCE", marker.fileName().toUtf8());
  }
  QCoro::Task<TextCleanerResult> dictate() { return cleaner.clean(QStringLiteral("um so the meeting is at noon")); }
  static TextCleanerResult outcome(QCoro::Task<TextCleanerResult>& task) {
    EXPECT_TRUE(test::spinUntil([&] { return task.isReady(); }, 60000)) << "the cleanup never ended";
    return QCoro::waitFor(task);
  }
  bool hostSaid(const QString& text) const {
    return std::any_of(hostLines.begin(), hostLines.end(), [&](const QString& line) { return line.contains(text); });
  }

  QTemporaryDir stub;
  test::ManualClock clock;
  test::FakeScheduler scheduler;
  QStringList hostLines;
  TextCleanupManager manager{settings, &chat, &hub, kSmall};
  TextCleaner cleaner{std::make_shared<LocalLLMCleanupBackend>(manager), nullptr};
};

TEST_F(HungCleanupHostTest, AHostThatNeverEndsAGenerationCostsOneTimeLimitAndIsReplacedForTheNextDictation) {
  hangOnce("generate");
  // Were the paste to wait for a cancelled generation to end, it would wait this long.
  chat.engineHost().timeouts.cancelGrace = std::chrono::minutes(10);
  test::awaitTask(manager.ensureModelLoaded(kSmall));
  ASSERT_EQ(manager.state(), CleanupModelState::ready());
  const qint64 hungHost = chat.engineHost().hostProcessId();

  QCoro::Task<TextCleanerResult> first = dictate();
  ASSERT_TRUE(test::spinUntil([&] { return hostSaid("holding llm.generate"); }, 60000));
  scheduler.advance(15);
  // The raw text at the limit, while the host still holds the generation it was asked to stop.
  const TextCleanerResult pasted = outcome(first);
  EXPECT_EQ(pasted.text, "um so the meeting is at noon");
  EXPECT_TRUE(pasted.usedFallback);
  EXPECT_EQ(chat.engineHost().hostProcessId(), hungHost);

  // The next dictation finds the model still held by the generation that missed its limit: the
  // host is replaced at once, and this dictation is cleaned by the new one.
  QCoro::Task<TextCleanerResult> second = dictate();
  const TextCleanerResult cleaned = outcome(second);
  EXPECT_FALSE(cleaned.usedFallback);
  EXPECT_EQ(cleaned.text, "Cleaned by the stub.");
  EXPECT_NE(chat.engineHost().hostProcessId(), hungHost);
}

TEST_F(HungCleanupHostTest, AHostThatNeverFinishesALoadKeepsOnlyOneDictationWaitingAndIsReplacedAtTheLoadLimit) {
  hangOnce("load");
  chat.engineHost().timeouts.load = std::chrono::milliseconds(500);
  QCoro::Task<> loading = manager.ensureModelLoaded(kSmall);
  ASSERT_TRUE(test::spinUntil([&] { return hostSaid("holding llm.load"); }, 60000));

  // The first dictation waits the limit, counted from the start of the load.
  QCoro::Task<TextCleanerResult> first = dictate();
  clock.advance(15);
  EXPECT_TRUE(outcome(first).usedFallback);
  // The next one does not wait at all: the clock has not moved since.
  QCoro::Task<TextCleanerResult> second = dictate();
  EXPECT_TRUE(outcome(second).usedFallback);
  EXPECT_EQ(manager.state(), CleanupModelState::loadingModel(kSmall));

  // At the load limit the host is stopped; the dictation after it loads the model on a new host.
  ASSERT_TRUE(test::spinUntil([&] { return loading.isReady(); }, 60000));
  EXPECT_EQ(manager.state(), CleanupModelState::error());
  QCoro::Task<TextCleanerResult> third = dictate();
  const TextCleanerResult cleaned = outcome(third);
  EXPECT_FALSE(cleaned.usedFallback);
  EXPECT_EQ(cleaned.text, "Cleaned by the stub.");
}

}  // namespace
}  // namespace wendril
