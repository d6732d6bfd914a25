#include "paste/TextPaster.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

#include "paste/TerminalPasteKeystroke.h"

namespace wendril {

struct TextPaster::Run {
  enum class Phase {
    queued,           // behind another paste whose keystroke has not gone out
    preparing,        // the clipboard is being given the text, the decision asked for
    sending,          // the keystroke asked for
    sent,             // the keystroke went out: the text is owed to the focused client
    taken,            // its target read it; the report waits for the session delay
    finishing,        // the record of the paste is being made
    leftOnClipboard,  // not taken in time: on the clipboard, and still owed to a late target
    ended,
  };
  quint64 id = 0;
  QString text;
  Phase phase = Phase::queued;
  // While preparing, the keystroke waits for all three: the decision, the text shown, the delay.
  std::optional<Decision> decision;
  bool shown = false;
  bool delayPassed = false;
  // The target's clipboard is filled by another program, whose read of the words the keystroke
  // waits for; how many such reads there were, so that only the last one's settle sends it.
  bool awaitsServer = false;
  quint64 serverReads = 0;
  // Whether the clipboard still shows the words is being read, before the keystroke.
  bool checkingWords = false;
  // The words are shown once where they go is known (words for a password field are marked from
  // their first showing): what waits for the decision to show them.
  std::function<void()> showWhenDecided;
  // A timer of its own, which may pass before or after the take.
  bool sessionDelayPassed = false;
  std::optional<PasteKeystrokePoster> poster;  // none: the text is left on the clipboard
  quint64 client = 0;            // the client the text is owed to
  Handover* handover = nullptr;  // where the text is owed
  // The target's paste: whether it read the words (before its keystroke or after), how many
  // requests it made (to tell whether it went quiet), and whether its paste is done.
  bool targetRead = false;
  quint64 targetAsked = 0;
  bool targetDone = false;
  bool tookLate = false;  // read only after it was left on the clipboard
  // The user copied something before the words showed: that is what comes back afterwards.
  bool copiedDuringDecision = false;

