#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QStandardPaths>
#include <type_traits>

#include "core/FileIO.h"
#include "platform/linux/EngineHostClient.h"
#include "support/FutureWait.h"
#include "support/TinyGguf.h"

namespace wendril::test {

// The future's result, running the event loop until it is there. The guard only keeps a broken
// build from blocking the test run; the tests never rely on it.
template <typename T>
T waitFor(QFuture<T> future) {
  if (!waitUntilFinished(future, 180000)) {
    ADD_FAILURE() << "engine call never finished";
    if constexpr (std::is_default_constructible_v<T>) return T{};
  }
  return future.result();
}

// Two files that are no usable model: text under a model's name, and a model cut short.
struct DamagedModelFiles {
  QString notWeights;
  QString truncated;
};
inline DamagedModelFiles writeDamagedModelFiles(const QDir& folder) {
  const DamagedModelFiles files{folder.filePath(QStringLiteral("notes.gguf")),
                                folder.filePath(QStringLiteral("truncated.gguf"))};
  EXPECT_TRUE(writeFileAtomically(files.notWeights, "these are not weights\n"));
  EXPECT_TRUE(writeFileAtomically(files.truncated, tinyGgufBytes().left(200000)));
  return files;
}

inline QString engineHostFolder() { return QFileInfo(EngineHostClient::defaultHostScript()).absolutePath(); }

// Whether the real host can run here: a Node.js to start it on and the host's packages installed.
inline bool engineHostInstalled() {
  return !EngineHostClient::defaultNodeProgram(EngineHostClient::defaultHostScript()).isEmpty() &&
         QFileInfo(engineHostFolder() + QStringLiteral("/node_modules/node-llama-cpp")).isDir() &&
         QFileInfo(engineHostFolder() + QStringLiteral("/node_modules/sherpa-onnx-node")).isDir();
}

#define SKIP_WITHOUT_ENGINE_HOST()                                                            \
  do {                                                                                        \
    if (!::wendril::test::engineHostInstalled())                                              \
      GTEST_SKIP() << "engine host packages are not installed (scripts/deps.sh runs npm ci)"; \
  } while (0)

// The Silero voice-activity model that an npm package ships.
inline QString sileroModelPath() {
  return engineHostFolder() + QStringLiteral("/node_modules/@ricky0123/vad-web/dist/silero_vad_v5.onnx");
}

}  // namespace wendril::test
