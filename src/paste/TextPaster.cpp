#include "paste/TextPaster.h"

#include <QCoreApplication>
#include <algorithm>

#include "paste/TerminalPasteKeystroke.h"

namespace wendril {

namespace {

// How many clipboard managers' processes are remembered.
constexpr size_t maxWatchers = 8;

}  // namespace

struct TextPaster::Run {
  quint64 id = 0;
  QString text;
  std::optional<Decision> decision;
  std::optional<PasteKeystrokePoster> poster;  // none: the text is left on the clipboard
  bool started = false;
  bool textPlaced = false;
  bool inPrimary = false;  // the text is on the primary selection too
  bool keystrokeDue = false;
  bool keystrokeSent = false;
  bool keystrokePosted = false;
  bool readByTarget = false;
  bool sessionDelayPassed = false;
  bool finishing = false;
  bool ended = false;
};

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
  steps.preparePasteKeystroke = [&keyboard](Keystroke keystroke) { return makePasteKeystrokePoster(keyboard, keystroke); };
  steps.primarySelection = primarySelection;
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
  auto readHandler = [weak = std::weak_ptr<bool>(alive), this](qint32 readerProcessID) {
    if (!weak.expired()) noteRead(readerProcessID);
  };
  pasteboard.setDataReadHandler(readHandler);
  if (this->steps.primarySelection) this->steps.primarySelection->setDataReadHandler(readHandler);
}

TextPaster::~TextPaster() {
  pasteboard.setDataReadHandler({});
  if (steps.primarySelection) steps.primarySelection->setDataReadHandler({});
}

TextPaster::Outcome TextPaster::paste(const QString& text) {
  auto run = std::make_shared<Run>();
  run->id = nextID++;
  run->text = text;
  if (onPasteStart) onPasteStart(run->id);
  const bool idle = runs.empty();
  runs.push_back(run);
  // A paste that starts while another is under way waits for it to end.
  if (!idle) return Outcome::pasting;
  if (!beginRun(run)) {
    run->ended = true;
    runs.pop_back();
    if (onPasteEnd) onPasteEnd(run->id);
    return Outcome::failed;
  }
  return Outcome::pasting;
}

bool TextPaster::beginRun(const RunPtr& run) {
  run->started = true;
  // A paste that follows another one keeps the contents saved before the first, as long as the
  // clipboard still holds our text: what the user had is not what is there now.
  if (stillOurs(clipboardHold, pasteboard)) {
    if (!placeText(run, false, std::nullopt)) return false;
    askDecision(run);
    return true;
  }
  clipboardHold = {};
  // Another owner's contents come from a thread of the pasteboard's own, so a slow owner delays
  // only this paste. Without one, the answer comes before readContents returns.
  auto reading = std::make_shared<bool>(true);
  auto placedAtOnce = std::make_shared<std::optional<bool>>();
  readForRestore(pasteboard, [weak = std::weak_ptr<bool>(alive), this, run, reading,
                              placedAtOnce](std::optional<SavedPasteboard> saved) {
    if (weak.expired() || run->ended) return;
    const bool placed = placeText(run, true, std::move(saved));
    if (*reading) {
      *placedAtOnce = placed;
    } else if (!placed) {
      failRun(run);
    }
  });
  *reading = false;
  if (!placedAtOnce->value_or(true)) return false;
  // Where the read takes a while, the decision is made meanwhile.
  askDecision(run);
  return true;
}

