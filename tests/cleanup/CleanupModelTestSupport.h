/*
 * Supplies the fixture and the hand-driven hub for tests of the cleanup model manager. The fixture
 * builds a manager over fakes for engine, hub, clock and scheduler, and collects its log lines and
 * state changes in lists. Files reach the manager either by being written straight into the models
 * folder or by being offered on the hub, which queues each download until the test finishes or
 * fails it. Managers hold pointers to the fixture's members, so they must be gone before those
 * members are.
 */
#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPromise>
#include <QTemporaryDir>
#include <deque>
#include <memory>

#include "cleanup/CleanupBackendError.h"
#include "cleanup/CleanupOutcome.h"
#include "cleanup/TextCleanupManager.h"
#include "core/SettingsStore.h"
#include "platform/ModelHubClient.h"
#include "support/Await.h"
#include "support/FakeLlamaChat.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataDir.h"

namespace wendril {

// GoogleTest finds this by the namespace of its argument, so it has to stay beside
// CleanupModelState, outside the test namespace.
inline void PrintTo(const CleanupModelState& state, std::ostream* os) {
  // Indexed by the numeric value of the state, so the names must keep the order of the enum.
  static const char* const names[] = {"downloading", "loadingModel", "idle", "ready", "error"};
  *os << names[static_cast<int>(state.state)];
  if (state.kind) *os << '(' << rawValue(*state.kind).toStdString() << ", " << state.progress << ')';
}

}  // namespace wendril

namespace wendril::test {

// The bytes of a file that passes for a GGUF model.
inline QByteArray ggufBytes(qsizetype size = 64) {
  // The explicit length is needed because the literal contains zero bytes, at which the text would
  // otherwise end.
  QByteArray bytes("GGUF\x03\x00\x00\x00", 8);
  // Pads up to the requested size: 64 gives 56 zeros after the 8 header bytes. A size below 8 adds
  // nothing, so the result is never shorter than the header.
  bytes.append(QByteArray(std::max<qsizetype>(size - bytes.size(), 0), '\0'));
  return bytes;
}

// A model hub the test drives by hand: listings come from `repositories`; downloads wait until
// the test reports progress and finishes or fails them.
class ScriptedModelHub final : public ModelHubClient {
 public:
  QFuture<Result<QList<ModelHubFile>>> listFiles(const QString& repository, const QString&) override {
    // Recorded before the lookup, so requests for unknown repositories count too.
    listings.append(repository);
    if (!repositories.contains(repository)) {
      return QtFuture::makeReadyFuture(Result<QList<ModelHubFile>>(
          DomainError(QStringLiteral("Wendril.ModelHub"), 404, QStringLiteral("The model hub answered HTTP 404."))));
    }
    return QtFuture::makeReadyFuture(Result<QList<ModelHubFile>>(repositories.value(repository)));
  }

  QFuture<Result<void>> download(const ModelHubDownloadRequest& request) override {
    auto promise = std::make_shared<QPromise<Result<void>>>();
    promise->start();
    // The future stays unfinished until finish() or fail() takes this entry; the oldest request is
    // served first.
    pending.push_back({request, promise});
    ++downloadCount;
    return promise->future();
  }

  // Lists `content` as the kind's file.
  void offer(const CleanupModelDescriptor& row, const QByteArray& content) {
    // Takes the last two path parts before the marker: a URL ending in
    // owner/repo/resolve/main/file.gguf yields owner/repo.
    const QStringList parts = row.url.split(QStringLiteral("/resolve/main/")).first().split(QLatin1Char('/'));
    const QString repository = parts.at(parts.size() - 2) + QLatin1Char('/') + parts.last();
    // Replaces the repository's whole listing with this one file. The size is fixed here, so
    // changing `contents` later makes the download differ from its listing.
    repositories[repository] = {{row.fileName, content.size()}};
    contents[row.fileName] = content;
  }

