/*
 * Runs the model hub client against a local HTTP server and checks listings and downloads: paging,
 * progress, size and time limits, cancellation and disk space. The fixture points the client at
 * the server through the settings store; a test lays out the server's answers and then awaits the
 * client's future. A download gathers its files in a folder named after the destination with
 * .download added and moves them into place once complete, so the failure tests look for leftovers
 * there. Requests counted and bytes streamed by the server show how far the client went before it
 * stopped.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>

#include "core/BoundedReply.h"
#include "core/FileIO.h"
#include "core/SettingsStore.h"
#include "platform/linux/HttpModelHubClient.h"
#include "support/Await.h"
#include "support/LocalHttpServer.h"
#include "support/NoRenameDisk.h"

using namespace wendril;
using namespace wendril::test;
using namespace std::chrono_literals;

namespace {

// Byte i is seed + i % 23, so with seed 'a' bytes 0 to 22 run from 'a' to 'w' and byte 23 is 'a'
// again. A piece written at the wrong offset therefore shows in a comparison, unless it is off by
// a multiple of 23.
QByteArray bytes(qsizetype size, char seed) {
  QByteArray data(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) data[i] = char(seed + i % 23);
  return data;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty, so a comparison with expected content fails
  // instead of stopping the test.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class HttpModelHubClientTest : public ::testing::Test {
 protected:
  // The client member is built before this body runs, so it has to read the base address from the
  // settings later than at its construction.
  HttpModelHubClientTest() {
    // Stored with a slash at the end, while the paths served begin with one; the client must not
    // ask for a doubled slash.
    settings.setValue(HttpModelHubClient::baseUrlKey, server.baseUrl() + "/");
    destination = folder.path() + "/models/acme-tiny";
  }

  void serveFile(const QString& path, const QByteArray& body) {
    LocalHttpServer::Response response;
    response.body = body;
    server.serve("/acme/tiny/resolve/main/" + path, response);
  }

  // Names no revision; the files are served under main, so the request's default has to lead
  // there.
  ModelHubDownloadRequest request(QList<ModelHubFile> files) {
    ModelHubDownloadRequest made;
    made.repository = "acme/tiny";
    made.files = std::move(files);
    made.destination = destination;
    return made;
  }

  // Nothing of a failed download may be left: neither the folder nor its temporary.
  void expectNothingLeft() {
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_FALSE(QFileInfo::exists(destination + ".download"));
  }

  // Members are destroyed in reverse order, so the client goes before the settings and the server
  // it uses.
  LocalHttpServer server;
  InMemorySettingsStore settings;
  HttpModelHubClient client{settings};
  QTemporaryDir folder;
  QString destination;
};

}  // namespace

TEST_F(HttpModelHubClientTest, ListsEveryFileAcrossPages) {
  LocalHttpServer::Response first;
  first.contentType = "application/json";
  // The directory entry must be dropped. For encoder.onnx the outer size, 134, is that of a Git
  // LFS pointer file, so the size to report is the 12900000 in the lfs object.
  first.body = R"([{"type":"directory","path":"tokenizer","size":0},
                   {"type":"file","path":"tokens.txt","size":836},
                   {"type":"file","path":"encoder.onnx","size":134,"lfs":{"oid":"abc","size":12900000,"pointerSize":134}}])";
  first.headers.append({"Link", ("<" + server.baseUrl() + "/page-2?cursor=xyz>; rel=\"next\"").toUtf8()});
  server.serve("/api/models/acme/tiny/tree/main", first);
  server.serveJson("/page-2", R"([{"type":"file","path":"tokenizer/vocab.json","size":2600000}])");

  const Result<QList<ModelHubFile>> listed = awaitFuture(client.listFiles("acme/tiny", "main"));

  ASSERT_TRUE(listed.ok()) << listed.error().message.toStdString();
  EXPECT_EQ(listed.value(),
            (QList<ModelHubFile>{{"tokens.txt", 836}, {"encoder.onnx", 12900000}, {"tokenizer/vocab.json", 2600000}}));
  // A recursive listing returns files in subfolders as entries of their own, such as
  // tokenizer/vocab.json.
  EXPECT_EQ(server.requestedTargets().first(), "/api/models/acme/tiny/tree/main?recursive=true");
}

TEST_F(HttpModelHubClientTest, ListingFailures) {
  server.serveJson("/api/models/acme/garbled/tree/main", "<html>not a list</html>");
  struct Case {
    QString repository;
    int code;
  };
  // Nothing is served for acme/missing, so the server's 404 becomes the error's code; the garbled
  // listing does arrive, but is no JSON list.
  for (const Case& c : {Case{"acme/missing", 404}, Case{"acme/garbled", modelHubMalformedListing}}) {
    const Result<QList<ModelHubFile>> listed = awaitFuture(client.listFiles(c.repository, "main"));
    ASSERT_FALSE(listed.ok()) << c.repository.toStdString();
    EXPECT_EQ(listed.error().domain, "Wendril.ModelHub");
    EXPECT_EQ(listed.error().code, c.code);
  }
}

TEST_F(HttpModelHubClientTest, DownloadsWithProgressAndMovesTheFolderIntoPlaceWhenComplete) {
  const QByteArray encoder = bytes(600 * 1024, 'a');
  const QByteArray vocab = bytes(3000, 'k');
  // Large files sit behind a redirect to another address, as on the public hub.
  server.redirect("/acme/tiny/resolve/main/encoder.onnx", server.baseUrl() + "/cdn/encoder");
  // The rest of the encoder waits until progress on its first part is reported: a reader may
  // take a whole body in one piece, and progress is owed while a file is still arriving.
  LocalHttpServer::Response cdn;
  cdn.chunks = {encoder.left(200 * 1024), encoder.mid(200 * 1024)};
  // Chunks count from 0: the first 200 KiB go out at once and chunk 1 waits for
  // releaseHeldStreams().
  cdn.holdBefore = 1;
  server.serve("/cdn/encoder", cdn);
  serveFile("tokenizer/vocab.json", vocab);

  QList<double> progress;
  bool progressOffMainThread = false;
  ModelHubDownloadRequest made = request({{"encoder.onnx", encoder.size()}, {"tokenizer/vocab.json", vocab.size()}});
  made.progress = [&](double fraction) {
    // The first report frees the rest of the encoder. A client that reported only finished files
    // could not get here, as the file would not finish.
    if (progress.isEmpty()) server.releaseHeldStreams();
    progress.append(fraction);
    if (QThread::currentThread() != qApp->thread()) progressOffMainThread = true;
  };
  const Result<void> downloaded = awaitFuture(client.download(made));

  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message.toStdString();
  EXPECT_EQ(readAll(destination + "/encoder.onnx"), encoder);
  EXPECT_EQ(readAll(destination + "/tokenizer/vocab.json"), vocab);
  EXPECT_FALSE(QFileInfo::exists(destination + ".download"));
  ASSERT_GE(progress.size(), 3);
  // At the first report at most 204800 of 617400 bytes are there, about 0.33, against about 0.995
  // for the whole encoder: the report came while the file was still arriving.
  EXPECT_LT(progress.first(), double(encoder.size()) / double(encoder.size() + vocab.size()));
  // Progress counts over the whole request, so it must not fall back when the second file begins.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.last(), 1.0);
  EXPECT_FALSE(progressOffMainThread);
}

TEST_F(HttpModelHubClientTest, AnInterruptedOrRefusedDownloadLeavesNothing) {
  const QByteArray body = bytes(40000, 'z');
  serveFile("good.bin", body);
  LocalHttpServer::Response cut;
  cut.body = body;
  cut.cutAfter = 10000;
  server.serve("/acme/tiny/resolve/main/cut.bin", cut);
  serveFile("short.bin", body.left(39000));
  serveFile("long.bin", body + "more");
  // Past its listed size in the second piece; the rest is held until the server stops, so only
  // a client that stops at once gets on.
  LocalHttpServer::Response overrun;
  // Listed at 30000 bytes below: the first piece stays under that, the second brings the total to
  // 40000.
  overrun.chunks = {body.left(20000), body.mid(20000), "never sent"};
  overrun.holdBefore = 2;
  server.serve("/acme/tiny/resolve/main/overrun.bin", overrun);

  struct Case {
    const char* name;
    ModelHubFile secondFile;
    std::optional<int> hubCode;  // when the failure is the hub's own
    // The start the message must have; left empty, it matches every message.
    QString says = {};
  };
  const Case cases[] = {
      {"missing file", {"absent.bin", 10}, 404},
      {"connection dropped mid-body",
       {"cut.bin", body.size()},
       modelHubIncompleteFile,
       "The download of cut.bin broke off after 10000 of 40000 bytes"},
      {"shorter than listed", {"short.bin", body.size()}, modelHubIncompleteFile},
      {"announced longer than listed",
       {"long.bin", body.size()},
       modelHubOversizedFile,
       "The file long.bin is larger than the 40000 bytes listed; its download was stopped."},
      {"streams past its listed size",
       {"overrun.bin", 30000},
       modelHubOversizedFile,
       "The file overrun.bin is larger than the 30000 bytes listed; its download was stopped."},
      {"path outside the folder", {"../escape.bin", 10}, modelHubUnsafePath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // good.bin is listed first, so a file that did arrive whole has to be removed again when the
    // second one fails.
    const Result<void> downloaded = awaitFuture(client.download(request({{"good.bin", body.size()}, c.secondFile})));
    ASSERT_FALSE(downloaded.ok());
    // A time-out would mean the client waited on the held piece instead of stopping at the excess.
    EXPECT_FALSE(downloaded.error().isNetwork(DomainError::timedOutCode));
    if (c.hubCode) {
      EXPECT_EQ(downloaded.error().domain, "Wendril.ModelHub");
      EXPECT_EQ(downloaded.error().code, *c.hubCode);
    }
    EXPECT_TRUE(downloaded.error().message.startsWith(c.says)) << downloaded.error().message.toStdString();
    expectNothingLeft();
  }
  // Where ../escape.bin would land, seen from the destination folder models/acme-tiny.
  EXPECT_FALSE(QFileInfo::exists(folder.path() + "/models/escape.bin"));
}

TEST_F(HttpModelHubClientTest, AListingTooLargeOrTooSlowIsRefused) {
  const qint64 cap = HttpModelHubClient::maxListingBytes;
  // Two brackets around size - 2 blanks: a valid, empty JSON list of exactly the given size, so
  // only its length can get it refused.
  const auto page = [](qint64 size) {
    LocalHttpServer::Response response;
    response.contentType = "application/json";
    response.body = "[" + QByteArray(size - 2, ' ') + "]";
    return response;
  };
  server.serve("/api/models/acme/huge/tree/main", page(cap + 1));
  // Each page within the cap, both together past it.
  LocalHttpServer::Response first = page(cap / 2 + 1);
  first.headers.append({"Link", ("<" + server.baseUrl() + "/page-2>; rel=\"next\"").toUtf8()});
  server.serve("/api/models/acme/paged/tree/main", first);
  // With an even cap the two pages add up to cap + 1 bytes, the least that is too much.
  server.serve("/page-2", page(cap / 2));
  // A byte every 20 ms for 40 s: never silent for the transfer time-out.
  LocalHttpServer::Response trickle;
  trickle.chunks = QList<QByteArray>(2000, QByteArray(" "));
  trickle.chunkInterval = 20ms;
  server.serve("/api/models/acme/slow/tree/main", trickle);
  // No length, and no end until the client goes (or 256 MB have gone).
  LocalHttpServer::Response endless;
  endless.endlessUpTo = qint64(256) << 20;
  server.serve("/api/models/acme/endless/tree/main", endless);

  struct Case {
    QString repository;
    // 60 s leaves the size limit to decide; 300 ms ends the slow listing, of which about 15 bytes
    // can have come by then.
    std::chrono::milliseconds listingTimeout;
    DomainError expected;
  };
  const Case cases[] = {
      {"acme/huge", 60s,
       DomainError("Wendril.ModelHub", modelHubOversizedListing,
                   "The model hub's file list for acme/huge is larger than 16 MB; it was not read.")},
      {"acme/paged", 60s,
       DomainError("Wendril.ModelHub", modelHubOversizedListing,
                   "The model hub's file list for acme/paged is larger than 16 MB; it was not read.")},
      {"acme/endless", 60s,
       DomainError("Wendril.ModelHub", modelHubOversizedListing,
                   "The model hub's file list for acme/endless is larger than 16 MB; it was not read.")},
      {"acme/slow", 300ms, DomainError::timedOut()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository.toStdString());
    client.listingTimeout = c.listingTimeout;
    const Result<QList<ModelHubFile>> listed = awaitFuture(client.listFiles(c.repository, "main"));
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().domain, c.expected.domain);
    EXPECT_EQ(listed.error().code, c.expected.code);
    EXPECT_EQ(listed.error().message, c.expected.message);
    if (c.repository == "acme/endless") {
      // The connection ends with the listing: what was sent stops within the read buffer and this
      // machine's socket buffers past the cap.
      ASSERT_TRUE(spinUntil([&] { return server.endedStreamCount() > 0; }));
      EXPECT_EQ(server.endlessStreamsLeftByClient(), 1);
      // One MiB of slack on top of the cap and the buffers, against the 256 MiB the server would
      // send to a client that read on.
      EXPECT_LT(server.streamedBytes(),
                cap + BoundedReply::readBufferBytes + LocalHttpServer::socketBufferBytes() + (1 << 20));
    }
  }
  // Asked for once, by acme/paged: its first page was within the cap, so the limit fell on the sum
  // and not on a single page.
  EXPECT_EQ(server.requestCount("/page-2"), 1);
}

TEST_F(HttpModelHubClientTest, AHubThatStopsAnsweringTimesOut) {
  LocalHttpServer::Response stalled;
  stalled.body = "never";
  // The body has the 5 bytes the request lists, so the delay is all that can fail the download.
  stalled.delay = 10min;
  server.serve("/acme/tiny/resolve/main/slow.bin", stalled);
  server.serve("/api/models/acme/tiny/tree/main", stalled);
  client.transferTimeout = 200ms;

  const Result<void> downloaded = awaitFuture(client.download(request({{"slow.bin", 5}})));
  ASSERT_FALSE(downloaded.ok());
  EXPECT_TRUE(downloaded.error().isNetwork(DomainError::timedOutCode)) << downloaded.error().message.toStdString();
  expectNothingLeft();

  const Result<QList<ModelHubFile>> listed = awaitFuture(client.listFiles("acme/tiny", "main"));
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(listed.error().isNetwork(DomainError::timedOutCode));
}

TEST_F(HttpModelHubClientTest, CancellingStopsTheDownloadAndLeavesNothing) {
  LocalHttpServer::Response stalled;
  stalled.body = "never";
  stalled.delay = 10min;
  server.serve("/acme/tiny/resolve/main/slow.bin", stalled);
  serveFile("fast.bin", "fast");

  ModelHubDownloadRequest made = request({{"fast.bin", 4}, {"slow.bin", 5}});
  made.cancellation = std::make_shared<CancellationToken>();
  QFuture<Result<void>> running = client.download(made);
  // Waits until the second file has been asked for, so the cancellation meets a transfer under way
  // and not one still to begin.
  ASSERT_TRUE(spinUntil([&] { return server.requestCount("/acme/tiny/resolve/main/slow.bin") == 1; }));
  made.cancellation->cancel();
  const Result<void> downloaded = awaitFuture(running);
  ASSERT_FALSE(downloaded.ok());
  EXPECT_TRUE(downloaded.error().isNetwork(DomainError::cancelledCode));
  expectNothingLeft();

  // Cancelled before it starts: nothing is fetched.
  ModelHubDownloadRequest early = request({{"fast.bin", 4}});
  early.cancellation = std::make_shared<CancellationToken>();
  early.cancellation->cancel();
  EXPECT_TRUE(awaitFuture(client.download(early)).error().isNetwork(DomainError::cancelledCode));
  // The one request is from the first download; the early one added none.
  EXPECT_EQ(server.requestCount("/acme/tiny/resolve/main/fast.bin"), 1);
}

TEST_F(HttpModelHubClientTest, FilesJoinAnExistingFolderOneByOne) {
  // The destination is there already, so the finished files have to be moved into it singly;
  // replacing the folder would lose other.gguf.
  QDir().mkpath(destination);
  QFile other(destination + "/other.gguf");
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("kept");
  other.close();
  serveFile("model.gguf", "new model");

  ASSERT_TRUE(awaitFuture(client.download(request({{"model.gguf", 9}}))).ok());
  EXPECT_EQ(readAll(destination + "/model.gguf"), "new model");
  EXPECT_EQ(readAll(destination + "/other.gguf"), "kept");
  EXPECT_FALSE(QFileInfo::exists(destination + ".download"));
}

namespace {

// Where the writes of files close them to others: on the main thread, or elsewhere.
std::atomic<int> closedOnTheMainThread{0};
// Atomic, because the counting hook can run on a thread other than the one that reads the totals.
std::atomic<int> closedElsewhere{0};
// Counts the call by thread, then passes it on, so the files get their modes as usual.
int fchmodCounted(int fd, mode_t mode) {
  ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? closedOnTheMainThread : closedElsewhere);
  return ::fchmod(fd, mode);
}

}  // namespace

// Where the disk refuses every rename (a FUSE file system), the model's files are written at their
// place the way the stores are, instead of the download failing at its very end: beside the main
// thread, and only where the disk has room for the hidden copy each such write makes first.
TEST_F(HttpModelHubClientTest, OnADiskThatRefusesEveryRenameTheFilesAreWrittenInPlace) {
  NoRenameDisk disk;
  if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
  destination = disk.filePath("models/acme-tiny");
  const QByteArray model = bytes(70000, 'm');
  serveFile("model.bin", model);
  serveFile("tokenizer/vocab.json", "{}");
  // Renames and chmod go to the real system calls; the refusal comes from the disk itself, and
  // only fchmod is counted.
  const FileSystemCalls counted{[](const char* from, const char* to, unsigned int flags) {
                                  return flags ? ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) : ::rename(from, to);
                                },
                                fchmodCounted, ::chmod};
  setFileSystemCallsForTesting(&counted);
  closedOnTheMainThread = 0;
  closedElsewhere = 0;

  const Result<void> downloaded =
      awaitFuture(client.download(request({{"model.bin", model.size()}, {"tokenizer/vocab.json", 2}})));
  // Unset before the assertions: a failing ASSERT returns from the test, and the pointer would
  // outlive the local table.
  setFileSystemCallsForTesting(nullptr);

  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message.toStdString();
  EXPECT_EQ(closedOnTheMainThread.load(), 0) << "written in place on the main thread";
  // Without this the zero above could just mean that the hook was never called.
  EXPECT_GT(closedElsewhere.load(), 0);
  EXPECT_EQ(readAll(destination + "/model.bin"), model);
  EXPECT_EQ(readAll(destination + "/tokenizer/vocab.json"), "{}");
  EXPECT_FALSE(QFileInfo::exists(destination + ".download"));
  // Hidden entries are listed too, so a leftover of the in-place writes would show.
  EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"model.bin", "tokenizer"}));

  // Room for the download, not for writing the largest file twice over beside it.
  destination = disk.filePath("models/acme-other");
  // Above the kept reserve, 140002 bytes are free: the 70002 of the download plus one more copy of
  // model.bin. Needed are 70002 + 2 * 70000 = 210002, so the download is refused.
  client.freeBytes = [this, &model](const QString&) -> std::optional<qint64> {
    return client.keptFreeBytes + model.size() + 2 + model.size();
  };
  const Result<void> refused =
      awaitFuture(client.download(request({{"model.bin", model.size()}, {"tokenizer/vocab.json", 2}})));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, modelHubNoSpace);
  EXPECT_TRUE(refused.error().message.startsWith(
      "The model's files need 210002 bytes (140000 of them to write them in place, as this disk renames nothing)"))
      << refused.error().message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(destination));
}

// A listing without sizes set no bound at all, and an endless body filled the disk: such a file
// stops at the most a model file is, or sooner where the disk would fill, and a download that
// cannot fit does not start.
TEST_F(HttpModelHubClientTest, EveryDownloadIsCappedAndSaysWhyItStopped) {
  LocalHttpServer::Response listing;
  listing.contentType = "application/json";
  listing.body = R"([{"type":"file","path":"model.bin"},{"type":"file","path":"config.json"}])";
  server.serve("/api/models/acme/tiny/tree/main", listing);
  serveFile("config.json", bytes(300000, 'c'));
  // 3 MiB, under the 4 MiB cap set below, so only the shrinking disk can stop it.
  serveFile("weights.bin", bytes(3 << 20, 'w'));
  LocalHttpServer::Response endless;
  endless.endlessUpTo = qint64(256) << 20;
  server.serve("/acme/tiny/resolve/main/model.bin", endless);

  const Result<QList<ModelHubFile>> listed = awaitFuture(client.listFiles("acme/tiny", "main"));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), 2);
  // A missing size is listed as -1, and the file goes into the requests below with that value.
  EXPECT_EQ(listed.value().front().size, -1);
  const ModelHubFile endlessFile = listed.value().front();
  const ModelHubFile config = listed.value().back();

  constexpr qint64 cap = 4 << 20;
  constexpr qint64 keptFree = 1 << 20;
  // These two limits are the 4194304 and 1048576 bytes named in the messages below.
  client.maxUnlistedFileBytes = cap;
  client.keptFreeBytes = keptFree;
  struct Case {
    const char* name;
    QList<ModelHubFile> files;
    qint64 free;
    std::optional<int> code;  // none: the download succeeds
    QString says = {};
    // What the disk has free once the download began, where others fill it meanwhile.
    std::optional<qint64> freeLater = std::nullopt;
  };
  // One such size fits a qint64, whose largest value is 2^63 - 1; two already add up to one more
  // than that.
  const qint64 huge = qint64(1) << 62;
  // An unsized file stops at the smaller of the cap and what is free beyond the reserve: with 3
  // MiB free and 1 MiB kept, 2097152 bytes. A listed size is checked up front: 300000 + 1048576 =
  // 1348576 bytes would be needed and 1348575 are free, one too few.
  const Case cases[] = {
      {"no size, within the cap", {config}, qint64(1) << 40, std::nullopt},
      {"no size, an endless body",
       {config, endlessFile},
       qint64(1) << 40,
       modelHubUnsizedTooLarge,
       "The model server listed no size for model.bin and sent more than 4194304 bytes, the most a model file is "
       "taken at; its download was stopped."},
      {"no size, an endless body on a disk nearly full",
       {endlessFile},
       keptFree + (2 << 20),
       modelHubNoSpace,
       "The model server listed no size for model.bin and sent more than the 2097152 bytes that fit on the disk "
       "while Wendril keeps 1048576 bytes free; its download was stopped."},
      {"listed sizes past the free space",
       {{"config.json", 300000}},
       keptFree + 299999,
       modelHubNoSpace,
       "The model's files need 300000 bytes and 1348575 bytes are free"},
      // Added up, they wrapped past 2^63 and passed the free-space check; each was its own cap.
      {"three listed sizes of 2^62, an endless body",
       {{"model.bin", huge}, {"model.bin", huge}, {"model.bin", huge}},
       qint64(1) << 40,
       modelHubMalformedListing,
       "The model hub listed 4611686018427387904 bytes for model.bin, more than the 4194304 bytes a model file can "
       "be; the download was not started."},
      {"a listed size that fits, on a disk filled by others meanwhile",
       {{"weights.bin", 3 << 20}},
       qint64(1) << 40,
       modelHubNoSpace,
       "The disk of " + QDir::toNativeSeparators(destination) + " filled while weights.bin was downloaded",
       keptFree - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves config.json in place; it is removed so that each case begins without
    // it.
    QFile::remove(destination + "/config.json");
    // The server's counts run on from case to case, so each case compares against its own start.
    const int configRequests = server.requestCount("/acme/tiny/resolve/main/config.json");
    const qint64 streamedBefore = server.streamedBytes();
    const int endedBefore = server.endedStreamCount();
    const int modelRequests = server.requestCount("/acme/tiny/resolve/main/model.bin");
    QString askedAbout;
    int asked = 0;
    // Holds references to this pass's variables, so it has to be set anew before each download.
    // The first question gets c.free, later ones c.freeLater where the case has one.
    client.freeBytes = [&](const QString& folder) -> std::optional<qint64> {
      askedAbout = folder;
      return asked++ > 0 && c.freeLater ? *c.freeLater : c.free;
    };
    const Result<void> downloaded = awaitFuture(client.download(request(c.files)));
    // A listing that is plainly wrong is refused before anything is looked at.
    EXPECT_EQ(askedAbout, c.code == modelHubMalformedListing ? QString() : destination + ".download");
    if (!c.code) {
      ASSERT_TRUE(downloaded.ok()) << downloaded.error().message.toStdString();
      EXPECT_EQ(QFileInfo(destination + "/config.json").size(), 300000);
      continue;
    }
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().domain, "Wendril.ModelHub");
    EXPECT_EQ(downloaded.error().code, *c.code);
    EXPECT_TRUE(downloaded.error().message.startsWith(c.says)) << downloaded.error().message.toStdString();
    // Only the temporary folder is checked: the destination itself stays from the case that
    // succeeded.
    EXPECT_FALSE(QFileInfo::exists(destination + ".download"));
    if (c.freeLater) {
      // Asked for once, so the download did begin; the check before the start had found room
      // enough.
      EXPECT_EQ(server.requestCount("/acme/tiny/resolve/main/weights.bin"), 1) << "stopped as it grew";
    } else if (c.files.contains(endlessFile)) {
      // The connection ends with the file: what was sent stops about a socket buffer past the cap.
      ASSERT_TRUE(spinUntil([&] { return server.endedStreamCount() > endedBefore; }));
      // 16 MiB of allowance for buffers; the server would have sent up to 256 MiB.
      EXPECT_LT(server.streamedBytes() - streamedBefore, cap + (16 << 20));
    } else {
      EXPECT_EQ(server.requestCount("/acme/tiny/resolve/main/config.json"), configRequests) << "never started";
      EXPECT_EQ(server.requestCount("/acme/tiny/resolve/main/model.bin"), modelRequests) << "never started";
    }
  }
}
