#pragma once

#include <QFuture>
#include <QString>
#include <functional>
#include <vector>

#include "platform/Result.h"

namespace wendril {

// A started streaming recogniser, as closures callable from any thread; copies share it.
struct StreamingRecordingHandle {
  std::function<QFuture<void>(std::vector<float>)> appendAudioChunk;
  std::function<QFuture<Result<QString>>()> finishTranscription;
  std::function<QFuture<void>()> cancel;
  // Releases the recogniser; run once, after finishing or cancelling.
  std::function<QFuture<void>()> cleanup;
};

}  // namespace wendril
