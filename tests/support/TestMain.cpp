// Test main: a QApplication (offscreen unless a display is given) and GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>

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
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
