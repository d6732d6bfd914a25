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
#include "platform/linux/HostLlamaChat.h"
#include "platform/linux/HttpModelHubClient.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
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
  int downloads() const { return server.requestCount(kRepository + "/resolve/main/" + kFile); }
  QString modelPath() const { return QDir(TextCleanupManager::modelsDirectory()).filePath(kFile); }

  test::ScopedDataDir dataDir;
  InMemorySettingsStore settings;
  test::LocalHttpServer server;
  HttpModelHubClient hub{settings};
  HostLlamaChat chat;
};

TEST_F(CleanupModelHostFaultsTest, ACorruptDownloadIsRefusedRemovedAndFetchedAgainOnTheNextLoad) {
  TextCleanupManager manager(settings, &chat, &hub, kSmall);
  offer(corruptGguf());
  test::awaitTask(manager.ensureModelLoaded(kSmall));
  EXPECT_EQ(manager.state(), CleanupModelState::error());
  EXPECT_EQ(manager.errorMessage(),
            "The downloaded cleanup model was damaged and has been removed. It will be downloaded again the next "
            "time it is loaded.");
  EXPECT_FALSE(QFileInfo::exists(modelPath()));
  EXPECT_EQ(downloads(), 1);

  offer(test::tinyGgufBytes());
  test::awaitTask(manager.ensureModelLoaded(kSmall));
  EXPECT_EQ(manager.state(), CleanupModelState::ready()) << manager.errorMessage().value_or("").toStdString();
  EXPECT_EQ(downloads(), 2);
}

TEST_F(CleanupModelHostFaultsTest, ADictationDuringAStalledLoadPastesItsRawTextAtTheTimeLimit) {
  // A host that starts and then never answers.
  QTemporaryDir stalled;
  QDir(stalled.path()).mkpath("node_modules");
  QFile script(stalled.filePath("host.mjs"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(R"(const j = Buffer.from(JSON.stringify({id: 0, type: "hello", hello: {protocol: 1}}));
const p = Buffer.alloc(8); p.writeUInt32LE(j.length, 0); process.stdout.write(Buffer.concat([p, j]));
process.stdin.resume();
)");
  script.close();
  chat.engineHost().hostScript = script.fileName();
  QDir().mkpath(TextCleanupManager::modelsDirectory());
  ASSERT_TRUE(test::writeTinyGguf(modelPath()));

  TextCleanupManager manager(settings, &chat, &hub, kSmall);
  manager.dictationLoadWaitLimit = std::chrono::milliseconds(200);
  TextCleaner cleaner(std::make_shared<LocalLLMCleanupBackend>(manager), nullptr);
  const TextCleanerResult result = test::awaitTask(cleaner.clean(QStringLiteral("um so the meeting is at noon")));
  EXPECT_EQ(result.text, "um so the meeting is at noon");
  EXPECT_TRUE(result.usedFallback);
  // The load goes on for the dictations after this one.
  EXPECT_EQ(manager.state(), CleanupModelState::loadingModel(kSmall));
}

}  // namespace
}  // namespace wendril
