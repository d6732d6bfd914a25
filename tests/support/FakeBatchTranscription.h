#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "speech/RecordingTranscriptionSession.h"

namespace wendril::test {

// A batch transcription closure the test drives: with `automatic` set, calls answer at once;
// otherwise they wait until the test answers them, in any order. Calls may come from any thread.
class FakeBatchTranscription {
 public:
  using Reply = std::function<std::optional<QString>(const std::vector<float>&)>;

  FakeBatchTranscription() : state(std::make_shared<State>()) {}

  FullBufferTranscription closure() const {
    return [state = state](std::vector<float> samples) -> QFuture<std::optional<QString>> {
      auto promise = std::make_shared<QPromise<std::optional<QString>>>();
      promise->start();
      std::unique_lock lock(state->mutex);
      state->calls.push_back({std::move(samples), promise});
      if (state->automatic) {
        const std::optional<QString> text = state->automatic(state->calls.back().samples);
        lock.unlock();
        promise->addResult(text);
        promise->finish();
      }
      return promise->future();
    };
  }

  void setAutomatic(Reply reply) {
    std::lock_guard lock(state->mutex);
    state->automatic = std::move(reply);
  }
  int callCount() const {
    std::lock_guard lock(state->mutex);
    return static_cast<int>(state->calls.size());
  }
  std::vector<float> samples(int call) const {
    std::lock_guard lock(state->mutex);
    return state->calls.at(call).samples;
  }
  // Answers call number `call` (counted from 0 in arrival order).
  void answer(int call, std::optional<QString> text) {
    std::shared_ptr<QPromise<std::optional<QString>>> promise;
    {
      std::lock_guard lock(state->mutex);
      promise = state->calls.at(call).promise;
    }
    promise->addResult(std::move(text));
    promise->finish();
  }

 private:
  struct Call {
    std::vector<float> samples;
    std::shared_ptr<QPromise<std::optional<QString>>> promise;
  };
  struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    Reply automatic;
  };
  std::shared_ptr<State> state;
};

}  // namespace wendril::test
