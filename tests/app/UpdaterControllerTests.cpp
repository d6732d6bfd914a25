/*
 * Drives the update checker against a local HTTP server, with a fake scheduler in place of real
 * waiting. Settings hold the feed address, making a controller queues its delayed check, and
 * running the scheduler sets the fetch going; the reply then arrives through the Qt event loop, so
 * tests spin until feedChecked fires. A response has to be served and the spy attached before the
 * scheduler runs. The last test needs none of this and compares version strings directly.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/UpdaterController.h"
#include "core/BoundedReply.h"
#include "core/SettingsStore.h"
#include "support/Await.h"
#include "support/FakeScheduler.h"
#include "support/LocalHttpServer.h"

namespace wendril {
namespace {

using test::LocalHttpServer;
using test::spinUntil;

// Builds an appcast with one item per version, in the order given, which matters because the first
// usable version decides. An empty string still yields a version element, only without text.
QByteArray feed(const QStringList& versions) {
  QByteArray xml = R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">)"
                   "<channel>";
  for (const QString& version : versions) {
    xml += "<item><sparkle:shortVersionString>" + version.toUtf8() + "</sparkle:shortVersionString></item>";
  }
  return xml + "</channel></rss>";
}

class UpdaterControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { settings.setValue(UpdaterController::feedURLKey, server.baseUrl() + "/appcast.xml"); }

  std::unique_ptr<UpdaterController> make(QString running = QStringLiteral("1.9")) {
    // The lambda copies the version, so the controller can ask for it after this function's
    // parameter is gone.
    return std::make_unique<UpdaterController>(settings, scheduler, [running] { return std::optional(running); });
  }

  // Serves `body` as the feed and runs one check to its end; whether an update is available.
  bool check(const QByteArray& body, int status = 200, const QString& running = QStringLiteral("1.9")) {
    LocalHttpServer::Response response;
    response.status = status;
    response.body = body;
    server.serve("/appcast.xml", response);
    std::unique_ptr<UpdaterController> updater = make(running);
    // Attached before the scheduler runs, since a spy misses signals sent before it existed.
    QSignalSpy checked(updater.get(), &UpdaterController::feedChecked);
    scheduler.runAll();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // bool. After a timeout the result is therefore still returned, but the test has already
    // failed.
    EXPECT_TRUE(spinUntil([&] { return !checked.isEmpty(); }));
    return updater->updateAvailable();
  }

  InMemorySettingsStore settings;
  test::FakeScheduler scheduler;
  LocalHttpServer server;
};

TEST_F(UpdaterControllerTest, ChecksOnceFifteenSecondsAfterItIsMade) {
  LocalHttpServer::Response response;
  response.body = feed({"2.0"});
  server.serve("/appcast.xml", response);
  std::unique_ptr<UpdaterController> updater = make();
  EXPECT_EQ(scheduler.delays, std::vector<double>{15.0});
  // Still zero although the controller exists: making it only queues the check.
  EXPECT_EQ(server.requestCount("/appcast.xml"), 0);
  scheduler.runAll();
  ASSERT_TRUE(spinUntil([&] { return updater->updateAvailable(); }));
  EXPECT_EQ(server.requestCount("/appcast.xml"), 1);
  // Nothing is queued again after the check, so one controller makes one scheduled check.
  EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(UpdaterControllerTest, ACheckerReleasedBeforeItsTimeNeverFetches) {
  // Destroys the controller while its check is still due; running the scheduler afterwards must
  // neither fetch nor touch the destroyed object.
  make().reset();
  scheduler.runAll();
  QCoreApplication::processEvents();
  EXPECT_EQ(server.requestCount("/appcast.xml"), 0);
}

TEST_F(UpdaterControllerTest, ComparesTheFirstFeedVersionWithTheRunningOne) {
  struct Case {
    const char* name;
    QByteArray body;
    int status;
    bool available;
  };
  // As text 1.10 would sort before 1.9, but 10 is greater than 9 as a number. In the older case
  // 1.8 settles the answer, and the 3.0 behind it must not count.
  const QList<Case> cases{
      {"newer", feed({"2.0", "1.0"}), 200, true},
      {"numeric order: 1.10 is after 1.9", feed({"1.10"}), 200, true},
      {"same", feed({"1.9"}), 200, false},
      {"older", feed({"1.8", "3.0"}), 200, false},
      {"an empty element is passed over", feed({"", "2.0"}), 200, true},
      {"an error page is read like a feed", feed({"2.0"}), 500, true},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.body, c.status), c.available) << c.name;
}

TEST_F(UpdaterControllerTest, FeedsWithoutAVerdictChangeNothing) {
  struct Case {
    const char* name;
    QByteArray body;
  };
  // The malformed feed breaks off inside a title, so its 2.0 is never in a version element. The
  // byte 0xFF cannot occur in UTF-8, which spoils the last feed although its version looks newer.
  const QList<Case> cases{
      {"malformed", "<rss><channel><item><title>2.0"},
      {"only empty version elements", feed({"", ""})},
      {"not UTF-8", "<sparkle:shortVersionString>2.0\xff</sparkle:shortVersionString>"},
  };
  // False here means a check that ended: check() also expects feedChecked, so a feed that left the
  // check hanging would fail the test.
  for (const Case& c : cases) EXPECT_FALSE(check(c.body)) << c.name;
}

TEST_F(UpdaterControllerTest, AFeedTooLargeOrTooSlowIsRefusedUnread) {
  // Each names a newer version first: only the refusal keeps it from counting.
  const QByteArray newer = feed({"2.0"});
  LocalHttpServer::Response atCap;
  // Padding fills the body to exactly maxFeedBytes, the largest size still read. The next body
  // pads by the full cap, so it is over by the length of the feed itself.
  atCap.body = newer + QByteArray(UpdaterController::maxFeedBytes - newer.size(), ' ');
  LocalHttpServer::Response tooLarge;
  tooLarge.body = newer + QByteArray(UpdaterController::maxFeedBytes, ' ');
  LocalHttpServer::Response trickle;
  // A byte every 20 ms for 40 s after the version.
  trickle.chunks = QList<QByteArray>{newer} + QList<QByteArray>(2000, QByteArray(" "));
  trickle.chunkInterval = std::chrono::milliseconds(20);
  // No length, and no end until the client goes (or 256 MB have gone).
  LocalHttpServer::Response endless;
  endless.endlessUpTo = qint64(256) << 20;
  struct Case {
    const char* name;
    LocalHttpServer::Response response;
    std::chrono::milliseconds timeout;
    bool available;
    std::optional<QString> failure;
  };
  // Thirty seconds keeps the deadline out of the size cases. The trickle adds only 2,000 bytes to
  // a short feed, so it can fail on time alone; its 300 ms appear in the message as 0.3 seconds.
  const QList<Case> cases{
      {"at the cap", atCap, std::chrono::seconds(30), true, std::nullopt},
      {"past the cap", tooLarge, std::chrono::seconds(30), false,
       "The update feed is larger than 1 MB; it was not read."},
      {"no length, never ending", endless, std::chrono::seconds(30), false,
       "The update feed is larger than 1 MB; it was not read."},
      {"past the deadline", trickle, std::chrono::milliseconds(300), false,
       "The update feed did not arrive within 0.3 seconds; the check was given up."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/appcast.xml", c.response);
    std::unique_ptr<UpdaterController> updater = make();
    // Set before the scheduler runs, because that is when the fetch starts.
    updater->fetchTimeout = c.timeout;
    QSignalSpy checked(updater.get(), &UpdaterController::feedChecked);
    scheduler.runAll();
    ASSERT_TRUE(spinUntil([&] { return !checked.isEmpty(); }));
    EXPECT_EQ(updater->updateAvailable(), c.available);
    EXPECT_EQ(updater->failure(), c.failure);
    if (c.response.endlessUpTo) {
      // The connection ends with the check: what was sent stops within the read buffer and this
      // machine's socket buffers past the cap.
      ASSERT_TRUE(spinUntil([&] { return server.endedStreamCount() > 0; }));
      EXPECT_EQ(server.endlessStreamsLeftByClient(), 1);
      EXPECT_LT(server.streamedBytes(), UpdaterController::maxFeedBytes + BoundedReply::readBufferBytes +
                                            LocalHttpServer::socketBufferBytes() + (1 << 20));
    }
  }
}

TEST_F(UpdaterControllerTest, NoFeedAddressOrNoServerEndsSilently) {
  settings.setValue(UpdaterController::feedURLKey, QString());
  std::unique_ptr<UpdaterController> updater = make();
  QSignalSpy noFeed(updater.get(), &UpdaterController::feedChecked);
  scheduler.runAll();
  // Without an address the check stops before any fetch and does not even report feedChecked.
  EXPECT_TRUE(noFeed.isEmpty());

  settings.setValue(UpdaterController::feedURLKey, "http://127.0.0.1:1/appcast.xml");
  QSignalSpy checked(updater.get(), &UpdaterController::feedChecked);
  // Called directly, as the one scheduled check is spent. The same controller picks up the new
  // address, so the setting is read at each check.
  updater->checkFeedVersion();
  ASSERT_TRUE(spinUntil([&] { return !checked.isEmpty(); }));
  EXPECT_FALSE(updater->updateAvailable());
}

TEST(UpdaterVersionOrderTest, ComparesDigitRunsAsNumbers) {
  struct Case {
    const char* lhs;
    const char* rhs;
    int order;
  };
  // Leading zeros do not count, so 1.09 equals 1.9, and a version that merely continues another
  // comes after it. The 21-digit pair exceeds 64 bits, so digit runs cannot be compared by
  // converting them to a built-in integer.
  const QList<Case> cases{
      {"2.0", "1.9", 1},   {"1.9", "1.9", 0},
      {"1.8", "1.9", -1},  {"1.10", "1.9", 1},
      {"1.9.1", "1.9", 1}, {"1.09", "1.9", 0},
      {"10", "9", 1},      {"1.0b2", "1.0b10", -1},
      {"1.0", "1.0a", -1}, {"123456789012345678901", "123456789012345678900", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdaterController::compareVersions(c.lhs, c.rhs), c.order) << c.lhs << " vs " << c.rhs;
    // Swapping the sides must flip the sign, and equal versions stay at 0.
    EXPECT_EQ(UpdaterController::compareVersions(c.rhs, c.lhs), -c.order) << c.rhs << " vs " << c.lhs;
  }
}

}  // namespace
}  // namespace wendril
