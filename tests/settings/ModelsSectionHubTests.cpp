// The Models page against a local HTTP server standing in for the model hub: a real download
// through the hub client, seen in the inventory from start to end, and its removal.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "SettingsRig.h"
#include "cleanup/TextCleanupManager.h"
#include "platform/linux/HttpModelHubClient.h"
#include "settings/ModelInventoryCard.h"
#include "settings/ModelsSection.h"
#include "settings/SettingsView.h"
#include "support/Await.h"
#include "support/FakeLlamaChat.h"
#include "support/FakeScheduler.h"
#include "support/LocalHttpServer.h"
#include "support/TinyGguf.h"

namespace wendril::test {
namespace {

TEST(ModelsSectionHubTest, ACleanupModelIsDownloadedFromTheInventoryAndRemovedAgain) {
  LocalHttpServer server;
  FakeLlamaChat llama;
  SettingsRig rig;
  rig.settings.setValue(TextCleanupManager::modelHubBaseURLKey, server.baseUrl());
  HttpModelHubClient hub{rig.settings};
  AppServices services = rig.services();
  services.llamaChat = &llama;
  services.cleanupModelHub = &hub;
  rig.state = std::make_unique<AppState>(rig.settings, rig.secrets, rig.debugLog, std::move(services));

  // The 2B model, served in two halves; the second waits until the test lets it go.
  const QByteArray model = tinyGgufBytes();
  const qsizetype half = model.size() / 2;
  server.serveJson(
      QStringLiteral("/api/models/unsloth/Qwen3.5-2B-GGUF/tree/main"),
      QStringLiteral(R"([{"type":"file","path":"Qwen3.5-2B-Q4_K_M.gguf","size":%1}])").arg(model.size()).toUtf8());
  LocalHttpServer::Response file;
  file.chunks = {model.left(half), model.mid(half)};
  file.holdBefore = 1;
  server.serve(QStringLiteral("/unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf"), file);

  SettingsView view(rig.environment(), SettingsSection::models);
  auto& section = *static_cast<ModelsSection*>(view.currentPage());
  FakeScheduler scheduler;
  section.inventory->scheduler = &scheduler;
  const QString id = QStringLiteral("cleanup-Qwen3.5-2B-Q4_K_M.gguf");
  const auto rowView = [&]() -> ModelInventoryRow* {
    for (ModelInventoryRow* candidate : section.inventory->rowViews()) {
      if (candidate->row.id == id) return candidate;
    }
    return nullptr;
  };
  const auto statusLine = [&] {
    QCoreApplication::processEvents();
    return rowView()->statusLabel->text();
  };

  ASSERT_EQ(statusLine(), "Not loaded");
  QTest::mouseClick(rowView()->downloadButton, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return statusLine() == "Downloading 50%"; })) << statusLine().toStdString();
  EXPECT_EQ(section.downloadSummary->text(), "Downloading Qwen 3.5 2B Q4_K_M (Fast) (50%)...");
  server.releaseHeldStreams();
  ASSERT_TRUE(spinUntil([&] { return statusLine() == "Loaded"; })) << statusLine().toStdString();
  const QString path = QDir(TextCleanupManager::modelsDirectory()).filePath(QStringLiteral("Qwen3.5-2B-Q4_K_M.gguf"));
  EXPECT_EQ(QFileInfo(path).size(), model.size());
  EXPECT_TRUE(section.downloadSummary->isHidden());
  // Only fetched: the selected model is still the chosen one and nothing was loaded.
  EXPECT_EQ(rig.state->textCleanupManager->selectedCleanupModelKind(), LocalCleanupModelKind::qwen35_0_8b_q4_k_m);
  EXPECT_TRUE(llama.loadsSeen.isEmpty());

  QTest::mouseClick(rowView()->removeButton, Qt::LeftButton);
  EXPECT_EQ(statusLine(), "Removing...");
  scheduler.advance(0.6);
  EXPECT_EQ(statusLine(), "Not loaded");
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_NE(rowView()->downloadButton, nullptr);
}

}  // namespace
}  // namespace wendril::test
