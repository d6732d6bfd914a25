// The speech model's download and load over the real speech host, with the local HTTP server as
// the model hub: a damaged file from the hub is refused before the toolkit sees it, removed, and
// fetched again by the next load.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/SettingsStore.h"
#include "platform/EngineHostTestSupport.h"
#include "platform/linux/HostSpeechToolkitEngine.h"
#include "platform/linux/HostWhisperEngine.h"
#include "platform/linux/HttpModelHubClient.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"

namespace wendril {
namespace {

const QString kParakeet = QStringLiteral("toolkit_parakeet-v3");
const QString kRepository = QStringLiteral("/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");

// The smallest file that passes the host's ONNX check: an IR version and a graph, nothing more.
QByteArray onnxShell() {
  return QByteArray("\x08\x07\x3a\x0a", 4) + QByteArray(10, '\x01') + QByteArray("\x42\x02\x00\x00", 4);
}

class SpeechModelHostFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_ENGINE_HOST();
    qputenv("WENDRIL_DATA_DIR", dataRoot.path().toUtf8());
    settings.setValue(HttpModelHubClient::baseUrlKey, server.baseUrl());
  }
  void TearDown() override {
    host.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The hub offers the Parakeet files, with `tokens` as the token table.
  void offer(const QByteArray& tokens) {
    QByteArray listing = "[";
    const QList<std::pair<QString, QByteArray>> files{{"encoder.int8.onnx", onnxShell()},
                                                      {"decoder.int8.onnx", onnxShell()},
                                                      {"joiner.int8.onnx", onnxShell()},
                                                      {"tokens.txt", tokens}};
    for (const auto& [name, body] : files) {
      if (listing.size() > 1) listing += ",";
      listing += QStringLiteral(R"({"type":"file","path":"%1","size":%2})").arg(name).arg(body.size()).toUtf8();
      test::LocalHttpServer::Response response;
      response.body = body;
      server.serve(kRepository + "/resolve/main/" + name, response);
    }
    server.serveJson("/api/models" + kRepository + "/tree/main", listing + "]");
  }
  int tokenDownloads() const { return server.requestCount(kRepository + "/resolve/main/tokens.txt"); }

  QTemporaryDir dataRoot;
  InMemorySettingsStore settings;
  test::LocalHttpServer server;
  HttpModelHubClient hub{settings};
  std::shared_ptr<EngineHostClient> host = EngineHostClient::createShared(QStringLiteral("speech"));
  HostWhisperEngine whisper{host};
  HostSpeechToolkitEngine toolkit{host};
};

TEST_F(SpeechModelHostFaultsTest, AnHtmlPageAsTheTokenTableIsRefusedRemovedAndFetchedAgain) {
  // An error page padded to the size a token table has.
  offer("<!DOCTYPE html><html><body>Too many requests</body></html>\n" + QByteArray(800, ' '));
  ModelManager manager(whisper, toolkit, hub, kParakeet);
  test::awaitTask(manager.loadModel(kParakeet));
  EXPECT_EQ(manager.state(), ModelManagerState::error);
  ASSERT_TRUE(manager.error());
  EXPECT_TRUE(manager.error()->message.contains("will be downloaded again")) << manager.error()->message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(SpeechModelStore::parakeetFiles().tokens));
  EXPECT_TRUE(QFileInfo::exists(SpeechModelStore::parakeetFiles().encoder));
  const qint64 pid = host->hostProcessId();
  EXPECT_NE(pid, 0);  // the page never reached the toolkit, so the host lives on

  test::awaitTask(manager.loadModel(kParakeet));
  EXPECT_EQ(tokenDownloads(), 2);
  EXPECT_EQ(host->hostProcessId(), pid);
}

}  // namespace
}  // namespace wendril
