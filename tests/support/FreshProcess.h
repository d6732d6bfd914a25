#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

namespace wendril::test {

// Runs the current test once more in a process of its own, for what a process can do only
// once (libsecret and QtKeychain keep their secret service connection and their one job queue
// for the life of the process). True in that process, where the test's body then runs; in the
// test's own process, waits for it, reports its failures and returns false.
inline bool inFreshProcess(int guardMs = 180000) {
  static const char* marker = "WENDRIL_FRESH_PROCESS";
  if (qEnvironmentVariableIsSet(marker)) return true;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(marker), QStringLiteral("1"));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=%1.%2")
                   .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
  const bool finished = child.waitForFinished(guardMs);
  const QString output = QString::fromUtf8(child.readAll());
  if (!finished) {
    child.kill();
    child.waitForFinished();
    ADD_FAILURE() << "the test's own process never finished:\n" << output.toStdString();
  } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    ADD_FAILURE() << "the test failed in its own process:\n" << output.toStdString();
  }
  return false;
}

}  // namespace wendril::test
