/*
 * Builds the surroundings for speech tests: a temporary data folder, fake engines writing to one
 * log, and a fake hub listing the files of the rows in use. The constructor prepares folder and
 * hub; a test then puts model files in place or leaves them out, makes a manager and loads a model
 * by name. The static helpers block on the event loop until the manager's tasks finish, so tests
 * read as straight-line code.
 */
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/FakeModelHubClient.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"

namespace wendril::test {

inline const QString tinyEn = QStringLiteral("openai_whisper-tiny.en");
inline const QString smallEn = QStringLiteral("openai_whisper-small.en");
inline const QString small = QStringLiteral("openai_whisper-small");
inline const QString parakeet = QStringLiteral("toolkit_parakeet-v3");
inline const QString qwen3Asr = QStringLiteral("toolkit_qwen3-asr-0.6b-int8");

// The name must be in the catalogue, because the lookup result is dereferenced unchecked.
inline SpeechModelDescriptor row(const QString& name) { return *SpeechModelDescriptor::descriptor(name); }

// A data root of its own, fake engines sharing one call log, and a fake hub that knows every
// catalogue repository (8-byte files).
class SpeechTest : public ::testing::Test {
 protected:
  SpeechTest() {
    qputenv("WENDRIL_DATA_DIR", dataRoot.path().toUtf8());
    for (const SpeechModelDescriptor& entry : SpeechModelDescriptor::rowsInUse()) {
      const SpeechModelSource source = *SpeechModelStore::source(entry);
      QList<ModelHubFile> files{{QStringLiteral("README.md"), 3}};
      for (const QString& file : source.files) files.append({file, 8});
      hub.repositories.insert(source.repository, files);
    }
  }
  // This setting is static and outlives the fixture, so a test that turns it off cannot affect the
  // next one.
  ~SpeechTest() override { SpeechModelDescriptor::setQwen3AsrSupported(true); }

  std::unique_ptr<ModelManager> makeManager(ModelManager::ModelLoadOverride loadOverride = {},
                                            ModelManager::LoadRetryDelayOverride retryOverride = {}) {
    auto manager = std::make_unique<ModelManager>(whisper, toolkit, hub, SpeechModelDescriptor::defaultModelName,
                                                  std::move(loadOverride), std::move(retryOverride));
    // The logger captures this fixture, so the manager must not outlive it.
    manager->debugLogger = [this](DebugLogCategory category, const QString& line) {
      EXPECT_EQ(category, DebugLogCategory::model);
      logLines.append(line);
    };
    return manager;
  }

  // Puts every file of the row in place, as a finished download would.
  static void placeFiles(const SpeechModelDescriptor& entry) {
    const QString folder = SpeechModelStore::filesFolder(entry);
    const SpeechModelSource source = *SpeechModelStore::source(entry);
    for (const QString& file : source.files) writeFile(folder + QLatin1Char('/') + file, "data");
  }
  // A failed assertion here returns from this helper only; the calling test runs on, marked as
  // failed.
  static void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(content);
  }

  static void load(ModelManager& manager, const std::optional<QString>& name) { awaitTask(manager.loadModel(name)); }
  static std::optional<QString> transcribe(ModelManager& manager, std::vector<float> samples,
                                           std::optional<QString> language = std::nullopt) {
    return awaitTask(manager.transcribe(std::move(samples), std::move(language)));
  }

  QTemporaryDir dataRoot;
  // Declared before both engines, whose initialisers read it; members are built in declaration
  // order.
  std::shared_ptr<EngineCallLog> engineLog = std::make_shared<EngineCallLog>();
  FakeWhisperEngine whisper{engineLog};
  FakeSpeechToolkitEngine toolkit{true, engineLog};
  FakeModelHubClient hub;
  QStringList logLines;
};

}  // namespace wendril::test