bool TextPaster::placeText(const RunPtr& run, bool snapshotNow, std::optional<SavedPasteboard> saved) {
  if (snapshotNow) clipboardHold.saved = std::move(saved);
  if (!pasteboard.writeString(run->text)) {
    // The old contents are still there: a keystroke now would paste them.
    if (snapshotNow) clipboardHold = {};
    return false;
  }
  noteWritten(clipboardHold, pasteboard);
  run->textPlaced = true;
  leftUnread = false;
  const std::weak_ptr<bool> weak = alive;
  scheduler.schedule(keystrokeDelay, [weak, this, run] {
    if (!weak.expired()) {
      run->keystrokeDue = true;
      advance(run);
      return;
    }
    // The keystroke goes out even when the paster is gone; nothing follows it then. The primary
    // selection is not ours to write any more, so a keystroke that pastes it stays back.
    if (run->poster && !run->keystrokeSent && run->decision && run->decision->keystroke != Keystroke::shiftInsert) {
      run->keystrokeSent = true;
      (*run->poster)([](KeystrokeResult) {});
    }
  });
  advance(run);
  return true;
}

void TextPaster::askDecision(const RunPtr& run) {
  const std::weak_ptr<bool> weak = alive;
  auto decided = [weak, this, run](const Decision& decision) {
    if (weak.expired() || run->ended || run->decision) return;
    run->decision = decision;
    if (decision.paste && steps.preparePasteKeystroke) run->poster = steps.preparePasteKeystroke(decision.keystroke);
    advance(run);
  };
  if (steps.decide) {
    steps.decide(std::move(decided));
  } else {
    scheduler.schedule(0, [decided] { decided(Decision{}); });
  }
}

// Moves a paste on once its text is on the clipboard and where it goes is known.
void TextPaster::advance(const RunPtr& run) {
  if (run->ended || run->keystrokeSent || !run->textPlaced || !run->decision) return;
  if (!run->poster) {
    leaveOnClipboard(run);
    return;
  }
  if (run->keystrokeDue) sendKeystroke(run);
}

void TextPaster::sendKeystroke(const RunPtr& run) {
  run->keystrokeSent = true;
  if (run->decision->keystroke != Keystroke::shiftInsert || !steps.primarySelection) {
    postKeystroke(run);
    return;
  }
  if (stillOurs(primaryHold, *steps.primarySelection)) {
    selectAndPost(run, false, std::nullopt);
    return;
  }
  primaryHold = {};
  readForRestore(*steps.primarySelection,
                 [weak = std::weak_ptr<bool>(alive), this, run](std::optional<SavedPasteboard> saved) {
                   if (!weak.expired() && !run->ended) selectAndPost(run, true, std::move(saved));
                 });
}

void TextPaster::selectAndPost(const RunPtr& run, bool snapshotNow, std::optional<SavedPasteboard> saved) {
  if (snapshotNow) primaryHold.saved = std::move(saved);
  if (!steps.primarySelection->writeString(run->text)) {
    // The keystroke would paste whatever the selection holds.
    if (snapshotNow) primaryHold = {};
    leaveOnClipboard(run);
    return;
  }
  noteWritten(primaryHold, *steps.primarySelection);
  run->inPrimary = true;
  postKeystroke(run);
}

void TextPaster::postKeystroke(const RunPtr& run) {
  const PasteKeystrokePoster poster = *run->poster;
  poster([weak = std::weak_ptr<bool>(alive), this, run](KeystrokeResult result) {
    if (!weak.expired()) keystrokeDone(run, result);
  });
}

void TextPaster::keystrokeDone(const RunPtr& run, KeystrokeResult result) {
  if (run->ended) return;
  if (result != KeystrokeResult::posted) {
    leaveOnClipboard(run, result == KeystrokeResult::keyboardHeld ? FallbackReason::keyboardHeld
                                                                   : FallbackReason::noPasteTarget);
    return;
  }
  run->keystrokePosted = true;
  const std::weak_ptr<bool> weak = alive;
  scheduler.schedule(sessionDelay, [weak, this, run] {
    if (!weak.expired()) afterSessionDelay(run);
  });
  // Restoring before the target has read our text would paste the old contents instead: a target
  // that does not read in time leaves the text where the user can paste it.
  scheduler.schedule(readTimeout, [weak, this, run] {
    if (!weak.expired() && !run->ended && !run->finishing && !run->readByTarget) {
      leaveOnClipboard(run, FallbackReason::notTaken);
    }
  });
}

