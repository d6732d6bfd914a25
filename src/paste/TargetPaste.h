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
// it, whatever the selection shows meanwhile.
//
//   owed --first read--> reading --quiet, or the bound--> done
//     |                     (every look, on a beat of `quiet / looks` from the last request on,
//     |                      asks whether it is at work: at work is not quiet, unless it may have
//     |                      been answering our own question then: that look counts for nothing,
//     |                      and one more follows the answer; a request is not quiet either)
//     +-- never read: the paster's bounds end it (the owed bound, a dropped keystroke, a copy
//         made since)
//
// Main thread only.
class TargetPaste : public std::enable_shared_from_this<TargetPaste> {
 public:
  // How it looks at the target's process: off the main thread, `done` on it.
  using LookAtWork = std::function<void(qint32 processID, double startedWithinSeconds, std::function<void(bool)> done)>;
  // Seconds since the epoch of the paster's clock (uptime).
  using Now = std::function<double()>;

  struct Bounds {
    double quiet = 0.5;        // without a request and not at work, after a read: done
    double pasteBound = 2.0;   // from the first read: done unless at work then
    double readTimeout = 5.0;  // from the first read, however much at work
  };

  TargetPaste(Scheduler& scheduler, Now now, LookAtWork lookAtWork, Bounds bounds);
  TargetPaste(const TargetPaste&) = delete;
  TargetPaste& operator=(const TargetPaste&) = delete;

  // Who counts as the target, the one rule: the X client the keystroke went to; else a process
  // that reads for its window's process (another connection of its own, a helper it starts such as
  // `xclip -o`, the program that serves its clipboard under Wine, whose requests carry the group
  // it serves).
  bool countsAs(const PasteboardRequest& request, bool byClient) const;
  static bool readsFor(const PasteboardRequest& request, const std::optional<qint32>& processID);

  // A request it made: returns whether this was its first read of the words (the types asked for
  // are not a read).
  bool noteRequest(const PasteboardRequest& request);
  // It read the words as they reached the clipboard, before its keystroke: it has them.
  void noteReadBefore();
  // Our own question to the target (its paste's record, read over accessibility) starts or ends: it
  // keeps the target busy answering, so a look that finds it at work meanwhile is made again.
  void askedByUs(bool underWay);
  // Ends it now (a copy made since, the owed bound, a dropped keystroke, a quit); `why` is for the
  // log.
  void finish(const QString& why = {});

  quint64 pasteID = 0;
  QString text;
  bool secret = false;
  quint64 client = 0;
  std::optional<qint32> processID;
  quint32 window = 0;      // the top-level window the keystroke went to; 0: unknown
  double keystrokeAt = 0;  // on `now`'s clock
  bool read = false;
  bool readBefore = false;  // read before its keystroke
  bool left = false;        // its read timeout passed unread: a read from now on is late
  bool tookLate = false;
  bool dropped = false;  // its window answered at a newer keystroke and never read: it dropped it
  bool done = false;
  QString doneWhy;  // what ended it, for the log
  std::function<void(TargetPaste&)> onDone;

 private:
  static constexpr int looks = 5;
  void scheduleTick(quint64 generation);
  void tick(quint64 generation);
  void look(quint64 generation);
  void lookAgainSoon(quint64 generation);
  void lookThen(std::function<void(bool atWork)> then);
  void armBound();

  Scheduler& scheduler;
  Now now;
  LookAtWork lookAtWork;
  Bounds bounds;
  quint64 quietGeneration = 0;
  int questions = 0;  // our own questions to it under way
  quint64 questionGeneration = 0;
  bool awaitsAnswer = false;  // a look is to be made again once our question has its answer
  int idleLooks = 0;
  bool looking = false;
  std::vector<std::function<void(bool)>> waiting;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