  bool secret() const { return decision && decision->secret; }
};

namespace {

const QString passwordHint = QStringLiteral("x-kde-passwordManagerHint");

std::optional<QByteArray> plainTextOf(const std::optional<QList<PasteboardItem>>& saved) {
  if (!saved || saved->isEmpty()) return std::nullopt;
  for (const auto& [type, bytes] : saved->first()) {
    if (type == QStringLiteral("text/plain")) return bytes;
  }
  return std::nullopt;
}

bool markedSecret(const std::optional<QList<PasteboardItem>>& saved) {
  if (!saved) return false;
  for (const PasteboardItem& item : *saved) {
    for (const auto& [type, bytes] : item) {
      if (type == passwordHint) return true;
    }
  }
  return false;
}

// Why a read of the user's copy missed part of it; empty when it got everything it could.
QString unreadPart(const PasteboardContents& contents) {
  if (contents.status == PasteboardReadStatus::timedOut) return QStringLiteral("its owner did not say what it holds");
  if (contents.status == PasteboardReadStatus::tooLarge) return QStringLiteral("it is too large");
  if (contents.status == PasteboardReadStatus::changed)
    return QStringLiteral("the clipboard kept changing owner while it was read");
  for (const QString& type : contents.types) {
    if (type == passwordHint) continue;
    const std::optional<PasteboardReadStatus> status = contents.statusOf(type);
    if (status == PasteboardReadStatus::timedOut) return QStringLiteral("its owner did not send %1 in time").arg(type);
    if (status == PasteboardReadStatus::tooLarge) return QStringLiteral("its %1 is too large to keep").arg(type);
  }
  return {};
}

QString reasonText(TextPaster::FallbackReason reason, double readTimeout, const QString& copyFate, bool secret,
                   bool keystrokeSent) {
  const QString stays = QStringLiteral("the text stays on the clipboard.");
  switch (reason) {
    case TextPaster::FallbackReason::noPasteTarget:
      return QStringLiteral(
                 "Paste keystroke not sent because nothing where the focus is takes a paste (or the "
                 "keystroke could not be made); ") +
             stays;
    case TextPaster::FallbackReason::keyboardHeld:
      return QStringLiteral("Paste keystroke not sent because a window holds the keyboard; ") + stays;
    case TextPaster::FallbackReason::notTaken:
      return QStringLiteral("The target did not take the text within %1 s of the paste keystroke; it stays on the "
                            "clipboard%2.")
          .arg(readTimeout)
          .arg(copyFate);
    case TextPaster::FallbackReason::notTakenClipboardChanged: {
      const QString fate = secret ? QStringLiteral(", and the text, meant for a password field, is not kept")
                                  : QStringLiteral(", and the text is in Copy History");
      if (!keystrokeSent) {
        // A keystroke now would paste that copy in place of the words.
        return QStringLiteral(
                   "Something else was copied after the dictation's paste began, so no paste keystroke "
                   "was sent; that copy stays on the clipboard%1.")
            .arg(fate);
      }
      return QStringLiteral(
                 "The target did not take the text within %1 s of the paste keystroke, and something "
                 "else was copied meanwhile; that copy stays on the clipboard%2.")
          .arg(readTimeout)
          .arg(fate);
    }
  }
  return {};
}

}  // namespace

TextPaster::Steps TextPaster::defaultSteps(const FocusedElementLocator& locator, KeyboardSynthesizer& keyboard,
                                           Pasteboard* primarySelection) {
  Steps steps;
  // Lives as long as the steps, that is as the paster: answers that come back later are dropped.
  auto requester = std::make_shared<bool>(true);
  steps.pasteSessionProvider = [locator, requester](const QString& text, const QDateTime& date,
                                                    std::function<void(std::optional<PasteSession>)> done) {
    locator.makePasteSession(text, date, requester, std::move(done));
  };
  steps.decide = [locator, requester](std::function<void(Decision)> done) {
    decidePaste(locator, requester, std::move(done));
  };
  steps.preparePasteKeystroke = [&keyboard](Keystroke keystroke) {
    return makePasteKeystrokePoster(keyboard, keystroke);
  };
  steps.primarySelection = primarySelection;
  steps.targetBusy = [locator](qint32 processID) { return locator.frontmost().isBusy(processID); };
  steps.clipboardServedElsewhere = [locator](qint32 processID) {
    return locator.frontmost().clipboardServedElsewhere(processID);
  };
  return steps;
}

void TextPaster::decidePaste(const FocusedElementLocator& locator, std::weak_ptr<const void> requester,
                             std::function<void(Decision)> done) {
  using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;
  const std::optional<RunningApplication> app = locator.frontmost().frontmostApplication();
  Decision decision;
  if (!app || app->processID == static_cast<qint32>(QCoreApplication::applicationPid())) {
    locator.worker().timeLimits().schedule(0, [requester, done = std::move(done), decision] {
      if (!requester.expired()) done(decision);
    });
    return;
  }
  decision.keystroke = TerminalPasteKeystroke::forWindowClass(app->bundleIdentifier).value_or(Keystroke::controlV);
  decision.targetProcessID = app->processID;
  locator.canPasteIntoFocusedElement(requester, [locator, requester, decision, done = std::move(done)](
                                                    FocusedElementLocator::PasteTargetAnswer answer) mutable {
    // A terminal that accessibility knows of but whose window's class is not in the table.
    if (answer.isTerminal && decision.keystroke == Keystroke::controlV) {
      decision.keystroke = TerminalPasteKeystroke::unlistedTerminal;
    }
    decision.secret = answer.isSecure;
    if (answer.verdict != Verdict::notPasteTarget) {
      // A paste target, or an application that tells nothing about its focus: a terminal,
      // an application off the accessibility bus. The keystroke goes to whatever has the focus.
      decision.paste = true;
      done(decision);
      return;
    }
    const qint32 processID = *decision.targetProcessID;
    locator.worker().run<bool>(
        requester, locator.timeLimit,
        [processID, clock = &locator.clock(), walk = locator.walkTimeLimit](Accessibility& ax) {
          return menuBarPasteEnabled(ax, processID, *clock, walk);
        },
        [decision, done = std::move(done)](std::optional<bool> enabled) mutable {
          decision.paste = enabled.value_or(false);
          done(decision);
        });
  });
}

TextPaster::TextPaster(Pasteboard& pasteboard, Scheduler& scheduler, Steps steps, const Clock& clock)
    : pasteboard(pasteboard), scheduler(scheduler), steps(std::move(steps)), clock(clock) {
  clipboard.board = &pasteboard;
  primary.board = this->steps.primarySelection;
  for (Handover* handover : {&clipboard, &primary}) {
    if (!handover->board) continue;
    handover->board->setRequestHandler(
        [weak = std::weak_ptr<bool>(alive), this, handover](const PasteboardRequest& request) {
          return weak.expired() ? std::nullopt : answerRequest(*handover, request);
        });
  }
}

TextPaster::~TextPaster() {
  // What waits for a decision holds its run: let go of both.
  for (const RunPtr& run : live) run->showWhenDecided = {};
  pasteboard.setRequestHandler({});
  if (steps.primarySelection) steps.primarySelection->setRequestHandler({});
}

TextPaster::Outcome TextPaster::paste(const QString& text) {
  auto run = std::make_shared<Run>();
  run->id = nextID++;
  run->text = text;
  if (onPasteStart) onPasteStart(run->id);
  const bool idle = runs.empty();
  runs.push_back(run);
  live.push_back(run);
  // A paste that starts while another is under way waits for its keystroke to go out.
  if (idle) beginRun(run);
  return Outcome::pasting;
}

std::optional<QByteArray> TextPaster::shownText(Handover& handover) {
  if (holds(handover) && handover.shows == Handover::Shows::dictation) return handover.dictation.toUtf8();
  return plainTextOf(handover.saved);
}

bool TextPaster::holds(Handover& handover) {
  return handover.shows != Handover::Shows::other && handover.board->changeCount() == handover.count;
}

void TextPaster::noticeCopies(Handover& handover) {
  if (handover.shows == Handover::Shows::other || holds(handover)) return;
  // A target may have asked the new owner for its text meanwhile; it is owed nothing more.
  dropOwed(handover);
  handover.shows = Handover::Shows::other;
  handover.saved.reset();
  handover.lateClients.clear();
  ++handover.holdToken;
}

void TextPaster::dropOwed(Handover& handover) {
  const std::deque<Owed> dropped = std::exchange(handover.owed, {});
  for (const Owed& owed : dropped) {
    owed.run->targetDone = true;
    if (owed.run->phase == Run::Phase::leftOnClipboard) owed.run->phase = Run::Phase::ended;
    if (owed.run->phase == Run::Phase::ended) std::erase(live, owed.run);
  }
}

void TextPaster::beginRun(const RunPtr& run) {
  run->phase = Run::Phase::preparing;
  // The decision is asked first: the read of a slow owner must not hold it up.
  askDecision(run);
  prepare(clipboard, run, [weak = std::weak_ptr<bool>(alive), this, run](bool shown) {
    if (weak.expired() || run->phase != Run::Phase::preparing) return;
    if (!shown) {
      failRun(run);
      return;
    }
    run->shown = true;
    const std::weak_ptr<bool> alive = weak;
    scheduler.schedule(keystrokeWait(run), [alive, this, run] {
      if (!alive.expired()) {
        if (run->delayPassed) return;
        run->delayPassed = true;
        advance(run);
        return;
      }
      // The keystroke goes out even when the paster is gone, with the text on the clipboard for
      // whoever asks; nothing follows it then. The primary selection is not ours to write any
      // more, so a keystroke that pastes it stays back.
      if (run->phase == Run::Phase::preparing && run->poster && run->decision &&
          run->decision->keystroke != Keystroke::shiftInsert) {
        run->phase = Run::Phase::ended;
        (*run->poster)([](KeystrokeResult) {});
      }
    });
    advance(run);
  });
}

// Makes the selection show the run's text. What it held is read first, off the main thread, to
// come back once the words are taken; while it is ours from an earlier paste that is known. The
// words show once the decision is known, so that words for a password field are never offered
// unmarked, not even for the moment before it came.
void TextPaster::prepare(Handover& handover, const RunPtr& run, std::function<void(bool shown)> done) {
  noticeCopies(handover);
  if (holds(handover)) {
    showOnceDecided(handover, run, {handover.board->changeCount(), shownText(handover)}, false, std::move(done));
    return;
  }
  Handover* h = &handover;
  readForRestore(*handover.board, [weak = std::weak_ptr<bool>(alive), this, h, run,
                                   done = std::move(done)](Snapshot snapshot) mutable {
    if (weak.expired() || run->phase == Run::Phase::ended) return;
    noticeCopies(*h);
    // An earlier paste may have taken the selection while this one read it.
    if (!holds(*h)) keepUsersCopy(*h, run, std::move(snapshot));
    showOnceDecided(*h, run, {h->board->changeCount(), shownText(*h)}, true, std::move(done));
  });
}

void TextPaster::keepUsersCopy(Handover& handover, const RunPtr& run, Snapshot snapshot) {
  handover.saved = std::move(snapshot.saved);
  ++handover.holdToken;
  if (!snapshot.lost.isEmpty()) {
    log(QStringLiteral("What was copied before cannot be kept to come back after the dictation: %1.")
            .arg(snapshot.lost));
    if (onCopyNotKept) onCopyNotKept(run->id);
  }
}

void TextPaster::showOnceDecided(Handover& handover, const RunPtr& run, const Read& read, bool readAnew,
                                 std::function<void(bool shown)> done) {
  if (!run->decision) {
    Handover* h = &handover;
    // The run holds this: it names the run weakly.
    run->showWhenDecided = [this, h, weakRun = std::weak_ptr<Run>(run), read, readAnew,
                            done = std::move(done)]() mutable {
      if (const RunPtr run = weakRun.lock()) showOnceDecided(*h, run, read, readAnew, std::move(done));
    };
    return;
  }
  const std::optional<SavedPasteboard> kept = handover.saved;
  noticeCopies(handover);
  if (!holds(handover) && handover.board->changeCount() != read.changeCount) {
    // The clipboard changed owner while the decision was awaited. A clipboard manager that takes
    // every copy over serves what it showed again; anything else is a copy the user made before
    // the words showed: the words go over it for their keystroke, and it comes back afterwards
    // like any copy. With no keystroke to come, it stays.
    Handover* h = &handover;
    readForRestore(*handover.board, [weak = std::weak_ptr<bool>(alive), this, h, run, kept, read, readAnew,
                                     done = std::move(done)](Snapshot snapshot) mutable {
      if (weak.expired() || run->phase == Run::Phase::ended) return;
      noticeCopies(*h);
      if (!holds(*h)) {
        if (read.text && plainTextOf(snapshot.saved) == read.text) {
          // What comes back is the copy as its owner had it, every format, not the manager's text.
          h->saved = kept;
          ++h->holdToken;
        } else if (run->poster) {
          keepUsersCopy(*h, run, std::move(snapshot));
          run->copiedDuringDecision = true;
        } else {
          fallBack(run, FallbackReason::notTakenClipboardChanged);
          return;
        }
      }
      showOnceDecided(*h, run, {h->board->changeCount(), shownText(*h)}, readAnew, std::move(done));
    });
    return;
  }
  // Nowhere to paste: the words go on the clipboard once, as a copy.
  if (!run->poster) {
    fallBack(run, FallbackReason::noPasteTarget);
    return;
  }
  if (!showDictation(handover, run->text, run->secret())) {
    if (readAnew) {
      handover.saved.reset();
      handover.shows = Handover::Shows::other;
    }
    done(false);
    return;
  }
  done(true);
}

void TextPaster::askDecision(const RunPtr& run) {
  const std::weak_ptr<bool> weak = alive;
  auto decided = [weak, this, run](const Decision& decision) {
    if (weak.expired() || run->phase != Run::Phase::preparing || run->decision) return;
    run->decision = decision;
    if (decision.paste && steps.preparePasteKeystroke) run->poster = steps.preparePasteKeystroke(decision.keystroke);
    if (onPasteDecided) onPasteDecided(run->id, decision);
    if (weak.expired()) return;
    if (run->showWhenDecided) {
      std::exchange(run->showWhenDecided, {})();
      if (weak.expired()) return;
    }
    advance(run);
  };
  if (steps.decide) {
    steps.decide(std::move(decided));
  } else {
    scheduler.schedule(0, [decided] { decided(Decision{}); });
  }
}

// Moves a paste on once where it goes is known, its clipboard is ready and its keystroke is due.
void TextPaster::advance(const RunPtr& run) {
  if (run->phase != Run::Phase::preparing || !run->decision) return;
  if (!run->poster) {
    fallBack(run, FallbackReason::noPasteTarget);
    return;
  }
  if (!run->shown || !run->delayPassed || run->checkingWords) return;
  if (run->decision->keystroke == Keystroke::shiftInsert && primary.board) {
    sendKeystroke(run);
    return;
  }
  // A copy made since the words showed is what the keystroke would paste now: none goes then.
  run->checkingWords = true;
  checkWords(clipboard, run->text, [weak = std::weak_ptr<bool>(alive), this, run](WordsStand stand) {
    if (weak.expired() || run->phase != Run::Phase::preparing) return;
    run->checkingWords = false;
    if (stand == WordsStand::replaced) {
      fallBack(run, FallbackReason::notTakenClipboardChanged);
      return;
    }
    sendKeystroke(run);
  });
}

void TextPaster::checkWords(Handover& handover, const QString& text, std::function<void(WordsStand)> done) {
  noticeCopies(handover);
  // What the paster itself shows there, whichever paste wrote it, is nobody's copy.
  if (holds(handover)) {
    done(WordsStand::ours);
    return;
  }
  // A clipboard manager that takes every copy over serves the words itself; anything else is a
  // copy made since.
  PasteboardReadRequest request;
  request.types = {QStringLiteral("text/plain")};
  Pasteboard& board = *handover.board;
  const qint64 count = board.changeCount();
  board.readContents(request, nullptr,
                     [weak = std::weak_ptr<bool>(alive), &board, count, words = text.toUtf8(),
                      done = std::move(done)](const PasteboardContents& read) {
                       if (weak.expired()) return;
                       const bool same =
                           board.changeCount() == count && read.bytes(QStringLiteral("text/plain")) == words;
                       done(same ? WordsStand::takenOver : WordsStand::replaced);
                     });
}

void TextPaster::sendKeystroke(const RunPtr& run) {
  run->phase = Run::Phase::sending;
  if (run->decision->keystroke != Keystroke::shiftInsert || !primary.board) {
    oweAndPost(run, clipboard);
    return;
  }
  prepare(primary, run, [weak = std::weak_ptr<bool>(alive), this, run](bool shown) {
    if (weak.expired() || run->phase != Run::Phase::sending) return;
    if (!shown) {
      // The keystroke would paste whatever the selection holds.
      fallBack(run, FallbackReason::noPasteTarget);
      return;
    }
    oweAndPost(run, primary);
  });
}

void TextPaster::oweAndPost(const RunPtr& run, Handover& handover) {
  run->handover = &handover;
  const PasteKeystrokePoster poster = *run->poster;
  poster([weak = std::weak_ptr<bool>(alive), this, run](KeystrokeResult result) {
    if (!weak.expired()) keystrokeDone(run, result);
  });
}

// The text is owed to whichever client has the focus as the keystroke goes out: asked right after
// it went, before any request can be answered (the keystroke may have waited for modifiers to be
// let go, or the focus moved right after the release).
void TextPaster::owe(const RunPtr& run) {
  Handover& handover = *run->handover;
  if (const std::optional<quint64> client = handover.board->focusedClient()) {
    run->client = *client;
    if (&handover == &clipboard) lastTarget = {*client, false};
    handover.owed.push_back({*client, run});
    Handover* h = &handover;
    // A window that reads the clipboard whenever it changes pastes what it read then, and asks no
    // more: past a short settle for a read that is still coming, it has taken its text.
    const bool prefetched =
        handover.dictation == run->text &&
        std::find(handover.earlyReaders.cbegin(), handover.earlyReaders.cend(), *client) != handover.earlyReaders.cend();
    if (prefetched) {
      if (lastTarget) lastTarget->second = true;
      noteTargetRead(run);
      scheduler.schedule(sessionDelay, [weak = std::weak_ptr<bool>(alive), this, run] {
        if (weak.expired() || run->phase != Run::Phase::sent) return;
        log(QStringLiteral("The target read the text as it reached the clipboard, before its paste keystroke."));
        taken(run);
      });
    }
    awaitQuiet(run);
    scheduler.schedule(owedBound, [weak = std::weak_ptr<bool>(alive), this, h, run] {
      if (weak.expired()) return;
      const auto it = std::find_if(h->owed.begin(), h->owed.end(), [&](const Owed& owed) { return owed.run == run; });
      if (it == h->owed.end()) return;
      if (std::find(h->lateClients.begin(), h->lateClients.end(), run->client) == h->lateClients.end()) {
        h->lateClients.push_back(run->client);
      }
      if (run->phase == Run::Phase::leftOnClipboard) {
        run->phase = Run::Phase::ended;
        log(QStringLiteral("A dictation left on the clipboard was not asked for by its target within %1 s; its "
                           "next paste gets what the clipboard holds.")
                .arg(owedBound));
      }
      // A target that read and kept asking has had its time; one that never read leaves the words.
      endTarget(run, run->targetRead);
    });
    return;
  }
  // Who reads cannot be told: the text is there for everyone, and what the user had is gone;
  // unless something else was copied since the words showed, which stays.
  noticeCopies(handover);
  run->phase = Run::Phase::taken;
  run->targetDone = true;
  if (!holds(handover)) {
    log(QStringLiteral("The focused client could not be told, and the clipboard changed owner since the text "
                       "reached it; what it holds now stays."));
    return;
  }
  showAsCopy(handover, run->text, run->secret());
  log(QStringLiteral("The focused client could not be told; the text is on the clipboard for everyone."));
}

void TextPaster::keystrokeDone(const RunPtr& run, KeystrokeResult result) {
  if (run->phase != Run::Phase::sending) return;
  if (result != KeystrokeResult::posted) {
    fallBack(run,
             result == KeystrokeResult::keyboardHeld ? FallbackReason::keyboardHeld : FallbackReason::noPasteTarget);
    return;
  }
  run->phase = Run::Phase::sent;
  owe(run);
  const std::weak_ptr<bool> weak = alive;
  scheduler.schedule(sessionDelay, [weak, this, run] {
    if (weak.expired()) return;
    run->sessionDelayPassed = true;
    if (run->phase == Run::Phase::taken) finishPaste(run);
  });
  // A target that does not read in time leaves the text where the user can paste it.
  scheduler.schedule(readTimeout, [weak, this, run] {
    if (weak.expired() || run->phase != Run::Phase::sent) return;
    // A clipboard manager that takes every copy over serves the words now: they are where the
    // pill says, and the user copied nothing.
    checkWords(*run->handover, run->text, [weak, this, run](WordsStand stand) {
      if (weak.expired() || run->phase != Run::Phase::sent) return;
      if (stand == WordsStand::takenOver) {
        log(QStringLiteral("A clipboard manager took the dictated text over; it serves it now."));
      }
      fallBack(run,
               stand == WordsStand::replaced ? FallbackReason::notTakenClipboardChanged : FallbackReason::notTaken);
    });
  });
  // The text is owed where it goes: the next paste may go ahead.
  std::erase(runs, run);
  startNext();
}

std::optional<QByteArray> TextPaster::answerRequest(Handover& handover, const PasteboardRequest& request) {
  if (request.client == 0) return std::nullopt;
  const auto it = owedFor(handover, request);
  if (it == handover.owed.end()) {
    learnOwnerChangeRead(handover, request);
    if (request.kind == PasteboardRequest::Kind::text && handover.shows == Handover::Shows::dictation &&
        std::find(handover.earlyReaders.cbegin(), handover.earlyReaders.cend(), request.client) ==
            handover.earlyReaders.cend()) {
      handover.earlyReaders.push_back(request.client);
    }
    noticeServerRead(handover, request);
    // Answered here, not by the toolkit: the answer must be out before the keystroke is.
    if (noticeEarlyRead(handover, request)) return handover.dictation.toUtf8();
    // Past its bound a target's request carries the time of its key event, older than our last
    // write: answered here, it gets what the selection shows instead of a refusal.
    const bool late = std::find(handover.lateClients.cbegin(), handover.lateClients.cend(), request.client) !=
                      handover.lateClients.cend();
    if (late && handover.shows == Handover::Shows::dictation && holds(handover)) return handover.dictation.toUtf8();
    return std::nullopt;
  }
  const RunPtr run = it->run;
  const QByteArray text = run->text.toUtf8();
  // Every request of the target's gets the words until its paste is done: a browser asks for the
  // types, then the data, and again for its editor after the page's paste event.
  ++run->targetAsked;
  awaitQuiet(run);
  if (request.kind == PasteboardRequest::Kind::targets || request.kind == PasteboardRequest::Kind::other) return text;
  if (run->targetRead) return text;
  noteTargetRead(run);
  // Called while the request is being answered: what follows waits until it has been.
  scheduler.schedule(0, [weak = std::weak_ptr<bool>(alive), this, run] {
    if (!weak.expired()) taken(run);
  });
  return text;
}

std::deque<TextPaster::Owed>::iterator TextPaster::owedFor(Handover& handover, const PasteboardRequest& request) {
  // Its own client first; else a connection or helper process of the target's.
  auto reads = [&](const Owed& owed) { return owed.client == request.client; };
  auto readsForIt = [&](const Owed& owed) {
    return readsFor(request, owed.run->decision ? owed.run->decision->targetProcessID : std::nullopt);
  };
  // Once a later dictation shows its words (its keystroke may be on its way), a further read is for
  // those, not for one already read.
  const bool laterShown = !runs.empty() && runs.front()->shown && runs.front()->phase != Run::Phase::queued;
  const bool byClient = std::any_of(handover.owed.begin(), handover.owed.end(), reads);
  std::deque<Owed>::iterator newest = handover.owed.end();
  for (auto it = handover.owed.begin(); it != handover.owed.end(); ++it) {
    if (!(byClient ? reads(*it) : readsForIt(*it)) || (laterShown && it->run->targetRead)) continue;
    // Dictations into a busy window are read in the order their keystrokes went out; once each
    // was read, a further read is the last one's.
    if (!it->run->targetRead) return it;
    newest = it;
  }
  return newest;
}

double TextPaster::keystrokeWait(const RunPtr& run) {
  const std::optional<qint32> target = run->decision ? run->decision->targetProcessID : std::nullopt;
  // Wine's programs paste from Wine's clipboard: until its server took the words' owner in, a
  // keystroke pastes what the user copied before. Its read ends the wait; this is the bound.
  if (target && *target != 0 && steps.clipboardServedElsewhere && steps.clipboardServedElsewhere(*target)) {
    run->awaitsServer = true;
    return keystrokeDelay;
  }
  const std::optional<quint64> client = clipboard.board ? clipboard.board->focusedClient() : std::nullopt;
  auto known = client ? ownerChangeReaders.find(*client) : ownerChangeReaders.end();
  // The server hands a closed client's numbers to the next one: the process tells them apart.
  const std::optional<qint32> process = run->decision ? run->decision->targetProcessID : std::nullopt;
  if (known != ownerChangeReaders.end() && process && known->second.processID != 0 &&
      known->second.processID != *process) {
    ownerChangeReaders.erase(known);
    known = ownerChangeReaders.end();
  }
  // A window that reads only at its keystroke pays nothing for the ones that read early.
  if (known == ownerChangeReaders.end()) return 0;
  // Its read ends the wait; this is only how long it has taken at most, with room to spare.
  return waitFor(known->second.took);
}

double TextPaster::waitFor(double readsTook) const {
  // Twice what its reads took, and a little: a loaded machine answers later than the last time.
  return std::min(keystrokeDelay, readsTook * 2 + 0.05);
}

void TextPaster::learnOwnerChangeRead(Handover& handover, const PasteboardRequest& request) {
  if (&handover != &clipboard || !handover.board ||
      (request.kind != PasteboardRequest::Kind::text && request.kind != PasteboardRequest::Kind::html) ||
      handover.shows == Handover::Shows::other || !holds(handover) ||
      std::find(handover.readSinceWrite.cbegin(), handover.readSinceWrite.cend(), request.client) !=
          handover.readSinceWrite.cend()) {
    return;
  }
  handover.readSinceWrite.push_back(request.client);
  // A read long after the owner changed is somebody pasting, not a window that follows every copy.
  const double after = clock.uptimeSeconds() - handover.writtenAt;
  if (after > keystrokeDelay) return;
  const auto known = ownerChangeReaders.find(request.client);
  const bool isNew = known == ownerChangeReaders.end() || known->second.processID != request.processID;
  ownerChangeReaders[request.client] = {isNew ? after : std::max(known->second.took, after), request.processID};
  // The window the last keystroke went to read the words only after it: it pasted what it read before.
  if (lastTarget && lastTarget->first == request.client && !lastTarget->second) {
    lastTarget->second = true;
    log(QStringLiteral("The window the last dictation went to reads the clipboard whenever its owner changes, and "
                       "its paste keystroke went before it had read the words: it may have pasted what it held "
                       "before. From now on its keystroke waits for that read, up to %1 ms.")
            .arg(qRound(waitFor(after) * 1000)));
  }
}

void TextPaster::noteTargetRead(const RunPtr& run) {
  run->targetRead = true;
  // A window that keeps asking long after its first read polls the clipboard: its paste is done.
  scheduler.schedule(targetPasteBound, [weak = std::weak_ptr<bool>(alive), this, run] {
    if (weak.expired() || run->targetDone) return;
    if (!atWork(run)) {
      endTarget(run, true);
      return;
    }
    scheduler.schedule(std::max(0.0, readTimeout - targetPasteBound), [weak, this, run] {
      if (!weak.expired()) endTarget(run, true);
    });
  });
}

void TextPaster::awaitQuiet(const RunPtr& run, int idleLooks) {
  // Chromium drops a paste whose clipboard changed owner before it was through with it, even after
  // its last read: a target still at work has not gone quiet, it is only slow. It is looked at
  // several times, so that one look between its work and its next request does not end its paste.
  constexpr int looks = 5;
  const quint64 asked = run->targetAsked;
  scheduler.schedule(targetQuiet / looks, [weak = std::weak_ptr<bool>(alive), this, run, asked, idleLooks] {
    if (weak.expired() || run->targetDone || !run->targetRead || run->targetAsked != asked) return;
    const int idle = atWork(run) ? 0 : idleLooks + 1;
    if (idle < looks) {
      awaitQuiet(run, idle);
      return;
    }
    endTarget(run, true);
  });
}

bool TextPaster::atWork(const RunPtr& run) const {
  const std::optional<qint32> process = run->decision ? run->decision->targetProcessID : std::nullopt;
  return process && *process != 0 && steps.targetBusy && steps.targetBusy(*process);
}

void TextPaster::endTarget(const RunPtr& run, bool restore) {
  if (run->targetDone) return;
  run->targetDone = true;
  if (run->handover) {
    std::erase_if(run->handover->owed, [&](const Owed& owed) { return owed.run == run; });
  }
  if (run->phase == Run::Phase::ended) std::erase(live, run);
  if (restore) restoreWhenDone(run->tookLate);
}

// A window may read its paste through another connection of its own, or a helper process it
// starts (`xclip -o`): that read is the window's.
bool TextPaster::readsFor(const PasteboardRequest& request, const std::optional<qint32>& targetProcessID) {
  return targetProcessID && *targetProcessID != 0 && request.processID != 0 &&
         (*targetProcessID == request.processID || request.readsForProcessIDs.contains(*targetProcessID));
}

TextPaster::RunPtr TextPaster::awaitingKeystroke(Handover& handover) {
  if (&handover != &clipboard || runs.empty()) return nullptr;
  const RunPtr run = runs.front();
  if (run->phase != Run::Phase::preparing || !run->shown || run->delayPassed ||
      handover.shows != Handover::Shows::dictation || handover.dictation != run->text || !holds(handover)) {
    return nullptr;
  }
  return run;
}

void TextPaster::sendAfter(const RunPtr& run, double seconds, std::function<bool()> still) {
  scheduler.schedule(seconds, [weak = std::weak_ptr<bool>(alive), this, run, still = std::move(still)] {
    if (weak.expired() || run->phase != Run::Phase::preparing || run->delayPassed || (still && !still())) return;
    run->delayPassed = true;
    advance(run);
  });
}

bool TextPaster::noticeEarlyRead(Handover& handover, const PasteboardRequest& request) {
  // Asking which types there are is not having the words: a reader asks for them next.
  if (request.kind != PasteboardRequest::Kind::text && request.kind != PasteboardRequest::Kind::html) return false;
  const RunPtr run = awaitingKeystroke(handover);
  if (!run) return false;
  const bool target = request.client == handover.board->focusedClient().value_or(0) ||
                      readsFor(request, run->decision ? run->decision->targetProcessID : std::nullopt);
  if (!target) return false;
  // Called while the request is being answered: the keystroke goes once it has been.
  sendAfter(run, 0);
  return true;
}

void TextPaster::noticeServerRead(Handover& handover, const PasteboardRequest& request) {
  const RunPtr run = awaitingKeystroke(handover);
  const std::optional<qint32> target = run && run->decision ? run->decision->targetProcessID : std::nullopt;
  if (!run || !run->awaitsServer || !target || request.processID == *target || !readsFor(request, target)) return;
  // It may read more than once for one owner change (the owner it served lost, then the change
  // itself): each read starts its take-in anew.
  const quint64 read = ++run->serverReads;
  sendAfter(run, serverSettle, [run, read] { return run->serverReads == read; });
}

void TextPaster::taken(const RunPtr& run) {
  if (run->phase == Run::Phase::sent) {
    run->phase = Run::Phase::taken;
    if (run->sessionDelayPassed) finishPaste(run);
    return;
  }
  if (run->phase != Run::Phase::leftOnClipboard) return;
  // Taken late: what the user had comes back once its paste is done and nothing else needs the words.
  run->phase = Run::Phase::ended;
  run->tookLate = true;
}

bool TextPaster::wordsStillNeeded() const {
  return std::any_of(live.cbegin(), live.cend(), [](const RunPtr& run) { return !run->targetDone; });
}

bool TextPaster::putBack(Handover& handover) {
  if (!handover.board) return false;
  noticeCopies(handover);
  if (handover.shows != Handover::Shows::dictation || !holds(handover) || !handover.saved) return false;
  if (!handover.board->reofferItems(*handover.saved)) return false;
  handover.shows = Handover::Shows::usersCopy;
  handover.count = handover.board->changeCount();
  noteWrite(handover);
  // Back, it is the user's again: no hold bound drops it any more.
  ++handover.holdToken;
  return true;
}

void TextPaster::restoreWhenDone(bool late) {
  if (wordsStillNeeded()) return;
  for (Handover* h : {&clipboard, &primary}) {
    if (!putBack(*h)) continue;
    if (late) {
      log(QStringLiteral("The target took the text late; what was copied before is back on the %1.")
              .arg(nameOf(*h, clipboard)));
    }
  }
}

void TextPaster::noteWrite(Handover& handover) {
  handover.writtenAt = clock.uptimeSeconds();
  handover.readSinceWrite.clear();
}

QString TextPaster::nameOf(const Handover& handover, const Handover& clipboard) {
  return &handover == &clipboard ? QStringLiteral("clipboard") : QStringLiteral("primary selection");
}

void TextPaster::finishPaste(const RunPtr& run) {
  run->phase = Run::Phase::finishing;
  if (!steps.pasteSessionProvider) {
    endRun(run);
    return;
  }
  // The record reads the field after the paste; its answer is bounded by the provider.
  steps.pasteSessionProvider(run->text, clock.now(),
                             [weak = std::weak_ptr<bool>(alive), this, run](std::optional<PasteSession> session) {
                               if (weak.expired() || run->phase == Run::Phase::ended) return;
                               if (session && onPaste) onPaste(*session);
                               if (!weak.expired()) endRun(run);
                             });
}

bool TextPaster::showDictation(Handover& handover, const QString& text, bool secret) {
  if (!handover.board || !handover.board->writeDictation(text, secret)) return false;
  handover.earlyReaders.clear();
  noteWrite(handover);
  handover.shows = Handover::Shows::dictation;
  handover.dictation = text;
  handover.secret = secret;
  handover.count = handover.board->changeCount();
  return true;
}

bool TextPaster::showAsCopy(Handover& handover, const QString& text, bool secret) {
  noticeCopies(handover);
  if (!showDictation(handover, text, secret)) return false;
  handover.shows = Handover::Shows::usersCopy;
  PasteboardItem item{{QStringLiteral("text/plain"), text.toUtf8()}};
  // Words for a password field stay marked as a copy: at quit they are cleared, not handed over.
  if (secret) item.append({passwordHint, QByteArrayLiteral("secret")});
  handover.saved = SavedPasteboard{item};
  ++handover.holdToken;
  return true;
}

bool TextPaster::holdUntilBound(Handover& handover) {
  if (!handover.saved) return false;
  // What a password manager marked is never kept past the read bound.
  if (markedSecret(handover.saved)) {
    handover.saved.reset();
    return false;
  }
  const quint64 token = ++handover.holdToken;
  Handover* h = &handover;
  scheduler.schedule(holdBound, [weak = std::weak_ptr<bool>(alive), this, h, token] {
    if (weak.expired() || h->holdToken != token || !h->saved || h->shows != Handover::Shows::dictation) return;
    h->saved.reset();
    log(QStringLiteral("What was copied before the dictation is no longer kept (%1 s).").arg(holdBound));
  });
  return true;
}

void TextPaster::fallBack(const RunPtr& run, FallbackReason reason) {
  const Keystroke keystroke = run->decision ? run->decision->keystroke : Keystroke::controlV;
  const bool keystrokeSent = run->phase == Run::Phase::sent;
  // Where the keystroke the user is told of pastes the primary selection, the text goes there too.
  const bool toPrimary = keystroke == Keystroke::shiftInsert && primary.board;
  QString copyFate;
  if (reason == FallbackReason::notTaken) {
    // Still owed to the target, which gets it whenever it asks within the bound; the selections
    // already show the words. Where a manager took them over, nothing is owed any more: left
    // waiting, the run would keep every later copy from coming back.
    const std::deque<Owed>& owed = run->handover->owed;
    const bool stillOwed =
        std::any_of(owed.cbegin(), owed.cend(), [&](const Owed& entry) { return entry.run == run; });
    run->phase = stillOwed ? Run::Phase::leftOnClipboard : Run::Phase::ended;
    bool secret = false;
    bool kept = false;
    bool givenUp = false;
    for (Handover* h : {&clipboard, toPrimary ? &primary : nullptr}) {
      if (!h) continue;
      noticeCopies(*h);
      if (!holds(*h) || h->shows != Handover::Shows::dictation) continue;
      const bool hadCopy = h->saved.has_value();
      if (quitting) {
        givenUp = givenUp || hadCopy;
        h->saved.reset();
      } else if (holdUntilBound(*h)) {
        kept = true;
      } else if (hadCopy) {
        secret = true;
      }
    }
    copyFate = secret ? QStringLiteral(", and what was copied before was marked secret: it is not kept to come back")
               : kept ? QStringLiteral(", and what was copied before comes back once the target takes it")
               : givenUp ? QStringLiteral(", and what was copied before is not kept: Wendril is quitting")
                         : QString();
  } else if (reason == FallbackReason::notTakenClipboardChanged) {
    run->phase = Run::Phase::ended;
  } else {
    // Nobody will take it: the text is the clipboard now, like any copy; but never over a copy
    // the user made since the paste began.
    run->phase = Run::Phase::ended;
    if (run->copiedDuringDecision && !toPrimary && putBack(clipboard)) {
      endFallBack(run, FallbackReason::notTakenClipboardChanged, {}, false);
      return;
    }
    noticeCopies(clipboard);
    const bool changedSince = run->shown && !holds(clipboard);
    if (changedSince && !toPrimary) {
      checkWords(clipboard, run->text, [weak = std::weak_ptr<bool>(alive), this, run, reason](WordsStand stand) {
        if (weak.expired()) return;
        endFallBack(run, stand == WordsStand::replaced ? FallbackReason::notTakenClipboardChanged : reason, {}, false);
      });
      return;
    }
    if (!changedSince && !showAsCopy(clipboard, run->text, run->secret())) {
      failRun(run);
      return;
    }
    if (toPrimary) showAsCopy(primary, run->text, run->secret());
  }
  endFallBack(run, reason, copyFate, keystrokeSent);
}

void TextPaster::endFallBack(const RunPtr& run, FallbackReason reason, const QString& copyFate, bool keystrokeSent) {
  const Keystroke keystroke = run->decision ? run->decision->keystroke : Keystroke::controlV;
  log(reasonText(reason, readTimeout, copyFate, run->secret(), keystrokeSent));
  if (onPasteFallback) onPasteFallback(run->id, keystroke, reason);
  endRun(run);
}

void TextPaster::failRun(const RunPtr& run) {
  run->phase = Run::Phase::ended;
  if (onPasteFailed) onPasteFailed(run->id);
  endRun(run);
}

void TextPaster::endRun(const RunPtr& run) {
  run->showWhenDecided = {};
  if (run->phase != Run::Phase::leftOnClipboard) {
    run->phase = Run::Phase::ended;
    // A target still reading for its paste keeps the words until it is done.
    if (run->targetDone || !run->targetRead) std::erase(live, run);
  }
  const quint64 id = run->id;
  std::erase(runs, run);
  const std::weak_ptr<bool> weak = alive;
  if (onPasteEnd) onPasteEnd(id);
  if (!weak.expired()) startNext();
}

void TextPaster::startNext() {
  if (runs.empty() || runs.front()->phase != Run::Phase::queued) return;
  beginRun(runs.front());
}

bool TextPaster::owesOrHolds() const {
  if (!runs.empty()) return true;
  if (std::any_of(live.cbegin(), live.cend(), [](const RunPtr& run) { return run->phase != Run::Phase::ended; })) {
    return true;
  }
  for (const Handover* h : {&clipboard, &primary}) {
    if (!h->owed.empty() || (h->shows == Handover::Shows::dictation && h->saved)) return true;
  }
  return false;
}

void TextPaster::handOverAtQuit() {
  // A text its target has not taken stays for everyone, as the read bound would have left it: the
  // user's copy handed over now is what a window that wakes later would paste.
  const bool unread = std::any_of(live.cbegin(), live.cend(), [](const RunPtr& run) {
    return run->phase != Run::Phase::taken && run->phase != Run::Phase::finishing && run->phase != Run::Phase::ended;
  });
  for (Handover* h : {&clipboard, &primary}) {
    dropOwed(*h);
    if (!h->board) continue;
    noticeCopies(*h);
    if (!holds(*h)) continue;
    if (unread) {
      if (h->shows == Handover::Shows::dictation) h->saved.reset();
    } else if (h->shows == Handover::Shows::dictation && h->saved && h->board->reofferItems(*h->saved)) {
      h->shows = Handover::Shows::usersCopy;
      h->count = h->board->changeCount();
    }
    // A clipboard manager would keep it for good, and record it.
    if (h->shows == Handover::Shows::usersCopy && markedSecret(h->saved) && h->board->clear()) {
      h->shows = Handover::Shows::other;
      h->saved.reset();
      log(QStringLiteral("At exit what was copied before was marked secret: the %1 is cleared, not handed over.")
              .arg(nameOf(*h, clipboard)));
    }
  }
  // No clipboard manager keeps the primary selection: a terminal still pastes its text from the cut
  // buffer once Wendril is gone.
  if (primary.board && this->holds(primary)) {
    std::optional<QByteArray> text;
    if (primary.shows == Handover::Shows::dictation) {
      if (!primary.secret) text = primary.dictation.toUtf8();
    } else {
      text = plainTextOf(primary.saved);
    }
    if (text && !text->isEmpty() && primary.board->leaveTextBehind(QString::fromUtf8(*text))) {
      log(QStringLiteral("At exit the primary selection's text is left in X's cut buffer, where terminals paste it "
                         "from once Wendril is gone."));
    }
  }
  QString holds;
  if (!this->holds(clipboard)) {
    holds = QStringLiteral("another application's copy, or nothing");
  } else if (clipboard.shows == Handover::Shows::usersCopy) {
    int formats = 0;
    for (const PasteboardItem& item : clipboard.saved.value_or(SavedPasteboard{})) formats += int(item.size());
    holds = QStringLiteral("what was copied before the last dictation (%1 formats), served by Wendril").arg(formats);
  } else {
    holds = unread ? QStringLiteral("a dictated text its target has not taken yet, served by Wendril; what was "
                                    "copied before is not kept")
                   : QStringLiteral("a dictated text, served by Wendril");
  }
  log(QStringLiteral("At exit the clipboard holds %1%2.")
          .arg(holds, this->holds(clipboard)
                          ? QStringLiteral("; a clipboard manager, if one runs, takes it over, and "
                                           "without one X clears it as Wendril exits")
                          : QString()));
}

void TextPaster::log(const QString& message) const {
  if (debugLogger) debugLogger(message);
}

std::optional<TextPaster::PasteKeystrokePoster> TextPaster::makePasteKeystrokePoster(KeyboardSynthesizer& keyboard,
                                                                                     Keystroke keystroke) {
  if (!keyboard.canPostPasteKeystroke(keystroke)) return std::nullopt;
  return PasteKeystrokePoster([&keyboard, keystroke](std::function<void(KeystrokeResult)> done) {
    keyboard.postPasteKeystroke(keystroke, std::move(done));
  });
}

void TextPaster::readForRestore(Pasteboard& board, std::function<void(Snapshot)> done, int rereads) {
  board.readContents(everything(), nullptr,
                     [weak = std::weak_ptr<bool>(alive), this, &board, rereads, done = std::move(done)](
                         const PasteboardContents& contents) {
                       if (weak.expired()) return;
                       // What the first owner held is no longer the user's clipboard: the new owner
                       // is asked in turn, never synchronously on this thread.
                       if (contents.changeCount != board.changeCount()) {
                         if (rereads > 0) {
                           readForRestore(board, done, rereads - 1);
                           return;
                         }
                         // Whatever is read now may be older than what the clipboard holds.
                         done({std::nullopt, QStringLiteral("the clipboard kept changing owner while it was read")});
                         return;
                       }
                       done({snapshotPasteboard(contents, savedBytesLimit), unreadPart(contents)});
                     });
}

std::optional<TextPaster::SavedPasteboard> TextPaster::snapshotPasteboard(const PasteboardContents& contents,
                                                                          qint64 byteLimit) {
  if (contents.status != PasteboardReadStatus::ok) return std::nullopt;
  PasteboardItem item;
  bool hasData = false;
  for (const QString& type : contents.types) {
    std::optional<QByteArray> bytes = contents.bytes(type);
    if (type == passwordHint) {
      // Put back without its mark, a password would be recorded by clipboard histories
      // (ours included) as any copied text.
      item.append({type, bytes ? *bytes : QByteArrayLiteral("secret")});
      continue;
    }
    if (!bytes || bytes->isEmpty()) continue;
    // The formats that fit in the limit, in the owner's order (the plainest usually first).
    if (bytes->size() > byteLimit) continue;
    byteLimit -= bytes->size();
    item.append({type, std::move(*bytes)});
    hasData = true;
  }
  SavedPasteboard saved;
  if (hasData) saved.append(item);
  for (const PasteboardItem& more : contents.moreItems) {
    qint64 size = 0;
    for (const auto& pair : more) size += pair.second.size();
    if (more.isEmpty() || size > byteLimit) continue;
    byteLimit -= size;
    saved.append(more);
  }
  if (saved.isEmpty()) return std::nullopt;
  return saved;
}

PasteboardReadRequest TextPaster::everything() {
  PasteboardReadRequest request;
  request.allTypes = true;
  request.maxBytes = qint64(64) * 1024 * 1024;
  return request;
}

namespace {

// The state of a menu item when it is the Paste item (key V with the primary modifier alone).
std::optional<bool> pasteItemEnabled(Accessibility& ax, const AXElement& item) {
  const std::optional<QString> key = ax.menuItemCmdChar(item);
  if (!key || key->toLower() != QStringLiteral("v")) return std::nullopt;
  const std::optional<int> modifiers = ax.menuItemCmdModifiers(item);
  if (modifiers && *modifiers != 0) return std::nullopt;
  return ax.isEnabled(item).value_or(true);
}

}  // namespace

bool TextPaster::menuBarPasteEnabled(Accessibility& ax, qint32 processID, const Clock& clock, double timeLimit) {
  const AXElement application = ax.applicationElement(processID);
  if (!application) return false;
  const AXElement bar = ax.menuBar(application);
  if (!bar) return false;
  const double deadline = clock.uptimeSeconds() + timeLimit;
  // Menu titles, their menus, the menus' items; submenus are not entered. Some toolkits hang
  // the items right under the titles, so the second level is looked at as well.
  for (const AXElement& title : ax.children(bar)) {
    if (!title) continue;
    for (const AXElement& menu : ax.children(title)) {
      if (!menu) continue;
      if (const auto enabled = pasteItemEnabled(ax, menu)) return *enabled;
      if (clock.uptimeSeconds() > deadline) return false;
      for (const AXElement& item : ax.children(menu)) {
        if (!item) continue;
        if (const auto enabled = pasteItemEnabled(ax, item)) return *enabled;
      }
      if (clock.uptimeSeconds() > deadline) return false;
    }
  }
  return false;
}

}  // namespace wendril
