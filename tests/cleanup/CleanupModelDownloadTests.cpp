/*
 * Drives a cleanup manager end to end over HTTP, with a local server as the model hub and a fake
 * in place of the chat engine. Loading a model first asks for a listing, which gives the file's
 * size, and then for the file itself. Each test sets up those two answers, awaits the load, and
 * checks the manager's state together with what is left in the models folder. A fresh data
 * directory, server and manager per test keep the results independent.
 */
#include "CleanupModelTestSupport.h"
#include "core/FileIO.h"
#include "platform/linux/HttpModelHubClient.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedDataDir.h"

namespace wendril::test {
namespace {

constexpr auto kSmall = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
const QString kListing = QStringLiteral("/api/models/unsloth/Qwen3.5-0.8B-GGUF/tree/main");
const QString kFile = QStringLiteral("/unsloth/Qwen3.5-0.8B-GGUF/resolve/main/Qwen3.5-0.8B-Q4_K_M.gguf");

// Downloads through the real hub client from a local server: whatever the server answers, only
// a whole GGUF file ever becomes the model file.
class CleanupModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dataDir.isValid());
    // The hub client was built with the fixture, before this value exists, so it must read the
    // address from the settings later than its construction.
    settings.setValue(TextCleanupManager::modelHubBaseURLKey, server.baseUrl());
    manager = std::make_unique<TextCleanupManager>(settings, &llama, &hub);
  }
  void TearDown() override { manager.reset(); }

  // The listed size is set apart from the body served, so a test can make the two disagree.
  void list(qint64 size) {
    server.serveJson(
        kListing,
        QStringLiteral(R"([{"type":"file","path":"Qwen3.5-0.8B-Q4_K_M.gguf","size":%1}])").arg(size).toUtf8());
  }
  // Hidden entries count too, so a leftover partial file under a dotted name would also show up.
  QStringList modelsFolder() const {
    return QDir(TextCleanupManager::modelsDirectory())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  ::wendril::test::ScopedDataDir dataDir;
  LocalHttpServer server;
  InMemorySettingsStore settings;
  HttpModelHubClient hub{settings};
  FakeLlamaChat llama;
  std::unique_ptr<TextCleanupManager> manager;
};

TEST_F(CleanupModelDownloadTest, WholeModelFileIsInstalledAndLoaded) {
  const QByteArray model = ggufBytes(4096);
  list(model.size());
  LocalHttpServer::Response answer;
  answer.body = model;
  server.serve(kFile, answer);

  awaitTask(manager->ensureModelLoaded(kSmall));

  EXPECT_EQ(manager->state(), CleanupModelState::ready());
  const QString file = manager->descriptor(kSmall).fileName;
  EXPECT_EQ(modelsFolder(), QStringList{file});
  EXPECT_EQ(readWholeFile(QDir(TextCleanupManager::modelsDirectory()).filePath(file)), model);
  EXPECT_EQ(manager->installedModelKinds(), std::set<LocalCleanupModelKind>{kSmall});
}

TEST_F(CleanupModelDownloadTest, FailedOrWrongAnswersNeverBecomeTheModelFile) {
  struct Case {
    const char* name;
    qint64 listedSize;
    LocalHttpServer::Response answer;
    // An empty reason matches any message, so those cases check only the common prefix.
    QString reason;  // the errorMessage contains it
  };
  // Padded to the listed 512 bytes, so the size fits and only the content can give the page away.
  const QByteArray page = QByteArray("<html><body>Service unavailable</body></html>").leftJustified(512, ' ');
  LocalHttpServer::Response unavailable;
  unavailable.status = 503;
  // A well-formed body of the right length leaves the status as the sole ground for refusal.
  unavailable.body = ggufBytes(512);
  LocalHttpServer::Response htmlPage;
  htmlPage.contentType = "text/html";
  htmlPage.body = page;
  LocalHttpServer::Response cut;
  cut.body = ggufBytes(512);
  cut.cutAfter = 100;
  LocalHttpServer::Response shorter;
  shorter.body = ggufBytes(300);
  const QList<Case> cases{
      {"server error", 512, unavailable, "HTTP 503"},
      {"a web page instead of the model", 512, htmlPage, "The downloaded file is not a GGUF model."},
      {"connection dropped midway", 512, cut, ""},
      {"shorter than listed", 512, shorter, ""},
      {"too small to be a model", 8,
       [] {
         LocalHttpServer::Response tiny;
         // The explicit length keeps the zero bytes; without it the array would end after five.
         tiny.body = QByteArray("GGUF\x03\x00\x00\x00", 8);
         return tiny;
       }(),
       "The downloaded file is not a GGUF model."},
  };
  // One manager runs all cases, so each load after the first also starts from the error state.
  for (const Case& c : cases) {
    list(c.listedSize);
    server.serve(kFile, c.answer);
    awaitTask(manager->ensureModelLoaded(kSmall));
    EXPECT_EQ(manager->state(), CleanupModelState::error()) << c.name;
    ASSERT_TRUE(manager->errorMessage()) << c.name;
    EXPECT_TRUE(manager->errorMessage()->startsWith("Failed to download cleanup model: ")) << c.name;
    EXPECT_TRUE(manager->errorMessage()->contains(c.reason))
        << c.name << ": " << manager->errorMessage()->toStdString();
    EXPECT_EQ(modelsFolder(), QStringList()) << c.name;
    EXPECT_EQ(manager->installedModelKinds(), std::set<LocalCleanupModelKind>()) << c.name;
  }
  EXPECT_TRUE(llama.loadsSeen.isEmpty());
}

TEST_F(CleanupModelDownloadTest, MissingListingIsAFailure) {
  awaitTask(manager->ensureModelLoaded(kSmall));
  EXPECT_EQ(manager->state(), CleanupModelState::error());
  EXPECT_TRUE(manager->errorMessage()->contains("HTTP 404")) << manager->errorMessage()->toStdString();
  // Without a listing, the file itself is never requested.
  EXPECT_EQ(server.requestCount(kFile), 0);
  EXPECT_EQ(modelsFolder(), QStringList());
}

}  // namespace
}  // namespace wendril::test
