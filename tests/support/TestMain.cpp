// Test main: a QApplication (offscreen unless a display is given) and GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <chrono>
#include <cstring>

#include "core/BackgroundFileWriter.h"

namespace {

// A row that points the process at folders of its own (its data or config folder) would leave them
// set for the rows after it, which would then use, or a library would make again, folders the row
// has removed. Every row starts from the environment the one before it started from.
class EnvironmentRestore : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { before = QProcessEnvironment::systemEnvironment(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const QProcessEnvironment now = QProcessEnvironment::systemEnvironment();
    for (const QString& key : now.keys()) {
      if (!before.contains(key)) qunsetenv(key.toLocal8Bit().constData());
    }
    for (const QString& key : before.keys()) {
      if (!now.contains(key) || now.value(key) != before.value(key)) {
        qputenv(key.toLocal8Bit().constData(), before.value(key).toLocal8Bit());
      }
    }
  }
  QProcessEnvironment before;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    // Listing tests at build time needs no display.
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return RUN_ALL_TESTS();
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Whatever a test leaves in the data folder (the engine host's record of tried model files
  // among it) stays out of the home of whoever runs the tests.
  QTemporaryDir dataRoot;
  if (qEnvironmentVariableIsEmpty("WENDRIL_DATA_DIR")) qputenv("WENDRIL_DATA_DIR", dataRoot.path().toUtf8());
  // A failed save's retry comes only when a row sets its interval: no row waits out the real one,
  // nor meets a retry it did not ask for.
  wendril::BackgroundFileWriter::setRetryIntervalForTesting(std::chrono::hours(1));
  QApplication app(argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentRestore);
  return RUN_ALL_TESTS();
}
