#pragma once

#include <qcoro/qcorotask.h>

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "capture/OCRContext.h"

namespace wendril {

class Clock;

// What the capture started at recording time gave: the window text, and how long the
// screenshot and recognition took.
struct RecordingOCRPrefetchResult {
  std::optional<OCRContext> context;
  double elapsed = 0.0;
};

// Reads the frontmost window's text while the user speaks, so the cleanup after release
// does not wait for it. At most one capture is kept; only the newest is ever handed out.
// Main thread only.
class RecordingOCRPrefetch final {
 public:
  // Reads the frontmost window with the given words recognised as spelled.
  using Capture = std::function<QCoro::Task<std::optional<OCRContext>>(std::optional<QStringList> customWords)>;

  explicit RecordingOCRPrefetch(Capture capture, const Clock* clock = nullptr);
  ~RecordingOCRPrefetch();

  // Drops any earlier capture and starts a new one; returns at once.
  void start(std::optional<QStringList> customWords);
  // The running or finished capture's result, taken: a second call without a new start
  // gives nothing, as does a call with no capture.
  QCoro::Task<std::optional<RecordingOCRPrefetchResult>> result();
  // Drops the capture; a running one finishes unheard.
  void cancel();
  // Whether a capture is held.
  bool hasTask() const { return static_cast<bool>(task); }

  Capture capture;
  // Times the captures.
  const Clock* clock;

 private:
  struct Run;

  static QCoro::Task<> runCapture(Capture capture, std::optional<QStringList> customWords, const Clock* clock,
                                  std::shared_ptr<Run> run);

  std::shared_ptr<Run> task;
};

}  // namespace wendril