void TextPaster::afterSessionDelay(const RunPtr& run) {
  if (run->ended || run->finishing) return;
  run->sessionDelayPassed = true;
  if (run->readByTarget) finishPaste(run);
}

void TextPaster::noteRead(qint32 readerProcessID) {
  const std::weak_ptr<bool> weak = alive;
  const auto isWatcher = [this](qint32 id) { return std::find(watchers.cbegin(), watchers.cend(), id) != watchers.cend(); };
  if (runs.empty()) {
    // The text left waiting was read: the user (or the late target) has it, and what the user
    // had comes back once the data has been handed over.
    if (!leftUnread || (readerProcessID != 0 && isWatcher(readerProcessID))) return;
    leftUnread = false;
    scheduler.schedule(0, [weak, this] {
      if (!weak.expired() && runs.empty()) restoreHeldContents();
    });
    return;
  }
  const RunPtr run = runs.front();
  if (!run->started || run->readByTarget || run->finishing || run->ended) return;
  const std::optional<qint32> target = run->decision ? run->decision->targetProcessID : std::nullopt;
  // Before the keystroke, only something that watches the clipboard reads it: a clipboard
  // manager, whose later reads say nothing of the user pasting either.
  if (!run->keystrokePosted) {
    if (readerProcessID != 0 && readerProcessID != target.value_or(0) && !isWatcher(readerProcessID)) {
      watchers.push_back(readerProcessID);
      if (watchers.size() > maxWatchers) watchers.pop_front();
    }
    return;
  }
  // Another reader says nothing about the target.
  if (target && readerProcessID != 0 && readerProcessID != *target) return;
  run->readByTarget = true;
  if (!run->sessionDelayPassed) return;
  // Called while the data is being handed over: finish once that is done.
  scheduler.schedule(0, [weak, this, run] {
    if (!weak.expired() && !run->ended && !run->finishing) finishPaste(run);
  });
}

void TextPaster::finishPaste(const RunPtr& run) {
  run->finishing = true;
  // A paste waiting behind this one restores when it is done.
  if (runs.size() <= 1) restoreHeldContents();
  if (!steps.pasteSessionProvider) {
    endRun(run);
    return;
  }
  // The record reads the field after the paste; its answer is bounded by the provider.
  steps.pasteSessionProvider(run->text, clock.now(),
                             [weak = std::weak_ptr<bool>(alive), this, run](std::optional<PasteSession> session) {
                               if (weak.expired() || run->ended) return;
                               if (session && onPaste) onPaste(*session);
                               if (!weak.expired()) endRun(run);
                             });
}

void TextPaster::leaveOnClipboard(const RunPtr& run, FallbackReason reason) {
  run->ended = true;
  // Where the keystroke the user is told of pastes the primary selection, the text is left there
  // too. What the selection held is kept only where it was read before our text went on it.
  if (run->decision && run->decision->keystroke == Keystroke::shiftInsert && steps.primarySelection &&
      !run->inPrimary) {
    const bool held = stillOurs(primaryHold, *steps.primarySelection);
    if (steps.primarySelection->writeString(run->text)) {
      if (!held) primaryHold = {};
      noteWritten(primaryHold, *steps.primarySelection);
    }
  }
  // The text stays until somebody reads it; what it replaced comes back then, unless a paste
  // behind this one puts the same back first.
  leftUnread = true;
  // A busy target still gets the text when it asks at last, even after that.
  if (reason == FallbackReason::notTaken && run->decision->targetProcessID) {
    pasteboard.keepTextFor(*run->decision->targetProcessID);
    if (run->inPrimary) steps.primarySelection->keepTextFor(*run->decision->targetProcessID);
  }
  if (onPasteFallback) {
    onPasteFallback(run->id, run->decision ? run->decision->keystroke : Keystroke::controlV, reason);
  }
  endRun(run);
}

