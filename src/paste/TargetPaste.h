#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

namespace wendril {

// One dictation's paste as its target lives it, from its keystroke on: the words it is owed, who
// counts as it, its reads, and when it is done. It has one `done`, which the paster hears of
// through `onDone`; a target paste that is not done keeps its words served to whoever counts as
// it, whatever the selection shows meanwhile. A program has at most one such paste at a time: a
// newer dictation into it waits until this one is done or given up.
//
//   owed --first read--> reading --quiet, or the bounds--> done
//     |                     (every look, on a beat of `quiet / looks` from the last request on,
//     |                      asks whether it is at work: at work is not quiet, unless it may have
//     |                      been answering our own question then: that look counts for nothing,
//     |                      and one more follows the answer; a look not answered within a beat
//     |                      is at work; a request is not quiet either; the read bound runs on a
//     |                      timer of its own from the first read, whatever the looks say)
//     +-- never read: the paster's bounds end it (the owed bound, a newer dictation's wait, a
//         copy made since)
//
// A read right at the keystroke is the program's answer to the keystroke itself (a browser's
// process reads at each Ctrl+V while its page, another process, may still be busy): the paste bound
// runs from its next read. At the read bound it is left (`onLeft`): the user's copy need not wait
// for it, but its own reads keep getting its words. Not at work then, or read again since its
// keystroke, it is done; still at work with its keystroke's read alone, it has not had its chance:
// it is watched until it is quiet, or until the paster's owed bound, and whether the words landed
// then is not known.
//
// Main thread only.
class TargetPaste : public std::enable_shared_from_this<TargetPaste> {
 public:
  // How it looks at the target's process: off the main thread, `done` on it.
  using LookAtWork = std::function<void(qint32 processID, double startedWithinSeconds, std::function<void(bool)> done)>;
  // Seconds since the epoch of the paster's clock (uptime).
  using Now = std::function<double()>;

  struct Bounds {
    double quiet = 0.5;           // without a request and not at work, after a read: done
    double pasteBound = 2.0;      // from the first read: done unless at work then
    double readTimeout = 5.0;     // from the first read: done unless at work then, left otherwise
    double keystrokeRead = 0.25;  // from the keystroke: a read within it does not start the paste bound
  };

  // What it is owed, and to whom: fixed at its keystroke.
  struct Owed {
    quint64 pasteID = 0;
    QString text;
    bool secret = false;
    quint64 client = 0;
    std::optional<qint32> processID;
    quint32 window = 0;      // the top-level window the keystroke went to; 0: unknown
    double keystrokeAt = 0;  // on `now`'s clock
  };

  TargetPaste(Scheduler& scheduler, Now now, LookAtWork lookAtWork, Bounds bounds, Owed owed);
  TargetPaste(const TargetPaste&) = delete;
  TargetPaste& operator=(const TargetPaste&) = delete;

  // Whether a request comes from a process that reads for the target's (another connection of its
  // own, a helper it starts such as `xclip -o`, the program that serves its clipboard under Wine,
  // whose requests carry the group it serves).
  static bool readsFor(const PasteboardRequest& request, const std::optional<qint32>& processID);

  // A request routed to it: returns whether this was its first read of the words (the types asked
  // for are not a read).
  bool noteRequest(const PasteboardRequest& request);
  // It read the words as they reached the clipboard, before its keystroke: it has them.
  void noteReadBefore();
  // Our own question to the target (its paste's record, read over accessibility) starts or ends: it
  // keeps the target busy answering, so a look that finds it at work meanwhile is made again.
  void askedByUs(bool underWay);
  // Its read timeout passed unread: the paste fell back, and a read from now on is late.
  void markLeft() { leftUnread = true; }
  // Ends it now (a copy made since, the owed bound, a quit); `why` is for the log.
  void finish(const QString& why = {});
  // Ends it without its words: a newer dictation into the same program may not wait for it any
  // longer. Its reads from now on are nobody's.
  void giveUp(const QString& why);

  quint64 pasteID() const { return owed.pasteID; }
  const QString& text() const { return owed.text; }
  bool secret() const { return owed.secret; }
  quint64 client() const { return owed.client; }
  const std::optional<qint32>& processID() const { return owed.processID; }
  quint32 window() const { return owed.window; }
  double keystrokeAt() const { return owed.keystrokeAt; }
  bool isRead() const { return wasRead; }
  bool readBefore() const { return wasReadBefore; }
  bool isLeft() const { return leftUnread; }
  bool tookLate() const { return readLate; }
  bool isDone() const { return finished; }
  bool isGivenUp() const { return givenUp; }
  // It was still at work at its read bound: it may have taken the words only later, or dropped them.
  bool busyPastReadBound() const { return busyPastBound; }
  // Ended by a bound (or given up), not because it went quiet.
  bool endedByBound() const { return byBound; }
  const QString& doneWhy() const { return why; }

  std::function<void(TargetPaste&)> onDone;
  // Its read bound passed: what the selection shows need not wait for it any more.
  std::function<void(TargetPaste&)> onLeft;

 private:
  static constexpr int looks = 5;
  double beat() const { return bounds.quiet / looks; }
  void scheduleTick(quint64 generation);
  void tick(quint64 generation);
  void look(quint64 generation);
  void lookAgainSoon(quint64 generation);
  void lookThen(std::function<void(bool atWork)> then);
  void armPasteBound();
  void armReadBound();
  void finishByBound(const QString& why);
  // Seconds a types query it made just now waits for its read: none when it has none outstanding.
  double typesQueryOut() const;

  Scheduler& scheduler;
  Now now;
  LookAtWork lookAtWork;
  Bounds bounds;
  Owed owed;
  bool wasRead = false;
  bool wasReadBefore = false;
  bool leftUnread = false;
  bool readLate = false;
  bool finished = false;
  bool givenUp = false;
  bool busyPastBound = false;
  bool byBound = false;
  bool pasteBoundArmed = false;  // it read again after its keystroke's read
  double typesAskedAt = -1;      // its last request was a types query, at `now`; negative: it was not
  QString why;
  quint64 quietGeneration = 0;
  int questions = 0;  // our own questions to it under way
  quint64 questionGeneration = 0;
  bool awaitsAnswer = false;  // a look is to be made again once our question has its answer
  int idleLooks = 0;
  bool looking = false;
  quint64 lookGeneration = 0;  // tells a look's answer from one that came too late
  std::vector<std::function<void(bool)>> waiting;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
