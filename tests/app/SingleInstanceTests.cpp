#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstring>

#include "app/SingleInstance.h"

using namespace wendril;
using Claim = SingleInstance::Claim;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::unique_ptr<SingleInstance> make(const QString& dataRoot) {
    return std::make_unique<SingleInstance>(dataRoot, sockets.path());
  }

  QTemporaryDir sockets;
};

TEST_F(SingleInstanceTest, ASecondLaunchForTheSameDataFolderTellsTheFirstAndEnds) {
  const auto first = make(QStringLiteral("/home/ada/.local/share/Wendril"));
  ASSERT_EQ(first->claim(), Claim::first);
  QSignalSpy launches(first.get(), &SingleInstance::anotherLaunch);

  const auto second = make(QStringLiteral("/home/ada/.local/share/Wendril/"));
  EXPECT_EQ(second->claim(), Claim::another);
  ASSERT_TRUE(launches.wait(5000));
  EXPECT_EQ(launches.count(), 1);

  // A launch with another data folder (a test, another profile) runs beside them.
  const auto elsewhere = make(QStringLiteral("/tmp/wendril-test-data"));
  EXPECT_EQ(elsewhere->claim(), Claim::first);
  EXPECT_NE(elsewhere->serverName(), first->serverName());
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
  const auto instance = make(QStringLiteral("/home/ada/.local/share/Wendril"));
  // A bound socket whose process is gone: the file stays, nobody accepts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(instance->serverName());
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(instance->serverName()));

  EXPECT_EQ(instance->claim(), Claim::first);
  QSignalSpy launches(instance.get(), &SingleInstance::anotherLaunch);
  EXPECT_EQ(make(QStringLiteral("/home/ada/.local/share/Wendril"))->claim(), Claim::another);
  EXPECT_TRUE(launches.wait(5000));
}

TEST_F(SingleInstanceTest, TheDataFolderItselfIsHeldSoALaunchWithAnotherRuntimeFolderEndsToo) {
  QTemporaryDir data;
  QTemporaryDir otherSockets;
  auto first = make(data.path());
  ASSERT_EQ(first->claim(), Claim::first);
  EXPECT_TRUE(QFile::exists(first->lockFilePath()));
  EXPECT_TRUE(first->lockFilePath().startsWith(data.path()));

  // Its socket is where the first one's is not: it cannot ask it to come forward.
  SingleInstance elsewhere(data.path(), otherSockets.path());
  EXPECT_EQ(elsewhere.claim(), Claim::anotherUnreachable);
  // One that can reach it still does.
  QSignalSpy launches(first.get(), &SingleInstance::anotherLaunch);
  EXPECT_EQ(make(data.path())->claim(), Claim::another);
  EXPECT_TRUE(launches.wait(5000));

  // The lock goes with the app that held it.
  first.reset();
  EXPECT_EQ(elsewhere.claim(), Claim::first);
}

TEST_F(SingleInstanceTest, AnAppThatEndedLeavesTheFolderFree) {
  make(QStringLiteral("/data"))->claim();
  EXPECT_EQ(make(QStringLiteral("/data"))->claim(), Claim::first);
}

}  // namespace
