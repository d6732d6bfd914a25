/*
 * Downloads one speech model and one cleanup model from a local HTTP server into a temporary data
 * folder, then walks that folder and checks the permission bits of what it finds. The server's
 * address goes into the settings under two keys, so the hub client and the cleanup manager both
 * fetch from it. The served file names come from the app's own model descriptors, so the downloads
 * ask for paths the server knows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "platform/linux/HttpModelHubClient.h"
#include "speech/ModelManager.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/FakeSpeechToolkitEngine.h"
#include "support/FakeWhisperEngine.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedDataDir.h"

using namespace wendril;
using namespace wendril::test;

namespace {

// Lists `files` for `repository` and serves each of them.
void serveRepository(LocalHttpServer& server, const QString& repository, const QMap<QString, QByteArray>& files) {
  QJsonArray listing;
  for (auto file = files.begin(); file != files.end(); ++file) {
    // The listed size is the length of the body served below, so listing and download agree.
    listing.append(QJsonObject{{"type", "file"}, {"path", file.key()}, {"size", file.value().size()}});
    LocalHttpServer::Response response;
    response.body = file.value();
    server.serve("/" + repository + "/resolve/main/" + file.key(), response);
  }
  server.serveJson("/api/models/" + repository + "/tree/main", QJsonDocument(listing).toJson());
}

// Puts the process's file-creation mask back when it goes.
struct ScopedUmask {
  // umask sets the new mask and returns the old one, so this one call does both.
  explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous); }
  mode_t previous;
};

// With the usual mask, which leaves new folders and files readable by everyone, a session that
// downloads a speech model and a cleanup model leaves everything it made for the owner alone.
TEST(ModelFileModesTest, EveryFolderAndFileOfADownloadedModelIsTheOwnersAlone) {
  // The mask holds for the whole process. Under 022 a folder asked for with 0777 comes out as 0755
  // and a file asked for with 0666 as 0644, so the 0700 and 0600 expected below need narrower
  // modes than the defaults.
  const ScopedUmask mask(022);
  const ScopedDataDir dataDir;
  LocalHttpServer server;
  InMemorySettingsStore settings;
  settings.setValue(HttpModelHubClient::baseUrlKey, server.baseUrl());
  settings.setValue(TextCleanupManager::modelHubBaseURLKey, server.baseUrl());
  HttpModelHubClient hub(settings);

  const SpeechModelDescriptor whisperRow = *SpeechModelDescriptor::descriptor("openai_whisper-tiny.en");
  const SpeechModelSource speechSource = *SpeechModelStore::source(whisperRow);
  QMap<QString, QByteArray> speechFiles;
  for (const QString& file : speechSource.files) speechFiles.insert(file, "weights of " + file.toUtf8());
  serveRepository(server, speechSource.repository, speechFiles);

  const LocalCleanupModelKind cleanupKind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;
  TextCleanupManager cleanup(settings, nullptr, &hub, cleanupKind);
  const QUrl cleanupAddress(cleanup.descriptor(cleanupKind).url);
  // The path starts with a slash, so section 0 is empty and sections 1 and 2 are the first two
  // names: "/a/b/c" gives "a/b".
  const QString cleanupRepository = cleanupAddress.path().section('/', 1, 2);
  serveRepository(server, cleanupRepository,
                  {{cleanup.descriptor(cleanupKind).fileName, "GGUF" + QByteArray(60, '\0')}});

  FakeWhisperEngine whisper;
  FakeSpeechToolkitEngine toolkit;
  ModelManager speech(whisper, toolkit, hub, whisperRow.name);
  awaitTask(speech.loadModel(whisperRow.name));
  // The result of loadModel is dropped above, so this check is what shows that the speech files
  // arrived.
  ASSERT_TRUE(SpeechModelStore::hasAllFiles(whisperRow));
  const Result<void> downloaded = awaitTask(cleanup.downloadModelFile(cleanupKind));
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message.toStdString();

  int folders = 0;
  int files = 0;
  // Hidden and system entries are included so that a leftover dot file is checked too.
  QDirIterator walk(dataDir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
  while (walk.hasNext()) {
    const QString path = walk.next();
    struct stat status {};
    // lstat looks at a link itself, not its target, so a symbolic link fails the regular-file
    // check below.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    const mode_t mode = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
      ++folders;
      EXPECT_EQ(mode, 0700u) << path.toStdString();
    } else {
      ++files;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << path.toStdString();
      EXPECT_EQ(mode, 0600u) << path.toStdString();
    }
  }
  // whisper-models, its models folder and the row's own, and the cleanup models folder.
  EXPECT_GE(folders, 4);
  // An exact count: one extra file left by a download fails here, and so does a walk that found
  // nothing to check.
  EXPECT_EQ(files, speechFiles.size() + 1);
}

}  // namespace