  bool downloading() const { return !pending.empty(); }
  // Needs a pending download, as do finish() and fail(); wait for downloading() first. The request
  // stays in the queue.
  void progress(double fraction) { pending.front().request.progress(fraction); }
  // Writes the offered bytes where the client would and reports success.
  void finish() {
    auto [request, promise] = pending.front();
    // Removed before the promise is completed, so code resumed by the result can request another
    // download without it being mixed up with this one.
    pending.pop_front();
    for (const ModelHubFile& file : request.files) {
      const QString path = request.destination + QLatin1Char('/') + file.path;
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile out(path);
      EXPECT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(contents.value(file.path));
    }
    promise->addResult(Result<void>());
    promise->finish();
  }
  // Reports the error without writing a file.
  void fail(const DomainError& error) {
    auto [request, promise] = pending.front();
    pending.pop_front();
    promise->addResult(Result<void>(error));
    promise->finish();
  }

  QHash<QString, QList<ModelHubFile>> repositories;
  QHash<QString, QByteArray> contents;
  QStringList listings;
  // Counts requests as they arrive, whatever their outcome.
  int downloadCount = 0;

 private:
  struct Pending {
    ModelHubDownloadRequest request;
    std::shared_ptr<QPromise<Result<void>>> promise;
  };
  std::deque<Pending> pending;
};

// A manager over a fake chat engine and a hand-driven hub, in a data folder of its own.
class CleanupModelTest : public ::testing::Test {
 protected:
  using Kind = LocalCleanupModelKind;

  void SetUp() override {
    ASSERT_TRUE(dataDir.isValid());
    manager = makeManager();
  }
  // Destroys the manager while the fakes and lists it uses still exist.
  void TearDown() override { manager.reset(); }

  // Each manager made here reports into the same `lines`, `categories` and `states`, so a test
  // with two of them sees their entries mixed.
  std::unique_ptr<TextCleanupManager> makeManager(TextCleanupManager::ProbeExecutionOverride probe = {},
                                                  std::function<void()> shutdown = {}) {
    auto made = std::make_unique<TextCleanupManager>(settings, &llama, &hub, std::nullopt, std::map<Kind, bool>{},
                                                     std::move(probe), std::move(shutdown));
    made->debugLogger = [this](DebugLogCategory category, const QString& line) {
      lines.append(line);
      categories.append(category);
    };
    made->clock = &clock;
    made->scheduler = &scheduler;
    // A short real interval keeps tests that wait for a load quick.
    made->loadPollInterval = std::chrono::milliseconds(1);
    QObject::connect(made.get(), &TextCleanupManager::stateChanged,
                     [this, raw = made.get()] { states.push_back(raw->state()); });
    return made;
  }

  QString modelPath(Kind kind) const {
    return QDir(TextCleanupManager::modelsDirectory()).filePath(manager->descriptor(kind).fileName);
  }

  // Writes the file behind the manager's back, as if left by an earlier run. A failed ASSERT
  // leaves only this helper, not the calling test.
  void installModel(Kind kind, const QByteArray& bytes = ggufBytes()) {
    const QString path = modelPath(kind);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Waits to the end, so it suits only loads that need no further step from the test.
  void load(Kind kind) { awaitTask(manager->ensureModelLoaded(kind)); }
  // Moves the clock and the scheduled limits on together.
  void advance(double seconds) {
    scheduler.onAdvance = [this](double now) {
      // The scheduler reports absolute time and the clock wants steps: reports of 5 and then 8
      // move it by 5 and then 3.
      clock.advance(now - clockAt);
      clockAt = now;
    };
    scheduler.advance(seconds);
  }
  double clockAt = 0;

  using Outcome = CleanupOutcome;
  static Outcome outcomeOf(QCoro::Task<QString>& task) { return waitForCleanupOutcome(task); }
  Outcome cleanup(const QString& user, std::optional<QString> prompt = QStringLiteral("Clean this."),
                  std::optional<Kind> kind = std::nullopt) {
    QCoro::Task<QString> task = manager->cleanup(user, prompt, kind);
    return outcomeOf(task);
  }

  ::wendril::test::ScopedDataDir dataDir;
  InMemorySettingsStore settings;
  ManualClock clock;
  // The generation time limit runs here, as the test moves it (with the clock, see advance()).
  FakeScheduler scheduler;
  FakeLlamaChat llama;
  ScriptedModelHub hub;
  QStringList lines;
  QList<DebugLogCategory> categories;
  std::vector<CleanupModelState> states;
  // Declared last, so it would also be destroyed before the members it points to.
  std::unique_ptr<TextCleanupManager> manager;
};

}  // namespace wendril::test
