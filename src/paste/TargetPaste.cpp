#include "paste/TargetPaste.h"

#include <algorithm>
#include <utility>

namespace wendril {

TargetPaste::TargetPaste(Scheduler& scheduler, Now now, LookAtWork lookAtWork, Bounds bounds)
    : scheduler(scheduler), now(std::move(now)), lookAtWork(std::move(lookAtWork)), bounds(bounds) {}

bool TargetPaste::readsFor(const PasteboardRequest& request, const std::optional<qint32>& processID) {
  return processID && *processID != 0 && request.processID != 0 &&
         (*processID == request.processID || request.readsForProcessIDs.contains(*processID));
}

bool TargetPaste::countsAs(const PasteboardRequest& request, bool byClient) const {
  // Once its client has a paste owed, only that client's requests are its: a helper of the same
  // process reading for another window is told apart by its connection.
  if (byClient) return request.client == client;
  return readsFor(request, processID);
}

bool TargetPaste::noteRequest(const PasteboardRequest& request) {
  bool first = false;
  if (request.kind == PasteboardRequest::Kind::text || request.kind == PasteboardRequest::Kind::html) {
    first = !read;
    if (first) {
      read = true;
      if (left) tookLate = true;
      armBound();
    }
  }
  // Each request of its own starts its quiet anew; a look is made once per look interval, never
  // for a request.
  if (read) {
    idleLooks = 0;
    awaitsAnswer = false;
    scheduleTick(++quietGeneration);
  }
  return first;
}

void TargetPaste::noteReadBefore() {
  readBefore = true;
  // Its keystroke pastes what it read: it may not ask again.
  PasteboardRequest request;
  request.client = client;
  noteRequest(request);
}

// A browser asks several times for one paste; a window starved of the processor goes quiet between
// two of them. A look says whether it is at work; `looks` idle looks in a row, with no request
// between them, end it. The looks keep a steady beat from the last request on: the time one takes
// to answer does not push the next ones back, and one still out when the next is due is waited for.
void TargetPaste::scheduleTick(quint64 generation) {
  scheduler.schedule(bounds.quiet / looks, [weak = std::weak_ptr<bool>(alive), this, generation] {
    if (!weak.expired()) tick(generation);
  });
}

void TargetPaste::tick(quint64 generation) {
  if (done || generation != quietGeneration) return;
  scheduleTick(generation);
  if (!looking) look(generation);
}

void TargetPaste::look(quint64 generation) {
  const bool askedBefore = questions > 0;
  const quint64 questionsBefore = questionGeneration;
  lookThen([weak = std::weak_ptr<bool>(alive), this, generation, askedBefore, questionsBefore](bool atWork) {
    if (weak.expired() || done || generation != quietGeneration) return;
    if (atWork && (askedBefore || questionGeneration != questionsBefore)) {
      // Maybe at work answering us: this look counts for nothing, and one more is made a moment
      // after our question has its answer.
      awaitsAnswer = true;
      if (questions == 0) lookAgainSoon(generation);
      return;
    }
    idleLooks = atWork ? 0 : idleLooks + 1;
    if (idleLooks >= looks) finish(QStringLiteral("quiet and not at work for %1 s").arg(bounds.quiet));
  });
}

void TargetPaste::lookAgainSoon(quint64 generation) {
  awaitsAnswer = false;
  scheduler.schedule(bounds.quiet / looks / 2, [weak = std::weak_ptr<bool>(alive), this, generation] {
    if (!weak.expired() && !done && generation == quietGeneration && !looking) look(generation);
  });
}

void TargetPaste::askedByUs(bool underWay) {
  questions += underWay ? 1 : -1;
  ++questionGeneration;
  if (questions == 0 && awaitsAnswer && !done) lookAgainSoon(quietGeneration);
}

void TargetPaste::lookThen(std::function<void(bool atWork)> then) {
  if (!lookAtWork || !processID || *processID == 0) {
    then(false);
    return;
  }
  waiting.push_back(std::move(then));
  // Never a second look while one is out: whoever asks meanwhile gets its answer.
  if (looking) return;
  looking = true;
  const double since = std::max(0.0, now() - keystrokeAt);
  lookAtWork(*processID, since, [weak = std::weak_ptr<bool>(alive), this](bool atWork) {
    if (weak.expired()) return;
    looking = false;
    const auto self = shared_from_this();
    for (auto& then : std::exchange(waiting, {})) {
      if (!done) then(atWork);
    }
  });
}

void TargetPaste::armBound() {
  // One that keeps asking long after its first read polls the clipboard: its paste is done then,
  // unless it is at work (a busy machine can starve a browser for seconds).
  scheduler.schedule(bounds.pasteBound, [weak = std::weak_ptr<bool>(alive), this] {
    if (weak.expired() || done) return;
    lookThen([weak, this](bool atWork) {
      if (!atWork) {
        finish(QStringLiteral("still asking %1 s after its first read and not at work").arg(bounds.pasteBound));
        return;
      }
      scheduler.schedule(std::max(0.0, bounds.readTimeout - bounds.pasteBound), [weak, this] {
        if (!weak.expired()) finish(QStringLiteral("its read time of %1 s is out").arg(bounds.readTimeout));
      });
    });
  });
}

void TargetPaste::finish(const QString& why) {
  if (done) return;
  done = true;
  doneWhy = why;
  // The callback may let go of this paste.
  const auto self = shared_from_this();
  if (onDone) onDone(*self);
}

}  // namespace wendril