void TextPaster::failRun(const RunPtr& run) {
  run->ended = true;
  // No keystroke follows, so the last paste puts back what the clipboard is meant to hold, once
  // the text of ours that is still there has been taken; a paste still waiting behind this one
  // does that when it ends.
  if (runs.size() <= 1 && !leftUnread) restoreHeldContents();
  if (onPasteFailed) onPasteFailed(run->id);
  endRun(run);
}

void TextPaster::endRun(const RunPtr& run) {
  run->ended = true;
  // `run` may be the very element erased below.
  const quint64 id = run->id;
  const auto it = std::find(runs.begin(), runs.end(), run);
  if (it != runs.end()) runs.erase(it);
  const std::weak_ptr<bool> weak = alive;
  if (onPasteEnd) onPasteEnd(id);
  if (weak.expired()) return;
  if (!runs.empty() && !runs.front()->started) {
    const RunPtr next = runs.front();
    if (!beginRun(next)) failRun(next);
  }
}

bool TextPaster::stillOurs(const Hold& hold, Pasteboard& board) { return hold.held && board.changeCount() == hold.count; }

void TextPaster::noteWritten(Hold& hold, Pasteboard& board) {
  hold.held = true;
  hold.count = board.changeCount();
}

void TextPaster::restoreHeldContents() {
  // A selection somebody else has taken since is theirs: it stays as they left it.
  if (stillOurs(clipboardHold, pasteboard) && clipboardHold.saved) restorePasteboard(pasteboard, *clipboardHold.saved);
  clipboardHold = {};
  if (steps.primarySelection && stillOurs(primaryHold, *steps.primarySelection) && primaryHold.saved) {
    restorePasteboard(*steps.primarySelection, *primaryHold.saved);
  }
  primaryHold = {};
  leftUnread = false;
}

std::optional<TextPaster::PasteKeystrokePoster> TextPaster::makePasteKeystrokePoster(KeyboardSynthesizer& keyboard,
                                                                         Keystroke keystroke) {
  if (!keyboard.canPostPasteKeystroke(keystroke)) return std::nullopt;
  return PasteKeystrokePoster([&keyboard, keystroke](std::function<void(KeystrokeResult)> done) {
    keyboard.postPasteKeystroke(keystroke, std::move(done));
  });
}

void TextPaster::readForRestore(Pasteboard& board, std::function<void(std::optional<SavedPasteboard>)> done,
                                int rereads) {
  board.readContents(everything(), nullptr,
                     [weak = std::weak_ptr<bool>(alive), this, &board, rereads,
                      done = std::move(done)](const PasteboardContents& contents) {
                       if (weak.expired()) return;
                       // What the first owner held is no longer the user's clipboard: the new owner
                       // is asked in turn, never synchronously on this thread.
                       if (contents.changeCount != board.changeCount() && rereads > 0) {
                         readForRestore(board, done, rereads - 1);
                         return;
                       }
                       done(snapshotPasteboard(contents));
                     });
}

std::optional<TextPaster::SavedPasteboard> TextPaster::snapshotPasteboard(const PasteboardContents& contents) {
  static const QString passwordHint = QStringLiteral("x-kde-passwordManagerHint");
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
    item.append({type, std::move(*bytes)});
    hasData = true;
  }
  SavedPasteboard saved;
  if (hasData) saved.append(item);
  for (const PasteboardItem& more : contents.moreItems) {
    if (!more.isEmpty()) saved.append(more);
  }
  if (saved.isEmpty()) return std::nullopt;
  return saved;
}

PasteboardReadRequest TextPaster::everything() {
  PasteboardReadRequest request;
  request.allTypes = true;
  return request;
}

bool TextPaster::restorePasteboard(Pasteboard& pasteboard, const SavedPasteboard& saved) {
  return pasteboard.writeItems(saved);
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
