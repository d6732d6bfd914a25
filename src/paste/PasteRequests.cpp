#include <algorithm>
#include <utility>

#include "paste/PasteRouting.h"
#include "paste/PasteRun.h"

namespace wendril {

std::optional<PasteboardAnswer> TextPaster::answerRequest(Selection& selection, const PasteboardRequest& request) {
  if (request.client == 0) return std::nullopt;
  const bool readsWords =
      request.kind == PasteboardRequest::Kind::text || request.kind == PasteboardRequest::Kind::html;
  paste::Routing routing;
  std::vector<TargetPtr> open;
  for (const TargetPtr& target : selection.owed) {
    if (target->isDone()) continue;
    open.push_back(target);
    routing.pastes.push_back({target->client(), target->processID()});
  }
  const double now = clock.uptimeSeconds();
  for (const auto& [client, program] : programs) {
    if (program.readsGivenUp(now, owedBound, targetPasteBound)) routing.givenUp.push_back(client);
  }
  routing.late = selection.lateClients;
  const paste::Route route = paste::route(request, routing);
  if (route.to == paste::Route::To::givenUp) {
    // The keystroke given up may be what reads now: it gets its own words, never the user's copy.
    ProgramPastes::GivenUp& givenUp = *programs[routing.givenUp[route.index]].givenUp;
    if (readsWords && givenUp.firstReadAt < 0) {
      givenUp.firstReadAt = now;
      log(QStringLiteral("The program whose paste keystroke was given up %1 s ago read after all; it gets that "
                         "dictation's words.")
              .arg(QString::number(now - givenUp.at, 'f', 1)));
    }
    return PasteboardAnswer(givenUp.text.toUtf8(), givenUp.secret);
  }
  const TargetPtr target = route.to == paste::Route::To::paste ? open[route.index] : nullptr;
  if (!target) {
    learnOwnerChangeRead(selection, request);
    if (request.kind == PasteboardRequest::Kind::text && selection.shows == Selection::Shows::dictation &&
        std::find(selection.earlyReaders.cbegin(), selection.earlyReaders.cend(), request.client) ==
            selection.earlyReaders.cend()) {
      selection.earlyReaders.push_back(request.client);
    }
    noticeServerRead(selection, request);
    // Answered here, not by the toolkit: the answer must be out before the keystroke is.
    if (noticeEarlyRead(selection, request)) return PasteboardAnswer(selection.dictation.toUtf8(), selection.secret);
    // Past its bound a target's request carries the time of its key event, older than our last
    // write: answered here, it gets what the selection shows instead of a refusal.
    if (route.to == paste::Route::To::late && selection.shows == Selection::Shows::dictation && holds(selection)) {
      return PasteboardAnswer(selection.dictation.toUtf8(), selection.secret);
    }
    return std::nullopt;
  }
  // Every request of the target's gets its words until its paste is done, whatever the selection
  // shows: a browser asks for the types, then the data, and again for its editor after the page's
  // paste event; a target left owed is served from here once the user's copy is back.
  // Words for a password field keep their mark, whatever the selection shows meanwhile.
  const PasteboardAnswer text(target->text().toUtf8(), target->secret());
  if (!target->noteRequest(request)) return text;
  if (target->tookLate()) {
    log(QStringLiteral("The target asked for the dictated text %1 s after its paste keystroke; it gets it, and "
                       "what was copied before comes back once it is through.")
            .arg(qRound((clock.uptimeSeconds() - target->keystrokeAt()) * 10) / 10.0));
  }
  // Called while the request is being answered: what follows waits until it has been.
  const quint64 id = target->pasteID();
  scheduler.schedule(0, [weak = std::weak_ptr<bool>(alive), this, id] {
    if (weak.expired()) return;
    for (const RunPtr& run : live) {
      if (run->id == id) taken(run);
    }
  });
  return text;
}

void TextPaster::learnOwnerChangeRead(Selection& selection, const PasteboardRequest& request) {
  // A read within a window's own paste is its paste: such reads never get here.
  if (&selection != &clipboard || !selection.board ||
      (request.kind != PasteboardRequest::Kind::text && request.kind != PasteboardRequest::Kind::html) ||
      selection.shows == Selection::Shows::other || !holds(selection) ||
      std::find(selection.readSinceWrite.cbegin(), selection.readSinceWrite.cend(), request.client) !=
          selection.readSinceWrite.cend()) {
    return;
  }
  selection.readSinceWrite.push_back(request.client);
  // A read long after the owner changed is somebody pasting, not a window that follows every copy.
  const double after = clock.uptimeSeconds() - selection.writtenAt;
  if (after > keystrokeDelay) return;
  const auto known = ownerChangeReaders.find(request.client);
  if (known != ownerChangeReaders.end() && known->second == request.processID) return;
  const auto last = lastPasteInto.find(request.client);
  // Only a paste whose words could still be looked at again is worth a word.
  const bool missed = last != lastPasteInto.end() && !last->second.readBefore &&
                      clock.uptimeSeconds() - last->second.keystrokeAt <= owedBound;
  if (selection.shows == Selection::Shows::usersCopy) {
    // A window whose paste a bound ended reads when the copy comes back as its own paste: its
    // program was busy, not following the clipboard.
    if (last != lastPasteInto.end() && std::exchange(last->second.boundEnded, false)) return;
    // A read of the copy given back may be the user pasting it by hand: it makes the window no
    // more than a suspect, whose next keystroke waits for its read once.
    if (suspects.count(request.client) != 0) return;
    suspects[request.client] = request.processID;
    if (missed) {
      log(QStringLiteral("The window the last dictation went to read the clipboard again right after what was "
                         "copied before came back: if it reads the clipboard whenever its owner changes, its paste "
                         "keystroke went before it had read the words and it may have pasted what it held before. "
                         "Its next keystroke waits for that read, up to %1 ms.")
              .arg(qRound(keystrokeDelay * 1000)));
    }
    return;
  }
  // The focused window reading words shown for another is somebody pasting by hand there: a window
  // that follows every copy reads them while the window they were dictated into has the focus.
  if (request.client == selection.board->focusedClient().value_or(0)) {
    // Unless it is a suspect whose keystroke waits for this very read: it reads at owner changes,
    // and the dictation into it before went ahead of its read.
    const RunPtr waiting = awaitingKeystroke(selection);
    if (!missed || suspects.count(request.client) == 0 || !waiting || waiting->awaitsReader != request.client) return;
    const LastPaste paste = last->second;
    lastPasteInto.erase(last);
    log(
        QStringLiteral("The focused window read the words before its paste keystroke, as it read the copy given back "
                       "after the dictation into it before: it reads the clipboard whenever its owner changes, and "
                       "that dictation may have pasted what it held before."));
    if (onMayHavePastedOlderCopy) onMayHavePastedOlderCopy(paste.pasteID, paste.keystroke);
    return;
  }
  // Words the paster showed, read on its own: a window that reads at every owner change.
  ownerChangeReaders[request.client] = request.processID;
  const bool wasSuspect = suspects.erase(request.client) != 0;
  if (!missed) return;
  const LastPaste paste = last->second;
  lastPasteInto.erase(last);
  if (!wasSuspect) {
    log(QStringLiteral("The window the last dictation went to reads the clipboard whenever its owner changes, and "
                       "its paste keystroke went before it had read the words: it may have pasted what it held "
                       "before. From now on its keystroke waits for that read, up to %1 ms.")
            .arg(qRound(keystrokeDelay * 1000)));
  }
  if (onMayHavePastedOlderCopy) onMayHavePastedOlderCopy(paste.pasteID, paste.keystroke);
}

TextPaster::RunPtr TextPaster::awaitingKeystroke(Selection& selection) {
  if (&selection != &clipboard || runs.empty()) return nullptr;
  const RunPtr run = runs.front();
  if (run->phase != Run::Phase::preparing || !run->shown || run->delayPassed ||
      selection.shows != Selection::Shows::dictation || selection.dictation != run->text || !holds(selection)) {
    return nullptr;
  }
  return run;
}

bool TextPaster::noticeEarlyRead(Selection& selection, const PasteboardRequest& request) {
  // Asking which types there are is not having the words: a reader asks for them next.
  if (request.kind != PasteboardRequest::Kind::text && request.kind != PasteboardRequest::Kind::html) return false;
  const RunPtr run = awaitingKeystroke(selection);
  if (!run) return false;
  const bool target = request.client == selection.board->focusedClient().value_or(0) ||
                      TargetPaste::readsFor(request, run->processID());
  if (!target) return false;
  // Called while the request is being answered: the keystroke goes once it has been.
  sendAfter(run, 0);
  return true;
}

void TextPaster::noticeServerRead(Selection& selection, const PasteboardRequest& request) {
  const RunPtr run = awaitingKeystroke(selection);
  const std::optional<qint32> target = run ? run->processID() : std::nullopt;
  if (!run || !run->awaitsServer || !target || request.processID == *target ||
      !TargetPaste::readsFor(request, target)) {
    return;
  }
  // It may read more than once for one owner change (the owner it served lost, then the change
  // itself): each read starts its take-in anew.
  const quint64 read = ++run->serverReads;
  sendAfter(run, serverSettle, [run, read] { return run->serverReads == read; });
}

void TextPaster::checkLanded(const TargetPaste& target) {
  const quint64 id = target.pasteID();
  const QString text = target.text();
  const bool secret = target.secret();
  auto said = [weak = std::weak_ptr<bool>(alive), this, id, text, secret](std::optional<PasteSession> session) {
    if (weak.expired()) return;
    if (session && session->focusedElementText && !text.isEmpty() && session->focusedElementText->contains(text)) {
      log(QStringLiteral("The program that was still at work at the read bound has the dictated text in its field."));
      return;
    }
    log(QStringLiteral("The program was still at work %1 s after its paste keystroke and its field cannot be seen "
                       "to hold the dictated text: it may have dropped the keystroke. %2")
            .arg(readTimeout)
            .arg(secret ? QStringLiteral("The text, meant for a password field, is not kept.")
                        : QStringLiteral("The text is in Copy History.")));
    if (onPasteMayNotHaveLanded) onPasteMayNotHaveLanded(id, secret);
  };
  if (!steps.pasteSessionProvider) {
    said(std::nullopt);
    return;
  }
  steps.pasteSessionProvider(text, clock.now(), std::move(said));
}

void TextPaster::targetDone(Selection& selection, TargetPaste& target) {
  const bool late = target.tookLate();
  if (!target.doneWhy().isEmpty()) {
    log(QStringLiteral("The target's paste is done %1 s after its keystroke: %2.")
            .arg(QString::number(clock.uptimeSeconds() - target.keystrokeAt(), 'f', 2), target.doneWhy()));
  }
  std::erase_if(selection.owed, [&](const TargetPtr& t) { return t.get() == &target; });
  const auto last = lastPasteInto.find(target.client());
  if (last != lastPasteInto.end() && last->second.pasteID == target.pasteID() && target.endedByBound()) {
    last->second.boundEnded = true;
  }
  if (target.busyPastReadBound() && !target.isGivenUp()) checkLanded(target);
  restoreWhereDone(late);
  // A dictation waiting for this program may go now.
  scheduler.schedule(0, [weak = std::weak_ptr<bool>(alive), this] {
    if (!weak.expired()) startNext();
  });
}

}  // namespace wendril
