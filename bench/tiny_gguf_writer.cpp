// Writes the tests' tiny GGUF model to the path given, for scripts that need a cleanup model the
// engine host really loads (bench/quit-side-by-side.sh).
#include <QCoreApplication>
#include <cstdio>

#include "support/TinyGguf.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
    return 2;
  }
  QString error;
  if (!wendril::test::writeTinyGguf(QString::fromLocal8Bit(argv[1]), {}, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  return 0;
}
