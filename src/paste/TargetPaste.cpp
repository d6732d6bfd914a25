#include "paste/TargetPaste.h"

#include <algorithm>
#include <utility>

namespace wendril {

TargetPaste::TargetPaste(Scheduler& scheduler, Now now, LookAtWork lookAtWork, Bounds bounds, Owed owed)
    : scheduler(scheduler),
      now(std::move(now)),
      lookAtWork(std::move(lookAtWork)),
      bounds(bounds),
      owed(std::move(owed)) {}

bool TargetPaste::readsFor(const PasteboardRequest& request, const std::optional<qint32>& processID) {
  return processID && *processID != 0 && request.processID != 0 &&
         (*processID == request.processID || request.readsForProcessIDs.contains(*processID));
}

bool TargetPaste::noteRequest(const PasteboardRequest& request) {
  if (request.kind == PasteboardRequest::Kind::targets) {
    typesAskedAt = now();
  } else if (request.kind == PasteboardRequest::Kind::text || request.kind == PasteboardRequest::Kind::html) {
    typesAskedAt = -1;
  }
  bool first = false;
  if (request.kind == PasteboardRequest::Kind::text || request.kind == PasteboardRequest::Kind::html) {
    first = !wasRead;
    if (first) {
      wasRead = true;
      if (leftUnread) readLate = true;
      armReadBound();
    }
    if (!pasteBoundArmed && (!first || now() - owed.keystrokeAt > bounds.keystrokeRead)) armPasteBound();
  }
  // Each request of its own starts its quiet anew; a look is made once per look interval, never
  // for a request.
  if (wasRead) {
    idleLooks = 0;
    awaitsAnswer = false;
    scheduleTick(++quietGeneration);
  }
  return first;
}

void TargetPaste::noteReadBefore() {
  wasReadBefore = true;
  // Its keystroke pastes what it read: it may not ask again.
  PasteboardRequest request;
  request.client = owed.client;
  noteRequest(request);
}

// A browser asks several times for one paste; a window starved of the processor goes quiet between
// two of them. A look says whether it is at work; `looks` idle looks in a row, with no request
// between them, end it. The looks keep a steady beat from the last request on: the time one takes
// to answer does not push the next ones back, and one still out when the next is due is waited for.
void TargetPaste::scheduleTick(quint64 generation) {
  scheduler.schedule(beat(), [weak = std::weak_ptr<bool>(alive), this, generation] {
    if (!weak.expired()) tick(generation);
  });
}

void TargetPaste::tick(quint64 generation) {
  if (finished || generation != quietGeneration) return;
  scheduleTick(generation);
  if (!looking) look(generation);
}

void TargetPaste::look(quint64 generation) {
  const bool askedBefore = questions > 0;
  const quint64 questionsBefore = questionGeneration;
  lookThen([weak = std::weak_ptr<bool>(alive), this, generation, askedBefore, questionsBefore](bool atWork) {
    if (weak.expired() || finished || generation != quietGeneration) return;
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
  scheduler.schedule(beat() / 2, [weak = std::weak_ptr<bool>(alive), this, generation] {
    if (!weak.expired() && !finished && generation == quietGeneration && !looking) look(generation);
  });
}

void TargetPaste::askedByUs(bool underWay) {
  questions += underWay ? 1 : -1;
  ++questionGeneration;
  if (questions == 0 && awaitsAnswer && !finished) lookAgainSoon(quietGeneration);
}

void TargetPaste::lookThen(std::function<void(bool atWork)> then) {
  if (!lookAtWork || !owed.processID || *owed.processID == 0) {
    then(false);
    return;
  }
  waiting.push_back(std::move(then));
  // Never a second look while one is out: whoever asks meanwhile gets its answer.
  if (looking) return;
  looking = true;
  const quint64 generation = ++lookGeneration;
  auto answer = [weak = std::weak_ptr<bool>(alive), this, generation](bool atWork) {
    if (weak.expired() || generation != lookGeneration) return;
    const auto self = shared_from_this();
    for (auto& then : std::exchange(waiting, {})) {
      if (!finished) then(atWork);
    }
  };
  // A look that does not answer within a beat says nothing of quiet: it counts as at work, and no
  // other look is made until it has answered.
  scheduler.schedule(beat(), [answer] { answer(true); });
  const double since = std::max(0.0, now() - owed.keystrokeAt);
  lookAtWork(*owed.processID, since, [weak = std::weak_ptr<bool>(alive), this, generation, answer](bool atWork) {
    if (weak.expired() || generation != lookGeneration) return;
    answer(atWork);
    ++lookGeneration;
    looking = false;
  });
}

void TargetPaste::armPasteBound() {
  pasteBoundArmed = true;
  // One that keeps asking long after its first read polls the clipboard: its paste is done then,
  // unless it is at work (a busy machine can starve a browser for seconds).
  scheduler.schedule(bounds.pasteBound, [weak = std::weak_ptr<bool>(alive), this] {
    if (weak.expired() || finished) return;
    lookThen([weak, this](bool atWork) {
      if (weak.expired() || atWork) return;
      finishByBound(QStringLiteral("still asking %1 s after its first read and not at work").arg(bounds.pasteBound));
    });
  });
}

void TargetPaste::armReadBound() {
  scheduler.schedule(bounds.readTimeout, [weak = std::weak_ptr<bool>(alive), this] {
    if (weak.expired() || finished) return;
    // The user's copy need not wait for the look: its own reads keep getting its words meanwhile.
    markLeft();
    if (onLeft) onLeft(*shared_from_this());
    if (weak.expired() || finished) return;
    lookThen([weak, this](bool atWork) {
      if (weak.expired() || finished) return;
      // Read at the keystroke alone, the program's page may still be busy with it: it pastes once it
      // wakes, or drops the keystroke, and its reads keep getting its words until it is quiet. One
      // that read again had its chance.
      if (!atWork || pasteBoundArmed) {
        finishByBound(QStringLiteral("its read time of %1 s is out").arg(bounds.readTimeout));
        return;
      }
      busyPastBound = true;
    });
  });
}

double TargetPaste::typesQueryOut() const {
  if (typesAskedAt < 0) return 0;
  return std::max(0.0, typesAskedAt + beat() - now());
}

void TargetPaste::finishByBound(const QString& why) {
  if (finished) return;
  // It was told the words' types and asks for them next: ended in between, it would read the
  // user's copy as those types alone. Its read, or a beat, comes first.
  if (const double wait = typesQueryOut(); wait > 0) {
    scheduler.schedule(wait, [weak = std::weak_ptr<bool>(alive), this, why] {
      if (!weak.expired()) finishByBound(why);
    });
    return;
  }
  byBound = true;
  finish(why);
}

void TargetPaste::finish(const QString& why) {
  if (finished) return;
  finished = true;
  this->why = why;
  // The callback may let go of this paste.
  const auto self = shared_from_this();
  if (onDone) onDone(*self);
}

void TargetPaste::giveUp(const QString& why) {
  if (finished) return;
  givenUp = true;
  byBound = true;
  finish(why);
}

}  // namespace wendril
