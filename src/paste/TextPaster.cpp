#include "paste/TextPaster.h"

#include <algorithm>
#include <utility>

#include "paste/PasteRun.h"

namespace wendril {

namespace {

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
      return QStringLiteral(
                 "The target did not take the text within %1 s of the paste keystroke; it stays on the "
                 "clipboard%2.")
          .arg(readTimeout)
          .arg(copyFate);
    case TextPaster::FallbackReason::givenUp:
      return QStringLiteral("The dictation is not pasted; its words are in Copy History.");
    case TextPaster::FallbackReason::secretNotTyped:
      return QStringLiteral("The dictation is not pasted, and its words, for a password field or a field that "
                            "could not be asked, are not kept.");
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

TextPaster::TextPaster(Pasteboard& pasteboard, Scheduler& scheduler, Steps steps, const Clock& clock)
    : pasteboard(pasteboard), scheduler(scheduler), steps(std::move(steps)), clock(clock) {
  clipboard.board = &pasteboard;
  primary.board = this->steps.primarySelection;
  for (Selection* selection : {&clipboard, &primary}) {
    if (!selection->board) continue;
    selection->board->setRequestHandler(
        [weak = std::weak_ptr<bool>(alive), this, selection](const PasteboardRequest& request) {
          return weak.expired() ? std::nullopt : answerRequest(*selection, request);
        });
  }
}

TextPaster::~TextPaster() {
  // What waits for a decision holds its run: let go of both.
  for (const RunPtr& run : live) run->showWhenDecided = {};
  // A run's timers may hold its target's paste past the paster: it looks at nothing more.
  for (Selection* selection : {&clipboard, &primary}) {
    for (const TargetPtr& target : selection->owed) {
      target->onDone = {};
      target->finish();
    }
  }
  pasteboard.setRequestHandler({});
  if (steps.primarySelection) steps.primarySelection->setRequestHandler({});
}

TextPaster::Outcome TextPaster::paste(const QString& text) {
  auto run = std::make_shared<Run>();
  run->id = nextID++;
  run->text = text;
  // Bound where it was made, now: the user may move on before it can go.
  run->boundClient = clipboard.board ? clipboard.board->focusedClient() : std::nullopt;
  run->boundWindow = steps.focusedTopLevelWindow ? steps.focusedTopLevelWindow() : 0;
  if (onPasteStart) onPasteStart(run->id);
  const bool idle = runs.empty();
  runs.push_back(run);
  live.push_back(run);
  // What the field is, asked while it has the focus.
  askDecision(run);
  // A paste that starts while another is under way waits for its keystroke to go out.
  if (idle && run->phase == Run::Phase::queued) beginRun(run);
  return Outcome::pasting;
}

void TextPaster::beginRun(const RunPtr& run) {
  if (holdsBack(run)) return;
  run->phase = Run::Phase::preparing;
  if (run->waited && !run->askedAgain) {
    // Its window has the focus again and its program is through: asked again, since a busy
    // program may not have answered at the release, or described its busy page as taking nothing.
    run->askedAgain = true;
    askDecision(run);
  } else if (run->released) {
    applyDecision(run, *run->released);
    if (run->phase != Run::Phase::preparing) return;
  }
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
        if (run->delayPassed || run->phase != Run::Phase::preparing) return;
        run->delayPassed = true;
        if (run->awaitsReader) {
          // Its wait ran out without its read: it reads at owner changes no more, or not this soon.
          ownerChangeReaders.erase(*run->awaitsReader);
          suspects.erase(*run->awaitsReader);
          log(QStringLiteral("The focused window, known to read the clipboard whenever its owner changes, did not "
                             "read the words within %1 ms; its keystroke no longer waits for it.")
                  .arg(qRound(keystrokeDelay * 1000)));
        }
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
void TextPaster::prepare(Selection& selection, const RunPtr& run, std::function<void(bool shown)> done) {
  noticeCopies(selection);
  if (holds(selection)) {
    showOnceDecided(selection, run, {selection.board->changeCount(), shownText(selection)}, false, std::move(done));
    return;
  }
  Selection* h = &selection;
  readForRestore(*selection.board,
                 [weak = std::weak_ptr<bool>(alive), this, h, run, done = std::move(done)](Snapshot snapshot) mutable {
                   if (weak.expired() || run->phase == Run::Phase::ended) return;
                   noticeCopies(*h);
                   // An earlier paste may have taken the selection while this one read it.
                   if (!holds(*h)) keepUsersCopy(*h, run, std::move(snapshot));
                   showOnceDecided(*h, run, {h->board->changeCount(), shownText(*h)}, true, std::move(done));
                 });
}

void TextPaster::keepUsersCopy(Selection& selection, const RunPtr& run, Snapshot snapshot) {
  selection.saved = std::move(snapshot.saved);
  ++selection.holdToken;
  if (!snapshot.lost.isEmpty()) {
    const bool inPart = selection.saved.has_value();
    log(QStringLiteral("What was copied before cannot be kept %1to come back after the dictation: %2.")
            .arg(inPart ? QStringLiteral("whole ") : QString(), snapshot.lost));
    if (inPart && onCopyKeptInPart) {
      onCopyKeptInPart(run->id);
    } else if (onCopyNotKept) {
      onCopyNotKept(run->id);
    }
  }
}

void TextPaster::showOnceDecided(Selection& selection, const RunPtr& run, const Read& read, bool readAnew,
                                 std::function<void(bool shown)> done) {
  if (!run->decision) {
    Selection* h = &selection;
    // The run holds this: it names the run weakly.
    run->showWhenDecided = [this, h, weakRun = std::weak_ptr<Run>(run), read, readAnew,
                            done = std::move(done)]() mutable {
      if (const RunPtr run = weakRun.lock()) showOnceDecided(*h, run, read, readAnew, std::move(done));
    };
    return;
  }
  const std::optional<SavedPasteboard> kept = selection.saved;
  noticeCopies(selection);
  if (!holds(selection) && selection.board->changeCount() != read.changeCount) {
    // The clipboard changed owner while the decision was awaited. A clipboard manager that takes
    // every copy over serves what it showed again; anything else is a copy the user made before
    // the words showed: the words go over it for their keystroke, and it comes back afterwards
    // like any copy. With no keystroke to come, it stays.
    Selection* h = &selection;
    readForRestore(*selection.board, [weak = std::weak_ptr<bool>(alive), this, h, run, kept, read, readAnew,
                                      done = std::move(done)](Snapshot snapshot) mutable {
      if (weak.expired() || run->phase == Run::Phase::ended) return;
      noticeCopies(*h);
      if (!holds(*h)) {
        if (read.text && paste::plainTextOf(snapshot.saved) == read.text) {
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
  if (!showDictation(selection, run->text, run->secret())) {
    if (readAnew) {
      selection.saved.reset();
      selection.shows = Selection::Shows::other;
    }
    done(false);
    return;
  }
  done(true);
}

void TextPaster::askDecision(const RunPtr& run) {
  const std::weak_ptr<bool> weak = alive;
  auto decided = [weak, this, run, again = run->askedAgain](Decision decision) {
    if (weak.expired() || run->phase == Run::Phase::ended) return;
    if (again && run->released) {
      // A password at either time stays one; a field known at either time is known.
      decision.secret = decision.secret || run->released->secret;
      decision.fieldUnknown = decision.fieldUnknown && run->released->fieldUnknown;
    }
    if (!again && run->askedAgain) return;
    run->released = decision;
    if (run->phase == Run::Phase::preparing && !run->decision && (again || !run->askedAgain)) {
      applyDecision(run, decision);
    }
  };
  if (steps.decide) {
    steps.decide(std::move(decided));
  } else {
    scheduler.schedule(0, [decided] { decided(Decision{}); });
  }
}

void TextPaster::applyDecision(const RunPtr& run, Decision decision) {
  const std::weak_ptr<bool> weak = alive;
  const ProgramPastes::Outcome outcome = consult(run);
  if (run->phase != Run::Phase::preparing) return;
  decision.secret = outcome.secret;
  if (outcome.newer == ProgramPastes::Outcome::Newer::refuse) {
    // Its program may still paste an older keystroke, which would paste these words wherever that
    // one went: a password is never typed where it cannot be told apart.
    run->decision = decision;
    run->decisionTold = true;
    run->phase = Run::Phase::ended;
    log(
        QStringLiteral("Paste keystroke not sent: the words are for a password field (or one that could not be "
                       "asked), and this program has not yet handled the paste keystroke of a dictation given up "
                       "before, which would paste them into its window. The text is not kept."));
    if (onPasteDecided) onPasteDecided(run->id, decision);
    if (weak.expired()) return;
    if (onPasteFallback) onPasteFallback(run->id, decision.keystroke, FallbackReason::secretNotTyped);
    endRun(run);
    return;
  }
  run->decision = decision;
  run->decisionTold = true;
  if (decision.paste && steps.preparePasteKeystroke) run->poster = steps.preparePasteKeystroke(decision.keystroke);
  if (onPasteDecided) onPasteDecided(run->id, decision);
  if (weak.expired()) return;
  if (run->showWhenDecided) {
    std::exchange(run->showWhenDecided, {})();
    if (weak.expired()) return;
  }
  advance(run);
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

bool TextPaster::boundWindowFocused(const RunPtr& run) const {
  if (!run->boundClient) return true;
  const std::optional<quint64> focusedClient = clipboard.board ? clipboard.board->focusedClient() : std::nullopt;
  const quint32 focusedWindow = steps.focusedTopLevelWindow ? steps.focusedTopLevelWindow() : 0;
  return (!focusedClient || *focusedClient == *run->boundClient) &&
         (run->boundWindow == 0 || focusedWindow == 0 || focusedWindow == run->boundWindow);
}

void TextPaster::holdAgain(const RunPtr& run) {
  log(QStringLiteral("The focus left the window this dictation was made in before its paste keystroke; the "
                     "keystroke waits for the focus to come back."));
  // Made ready again from the start once it may go: its field is asked again in its window.
  run->decision.reset();
  run->poster.reset();
  run->showWhenDecided = {};
  run->shown = false;
  run->delayPassed = false;
  run->checkingWords = false;
  run->phase = Run::Phase::queued;
  // The user's copy is back while it waits: nobody is owed its words yet, and a password's are not
  // left on offer.
  restoreWhereDone();
  beginRun(run);
}

void TextPaster::sendKeystroke(const RunPtr& run) {
  // The focus may have moved while the words were made ready: a keystroke now would paste them
  // wherever the user is.
  if (!boundWindowFocused(run)) {
    holdAgain(run);
    return;
  }
  run->phase = Run::Phase::sending;
  if (run->decision->keystroke != Keystroke::shiftInsert || !primary.board) {
    post(run, clipboard);
    return;
  }
  prepare(primary, run, [weak = std::weak_ptr<bool>(alive), this, run](bool shown) {
    if (weak.expired() || run->phase != Run::Phase::sending) return;
    if (!shown) {
      // The keystroke would paste whatever the selection holds.
      fallBack(run, FallbackReason::noPasteTarget);
      return;
    }
    post(run, primary);
  });
}

void TextPaster::post(const RunPtr& run, Selection& selection) {
  run->selection = &selection;
  // The keystroke waits for the app's own chord to be let go: the user holding it on is told.
  scheduler.schedule(chordNotice, [weak = std::weak_ptr<bool>(alive), this, run] {
    if (weak.expired() || run->phase != Run::Phase::sending || !steps.ownChordHeld || !steps.ownChordHeld()) return;
    log(QStringLiteral("The paste keystroke has waited %1 s for Wendril's own chord to be let go.").arg(chordNotice));
    if (onChordHeldTooLong) onChordHeldTooLong(run->id);
  });
  const PasteKeystrokePoster poster = *run->poster;
  poster([weak = std::weak_ptr<bool>(alive), this, run](KeystrokeResult result) {
    if (!weak.expired()) keystrokeDone(run, result);
  });
}

void TextPaster::keystrokeDone(const RunPtr& run, KeystrokeResult result) {
  if (run->phase != Run::Phase::sending) return;
  if (result == KeystrokeResult::chordHeld) {
    // Whatever is pasted once the chord is let go would not be these words: they go back to Copy
    // History, and the user's copy to the clipboard.
    run->phase = Run::Phase::ended;
    std::erase(runs, run);
    restoreWhereDone();
    log(
        QStringLiteral("Paste keystroke not sent because Wendril's own chord stayed held past its bound; what was "
                       "copied before is back, and the text is in Copy History."));
    if (onPasteFallback) {
      onPasteFallback(run->id, run->decision ? run->decision->keystroke : Keystroke::controlV, FallbackReason::givenUp);
    }
    endRun(run);
    return;
  }
  if (result != KeystrokeResult::posted) {
    fallBack(run,
             result == KeystrokeResult::keyboardHeld ? FallbackReason::keyboardHeld : FallbackReason::noPasteTarget,
             result == KeystrokeResult::modifiersHeld);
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
    checkWords(*run->selection, run->text, [weak, this, run](WordsStand stand) {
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

// The text is owed to whichever client has the focus as the keystroke went out: asked right after
// it went, before any request can be answered (the keystroke may have waited for modifiers to be
// let go, or the focus moved right after the release).
void TextPaster::owe(const RunPtr& run) {
  Selection& selection = *run->selection;
  const std::optional<quint64> client = selection.board->focusedClient();
  if (!client) {
    // Who reads cannot be told: the text is there for everyone, and what the user had is gone;
    // unless something else was copied since the words showed, which stays.
    noticeCopies(selection);
    run->phase = Run::Phase::taken;
    if (!holds(selection)) {
      log(
          QStringLiteral("The focused client could not be told, and the clipboard changed owner since the text "
                         "reached it; what it holds now stays."));
      return;
    }
    showAsCopy(selection, run->text, run->secret());
    log(QStringLiteral("The focused client could not be told; the text is on the clipboard for everyone."));
    return;
  }
  TargetPaste::Owed owed;
  owed.pasteID = run->id;
  owed.text = run->text;
  owed.secret = run->secret();
  owed.client = *client;
  owed.processID = run->processID();
  owed.window = steps.focusedTopLevelWindow ? steps.focusedTopLevelWindow() : 0;
  owed.keystrokeAt = clock.uptimeSeconds();
  auto target = std::make_shared<TargetPaste>(
      scheduler, [clock = &clock] { return clock->uptimeSeconds(); }, steps.lookAtWork,
      TargetPaste::Bounds{targetQuiet, targetPasteBound, readTimeout}, std::move(owed));
  Selection* h = &selection;
  target->onDone = [weak = std::weak_ptr<bool>(alive), this, h](TargetPaste& done) {
    if (!weak.expired()) targetDone(*h, done);
  };
  target->onLeft = [weak = std::weak_ptr<bool>(alive), this](TargetPaste& left) {
    if (weak.expired()) return;
    log(QStringLiteral("The target's read time is out %1 s after its paste keystroke; what was copied before comes "
                       "back, and the target's own reads keep getting the text until it is through.")
            .arg(QString::number(clock.uptimeSeconds() - left.keystrokeAt(), 'f', 1)));
    restoreWhereDone();
  };
  run->target = target;
  selection.owed.push_back(target);
  // Reads from now on may be this keystroke's: a keystroke given up before gets none of them.
  const auto program = programs.find(*client);
  if (program != programs.end() && program->second.givenUp) program->second.givenUp->overtaken = true;
  // A window that reads the clipboard whenever it changes pastes what it read then, and asks no
  // more: past a short settle for a read that is still coming, it has taken its text.
  const bool prefetched = selection.dictation == run->text &&
                          std::find(selection.earlyReaders.cbegin(), selection.earlyReaders.cend(), *client) !=
                              selection.earlyReaders.cend();
  if (h == &clipboard) lastPasteInto[*client] = {run->id, run->decision->keystroke, prefetched, clock.uptimeSeconds()};
  if (prefetched) {
    target->noteReadBefore();
    scheduler.schedule(sessionDelay, [weak = std::weak_ptr<bool>(alive), this, run] {
      if (weak.expired() || run->phase != Run::Phase::sent) return;
      log(QStringLiteral("The target read the text as it reached the clipboard, before its paste keystroke."));
      taken(run);
    });
  }
  scheduler.schedule(owedBound, [weak = std::weak_ptr<bool>(alive), this, h, target] {
    if (weak.expired() || target->isDone()) return;
    if (std::find(h->lateClients.begin(), h->lateClients.end(), target->client()) == h->lateClients.end()) {
      h->lateClients.push_back(target->client());
    }
    if (!target->isRead()) {
      // One that never read leaves its words where they are: nothing more comes of it.
      log(QStringLiteral("A dictation left on the clipboard was not asked for by its target within %1 s; its "
                         "next paste gets what the clipboard holds.")
              .arg(owedBound));
      std::erase(h->owed, target);
      target->onDone = {};
    }
    // One that read and kept asking has had its time.
    target->finish(QStringLiteral("its owed time of %1 s is out").arg(owedBound));
  });
}

double TextPaster::keystrokeWait(const RunPtr& run) {
  const std::optional<qint32> target = run->processID();
  // Wine's programs paste from Wine's clipboard: until its server took the words' owner in, a
  // keystroke pastes what the user copied before. Its read ends the wait; this is the bound.
  if (target && *target != 0 && steps.clipboardServedElsewhere && steps.clipboardServedElsewhere(*target)) {
    run->awaitsServer = true;
    return keystrokeDelay;
  }
  const std::optional<quint64> client = clipboard.board ? clipboard.board->focusedClient() : std::nullopt;
  auto known = client ? ownerChangeReaders.find(*client) : ownerChangeReaders.end();
  // The server hands a closed client's numbers to the next one: the process tells them apart.
  if (known != ownerChangeReaders.end() && target && known->second != 0 && known->second != *target) {
    ownerChangeReaders.erase(known);
    known = ownerChangeReaders.end();
  }
  // A window that reads only at its keystroke pays nothing for the ones that read early; a suspect
  // waits once.
  if (known == ownerChangeReaders.end() && (!client || suspects.count(*client) == 0)) return 0;
  // Its read, once answered, ends the wait; on a loaded machine it comes later than on a quiet one,
  // so no time learned there is the wait: this is only its bound.
  run->awaitsReader = *client;
  return keystrokeDelay;
}

// ---- A program busy with an older paste ----

TextPaster::TargetPtr TextPaster::unfinishedPasteInto(quint64 client) const {
  TargetPtr oldest;
  for (const Selection* h : {&clipboard, &primary}) {
    for (const TargetPtr& target : h->owed) {
      if (target->isDone() || target->client() != client) continue;
      if (!oldest || target->keystrokeAt() < oldest->keystrokeAt()) oldest = target;
    }
  }
  return oldest;
}

TextPaster::RunPtr TextPaster::liveRun(quint64 pasteID) const {
  for (const RunPtr& run : live) {
    if (run->id == pasteID) return run;
  }
  return nullptr;
}

ProgramPastes::Outcome TextPaster::consult(const RunPtr& run) {
  using Older = ProgramPastes::Older;
  using Field = ProgramPastes::Field;
  ProgramPastes::Situation situation;
  const double now = clock.uptimeSeconds();
  situation.waited = run->waited;
  situation.field = !run->released || run->released->fieldUnknown ? Field::unknown
                    : run->released->secret                        ? Field::password
                                                                   : Field::plain;
  if (!run->boundClient) return ProgramPastes::decide(situation);
  ProgramPastes& program = programs[*run->boundClient];
  const TargetPtr older = unfinishedPasteInto(*run->boundClient);
  // One said to be left is not said again, however it goes.
  situation.older = !older              ? Older::none
                    : older->isRead()   ? Older::reading
                    : older->isLeft()   ? Older::left
                    : run->olderDropped ? Older::dropped
                                        : Older::owed;
  situation.programIdle = run->programIdle || run->olderDropped;
  situation.earlierWaits = !program.waiting.empty() && program.waiting.front() != run->id;
  situation.ownWindowFocused = boundWindowFocused(run);
  situation.pastBound = run->waited && now - run->heldSince + 1e-9 >= busyWaitBound;
  situation.owesGivenUp = program.owesGivenUp(now, owedBound);
  const ProgramPastes::Outcome outcome = ProgramPastes::decide(situation);
  if (older && outcome.older != ProgramPastes::Outcome::OlderFate::keep) {
    const bool silently = outcome.older == ProgramPastes::Outcome::OlderFate::giveUpSilently;
    giveUp(older,
           silently ? QStringLiteral("it was left on the clipboard, and its program is idle as a newer dictation "
                                     "into it comes")
                    : QStringLiteral("its window answers, is not at work, and never asked for the words throughout "
                                     "%1 s: it dropped that paste keystroke")
                          .arg(targetPasteBound),
           silently);
  }
  return outcome;
}

bool TextPaster::holdsBack(const RunPtr& run) {
  // A copy made since ends what was owed there.
  for (Selection* h : {&clipboard, &primary}) {
    if (h->board) noticeCopies(*h);
  }
  if (!run->boundClient) return false;
  const Run::Phase phase = run->phase;
  const ProgramPastes::Outcome outcome = consult(run);
  // Giving the older one up may have moved this one on already.
  if (run->phase != phase) return true;
  ProgramPastes& program = programs[*run->boundClient];
  using Newer = ProgramPastes::Outcome::Newer;
  if (outcome.newer == Newer::go || outcome.newer == Newer::refuse) {
    // A refusal needs its field's answer, which the decision brings.
    if (run->phase == Run::Phase::held) {
      std::erase(program.waiting, run->id);
      if (onPasteHeld) onPasteHeld(run->id, false);
    }
    return false;
  }
  if (outcome.newer == Newer::giveWay) {
    notTyped(run, outcome);
    return true;
  }
  if (run->phase != Run::Phase::held) {
    const double now = clock.uptimeSeconds();
    run->phase = Run::Phase::held;
    run->heldSince = now;
    run->waited = true;
    program.waiting.push_back(run->id);
    const TargetPtr older = unfinishedPasteInto(*run->boundClient);
    log(older ? QStringLiteral("The program this dictation was made in has not finished taking the last one (its "
                               "paste keystroke went %1 s ago); this one waits until it has and its window has the "
                               "focus, up to %2 s.")
                    .arg(QString::number(now - older->keystrokeAt(), 'f', 1))
                    .arg(busyWaitBound)
              : QStringLiteral("The window this dictation was made in does not have the focus, or an older dictation "
                               "into its program waits; this one waits for its turn, up to %1 s.")
                    .arg(busyWaitBound));
    // Out of the queue: dictations into other programs do not wait behind it.
    std::erase(runs, run);
    if (onPasteHeld) onPasteHeld(run->id, true);
    recheckHeld(run);
    if (older && !older->isRead()) askWhetherDropped(run, older);
    startNext();
    return true;
  }
  // Still waiting: never at the head of the queue, where it would keep everyone else waiting.
  if (!runs.empty() && runs.front() == run) {
    std::erase(runs, run);
    startNext();
  }
  return true;
}

void TextPaster::recheckHeld(const RunPtr& run) {
  const double left = run->heldSince + busyWaitBound - clock.uptimeSeconds();
  scheduler.schedule(std::clamp(left, 0.0, heldRecheck), [weak = std::weak_ptr<bool>(alive), this, run] {
    if (weak.expired() || run->phase != Run::Phase::held) return;
    reconsider(run);
    if (run->phase == Run::Phase::held) recheckHeld(run);
  });
}

void TextPaster::reconsider(const RunPtr& run) {
  if (run->phase != Run::Phase::held || !run->boundClient) return;
  // One run under way at a time: a run that may go waits for the one preparing.
  const ProgramPastes::Outcome outcome = consult(run);
  // Giving the older one up may have moved this one on already.
  if (run->phase != Run::Phase::held) return;
  const bool free = runs.empty() || runs.front()->phase == Run::Phase::queued;
  using Newer = ProgramPastes::Outcome::Newer;
  if (outcome.newer == Newer::giveWay) {
    notTyped(run, outcome);
    return;
  }
  if (outcome.newer == Newer::wait) {
    const TargetPtr older = unfinishedPasteInto(*run->boundClient);
    if (older && !older->isRead() && !run->askingDropped) askWhetherDropped(run, older);
    return;
  }
  if (!free) return;
  runs.push_front(run);
  beginRun(run);
}

void TextPaster::notTyped(const RunPtr& run, const ProgramPastes::Outcome& outcome) {
  if (run->boundClient) std::erase(programs[*run->boundClient].waiting, run->id);
  std::erase(runs, run);
  run->phase = Run::Phase::ended;
  Decision decision = run->released.value_or(Decision{});
  decision.secret = outcome.secret;
  const std::weak_ptr<bool> weak = alive;
  if (!run->decisionTold) {
    run->decisionTold = true;
    if (onPasteDecided) onPasteDecided(run->id, decision);
    if (weak.expired()) return;
  }
  log(QStringLiteral("The dictation is not pasted: it waited %1 s for its program to take the one before and for "
                     "its window to have the focus. %2")
          .arg(busyWaitBound)
          .arg(outcome.secret ? QStringLiteral("Its words, for a password field or a field that could not be asked, "
                                               "are not kept.")
                              : QStringLiteral("Its words are in Copy History.")));
  if (onPasteFallback) {
    onPasteFallback(run->id, decision.keystroke,
                    outcome.secret ? FallbackReason::secretNotTyped : FallbackReason::givenUp);
  }
  if (!weak.expired()) endRun(run);
}

void TextPaster::askWhetherDropped(const RunPtr& run, const TargetPtr& older) {
  // Too soon to tell a keystroke on its way from one dropped.
  if (clock.uptimeSeconds() - older->keystrokeAt() < targetQuiet) return;
  // The window the older keystroke went to, wherever the focus is now.
  quint32 window = older->window();
  if (window == 0 && clipboard.board && clipboard.board->focusedClient() == older->client() &&
      steps.focusedTopLevelWindow) {
    window = steps.focusedTopLevelWindow();
  }
  run->askingDropped = true;
  struct Answers {
    std::optional<FrontmostApplication::PingAnswer> ping;
    std::optional<bool> atWork;
  };
  auto answers = std::make_shared<Answers>();
  const std::weak_ptr<TargetPaste> weakOlder = older;
  auto decide = [weak = std::weak_ptr<bool>(alive), this, run, weakOlder, answers] {
    if (weak.expired() || !answers->ping || !answers->atWork) return;
    run->askingDropped = false;
    const TargetPtr older = weakOlder.lock();
    if (run->phase != Run::Phase::held || !older || older->isDone() || older->isRead()) return;
    // A window handles its events in order: one that answers the ping handled the older keystroke
    // before it, and one that is not at work has nothing of it left to do. Without an answer (a
    // stopped program is not at work either) nothing is known.
    const bool answered = *answers->ping == FrontmostApplication::PingAnswer::answered;
    run->programIdle = !*answers->atWork && answered;
    if (!run->programIdle) {
      run->droppedSince = -1;
      return;
    }
    // A program woken just now answers with its read of the words still on its way to us, on
    // another connection, and a page blocked on the network is not at work either: only the same
    // answer throughout the bound a paste has from its read settles it.
    const double now = clock.uptimeSeconds();
    if (run->droppedSince < 0) run->droppedSince = now;
    if (now - run->droppedSince + 1e-9 >= targetPasteBound) run->olderDropped = true;
    // An older one said to be left goes at once.
    if (run->olderDropped || older->isLeft()) reconsider(run);
  };
  auto look = [weak = std::weak_ptr<bool>(alive), this, answers, decide, pid = older->processID(),
               keystrokeAt = older->keystrokeAt()](FrontmostApplication::PingAnswer answer) {
    answers->ping = answer;
    if (weak.expired()) return;
    if (!steps.lookAtWork || !pid || *pid == 0) {
      answers->atWork = false;
      decide();
      return;
    }
    steps.lookAtWork(*pid, clock.uptimeSeconds() - keystrokeAt, [answers, decide](bool atWork) {
      answers->atWork = atWork;
      decide();
    });
  };
  // The look follows the answer: a program stopped while the ping went out reads as idle, and,
  // woken within the ping's time, answers it with the older keystroke still to handle.
  if (window == 0 || !steps.pingWindow) {
    look(FrontmostApplication::PingAnswer::notSupported);
    return;
  }
  steps.pingWindow(window, pingTimeout, look);
}

void TextPaster::giveUp(const TargetPtr& older, const QString& why, bool silently) {
  if (older->isDone()) return;
  const bool unread = !older->isRead();
  log(unread ? QStringLiteral("The dictation before is given up, not pasted (%1)%2; should its program read after "
                              "all, it gets that dictation's words.")
                   .arg(why, silently ? QString() : QStringLiteral("; its words are in Copy History"))
             : QStringLiteral("The dictation before was read but its program is still at work (%1); it is no longer "
                              "waited for.")
                   .arg(why));
  RunPtr owner;
  for (const RunPtr& run : live) {
    if (run->target == older) owner = run;
  }
  Keystroke keystroke = Keystroke::controlV;
  if (owner && owner->decision) keystroke = owner->decision->keystroke;
  const quint64 id = older->pasteID();
  if (unread) {
    ProgramPastes::GivenUp givenUp;
    givenUp.text = older->text();
    givenUp.secret = older->secret();
    givenUp.at = clock.uptimeSeconds();
    programs[older->client()].givenUp = givenUp;
  }
  older->giveUp(why);
  // Said once: a read one may well have landed, and its run reports itself; one said to be left
  // was said already.
  if (!unread) return;
  if (owner && owner->phase == Run::Phase::sent) {
    owner->phase = Run::Phase::ended;
    if (onPasteFallback && !silently) onPasteFallback(id, keystroke, FallbackReason::givenUp);
    endRun(owner);
    return;
  }
  if (onPasteFallback && !silently) onPasteFallback(id, keystroke, FallbackReason::givenUp);
}

void TextPaster::sendAfter(const RunPtr& run, double seconds, std::function<bool()> still) {
  scheduler.schedule(seconds, [weak = std::weak_ptr<bool>(alive), this, run, still = std::move(still)] {
    if (weak.expired() || run->phase != Run::Phase::preparing || run->delayPassed || (still && !still())) return;
    run->delayPassed = true;
    advance(run);
  });
}

void TextPaster::taken(const RunPtr& run) {
  if (run->phase != Run::Phase::sent) return;
  run->phase = Run::Phase::taken;
  if (run->sessionDelayPassed) finishPaste(run);
}

void TextPaster::finishPaste(const RunPtr& run) {
  run->phase = Run::Phase::finishing;
  if (!steps.pasteSessionProvider) {
    endRun(run);
    return;
  }
  // The record reads the field after the paste; its answer is bounded by the provider. The target
  // is busy answering meanwhile, which is not its paste's work.
  const TargetPtr target = run->target;
  if (target) target->askedByUs(true);
  steps.pasteSessionProvider(
      run->text, clock.now(),
      [weak = std::weak_ptr<bool>(alive), this, run, target](std::optional<PasteSession> session) {
        if (target) target->askedByUs(false);
        if (weak.expired() || run->phase == Run::Phase::ended) return;
        if (session && onPaste) onPaste(*session);
        if (!weak.expired()) endRun(run);
      });
}

void TextPaster::fallBack(const RunPtr& run, FallbackReason reason, bool modifiersHeld) {
  const Keystroke keystroke = run->decision ? run->decision->keystroke : Keystroke::controlV;
  const bool keystrokeSent = run->phase == Run::Phase::sent;
  // Where the keystroke the user is told of pastes the primary selection, the text goes there too.
  const bool toPrimary = keystroke == Keystroke::shiftInsert && primary.board;
  QString copyFate;
  if (reason == FallbackReason::notTaken) {
    // Still owed to the target, which gets it whenever it asks within the bound; the selections
    // already show the words. Where a manager took them over, nothing is owed any more: left
    // waiting, the run would keep every later copy from coming back.
    const bool stillOwed = run->target && !run->target->isDone();
    run->phase = Run::Phase::ended;
    if (stillOwed) run->target->markLeft();
    Selection& where = *run->selection;
    noticeCopies(where);
    if (holds(where) && where.shows == Selection::Shows::usersCopy) {
      // A later dictation landed and the user's copy came back: the words are not on the clipboard,
      // and only this target is served them.
      log(QStringLiteral("The target did not take the text within %1 s of the paste keystroke; what was copied "
                         "before is back on the %2, and the text is in Copy History%3.")
              .arg(readTimeout)
              .arg(nameOf(where))
              .arg(stillOwed ? QStringLiteral("; the target still gets it if it asks within %1 s").arg(owedBound)
                             : QString()));
      if (onPasteFallback) onPasteFallback(run->id, keystroke, FallbackReason::notTakenClipboardChanged);
      endRun(run);
      return;
    }
    bool secret = false;
    bool kept = false;
    bool givenUp = false;
    for (Selection* h : {&clipboard, toPrimary ? &primary : nullptr}) {
      if (!h) continue;
      noticeCopies(*h);
      if (!holds(*h) || h->shows != Selection::Shows::dictation) continue;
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
    copyFate = secret    ? QStringLiteral(", and what was copied before was marked secret: it is not kept to come back")
               : kept    ? QStringLiteral(", and what was copied before comes back once the target takes it")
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
      checkWords(clipboard, run->text,
                 [weak = std::weak_ptr<bool>(alive), this, run, reason, modifiersHeld](WordsStand stand) {
                   if (weak.expired()) return;
                   endFallBack(run, stand == WordsStand::replaced ? FallbackReason::notTakenClipboardChanged : reason,
                               {}, false, modifiersHeld);
                 });
      return;
    }
    if (!changedSince && !showAsCopy(clipboard, run->text, run->secret())) {
      failRun(run);
      return;
    }
    if (toPrimary) showAsCopy(primary, run->text, run->secret());
  }
  endFallBack(run, reason, copyFate, keystrokeSent, modifiersHeld);
}

void TextPaster::endFallBack(const RunPtr& run, FallbackReason reason, const QString& copyFate, bool keystrokeSent,
                             bool modifiersHeld) {
  const Keystroke keystroke = run->decision ? run->decision->keystroke : Keystroke::controlV;
  if (modifiersHeld && reason == FallbackReason::noPasteTarget) {
    // Not a focus that takes no paste: keys somebody else holds would have changed the keystroke.
    log(
        QStringLiteral("Paste keystroke not sent because modifier keys held by something other than Wendril's own "
                       "chord stayed held; the text stays on the clipboard."));
  } else {
    log(reasonText(reason, readTimeout, copyFate, run->secret(), keystrokeSent));
  }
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
  run->phase = Run::Phase::ended;
  // Its target's paste, if any, lives on in its selection until it is done.
  std::erase(live, run);
  const quint64 id = run->id;
  std::erase(runs, run);
  if (run->boundClient) {
    const auto program = programs.find(*run->boundClient);
    if (program != programs.end()) std::erase(program->second.waiting, id);
  }
  const std::weak_ptr<bool> weak = alive;
  if (onPasteEnd) onPasteEnd(id);
  if (!weak.expired()) startNext();
}

void TextPaster::startNext() {
  if (!runs.empty() && runs.front()->phase != Run::Phase::queued) return;
  // A dictation that waited goes first once it may: it was made earlier.
  std::vector<RunPtr> waiting;
  for (const auto& [client, program] : programs) {
    if (program.waiting.empty()) continue;
    if (const RunPtr run = liveRun(program.waiting.front())) waiting.push_back(run);
  }
  for (const RunPtr& run : waiting) {
    if (!runs.empty() && runs.front()->phase != Run::Phase::queued) return;
    reconsider(run);
  }
  if (!runs.empty() && runs.front()->phase == Run::Phase::queued) beginRun(runs.front());
}

bool TextPaster::mayBeSecret(quint64 pasteID) const {
  const RunPtr run = liveRun(pasteID);
  if (!run || run->decisionTold) return false;
  if (run->phase != Run::Phase::held && run->phase != Run::Phase::queued) return false;
  return !run->released || run->released->secret || run->released->fieldUnknown;
}

}  // namespace wendril
