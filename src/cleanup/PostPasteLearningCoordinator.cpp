/*
 * Learns replacements from what the user changes in a field after a paste. schedule() starts a
 * session that looks at the field at intervals; poll() asks for a look, pollAnswered() judges it,
 * and fieldChanged() asks the clipboard whether a change may be a paste rather than typing. Once
 * the text has stayed the same for enough looks, the first and last texts go to
 * inferNarrowCorrection and a found pair to the correction store. A session ends simply by not
 * scheduling another step, and the generation number turns away late callbacks of sessions that
 * were ended from outside.
 */
#include "cleanup/PostPasteLearningCoordinator.h"

#include <algorithm>

#include "capture/FocusedElementLocator.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/NarrowCorrection.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

namespace wendril {

namespace {

// Password managers on Linux mark what they copy this way.
const QString secretHintType = QStringLiteral("x-kde-passwordManagerHint");
const QStringList plainTextTypes = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")};

// Whether the look was made in another process or window than the one that took the paste.
bool focusElsewhere(const PasteSession& paste, const PostPasteRevisit& look) {
  // An identifier missing on either side proves nothing, so only two known and different values
  // count as elsewhere.
  const bool otherProcess = paste.frontmostProcessID && look.processID && *look.processID != *paste.frontmostProcessID;
  const bool otherWindow = paste.frontmostWindowID && look.windowID && *look.windowID != *paste.frontmostWindowID;
  return otherProcess || otherWindow;
}

QString laterPasteLine() { return QStringLiteral("Post-paste learning ended because another dictation was pasted."); }

// Whether the change from `before` to `current` brought one more copy of `clipboard`: a paste
// of it, which may also have replaced a selection. Line breaks and runs of spaces count as one
// space, as single-line fields paste them.
bool clipboardArrived(const QString& clipboard, const QString& before, const QString& current) {
  const QString pasted = clipboard.simplified();
  if (pasted.isEmpty()) return false;
  // Counting copies instead of searching keeps text that was already there from looking like a
  // paste: with "foo" on the clipboard, "foo bar" to "foo bar!" stays at one copy, while "foo bar
  // foo" has two.
  return current.simplified().count(pasted) > before.simplified().count(pasted);
}

}  // namespace

// The state of one watched paste. The pending callback holds it by shared pointer, while the
// coordinator's list holds weak ones, so it disappears when no callback is left.
struct PostPasteLearningCoordinator::PollingSession {
  PasteSession paste;
  std::optional<QString> baseline;
  // The trimmed text that the next look is compared with; empty until a readable look has been
  // accepted.
  std::optional<QString> lastObserved;
  int stableCount = 0;
  int attempt = 0;
  AXElement pastedField;
  std::uint64_t generation = 0;
  std::uint64_t chordKeyChanges = 0;  // at the last look
  std::uint64_t pastesBegun = 0;      // when the session began
};

PostPasteLearningCoordinator::PostPasteLearningCoordinator(bool learningEnabled, CorrectionStore& correctionStore,
                                                           Scheduler& scheduler, Revisit revisit)
    : learningEnabled(learningEnabled),
      correctionStore(correctionStore),
      scheduler(scheduler),
      revisit(std::move(revisit)) {}

PostPasteLearningCoordinator::~PostPasteLearningCoordinator() { *alive = false; }

void PostPasteLearningCoordinator::log(const QString& line) const {
  if (debugLogger) debugLogger(DebugLogCategory::cleanup, line);
}

void PostPasteLearningCoordinator::schedule(const PasteSession& paste) {
  if (!learningEnabled) {
    log(QStringLiteral("Post-paste learning skipped because it is disabled."));
    return;
  }
  // This raises the generation, so it must come before the new session copies that number;
  // otherwise the first poll would find its session outdated.
  endAll(laterPasteLine());
  log(QStringLiteral("Scheduled post-paste learning polling session."));
  auto session = std::make_shared<PollingSession>();
  session->paste = paste;
  session->generation = generation;
  if (chordKeys) session->chordKeyChanges = chordKeys().changes;
  if (pastesBegun) session->pastesBegun = pastesBegun();
  std::erase_if(sessions, [](const std::weak_ptr<PollingSession>& weak) { return weak.expired(); });
  sessions.push_back(session);
  if (paste.focusedElementText) {
    const QString trimmed = paste.focusedElementText->trimmed();
    if (!trimmed.isEmpty()) session->baseline = trimmed;
  }
  scheduler.schedule(0.0, [weak = std::weak_ptr<bool>(alive), this, session] {
    if (!weak.expired()) poll(session);
  });
}

void PostPasteLearningCoordinator::endSessions() {
  endAll(QStringLiteral("Post-paste learning ended because a chord action started."));
}

void PostPasteLearningCoordinator::endAll(const QString& reason) {
  // Pending callbacks are not cancelled: they find a different number when they run and return.
  // The list serves only to tell whether a live session was ended and the reason is worth logging.
  ++generation;
  const bool any = std::any_of(sessions.begin(), sessions.end(),
                               [](const std::weak_ptr<PollingSession>& weak) { return !weak.expired(); });
  sessions.clear();
  if (any) log(reason);
}

// Catches a paste that has begun but has not yet reached schedule(). Without the hook no later
// paste is detected here.
bool PostPasteLearningCoordinator::endedByLaterPaste(const SessionPtr& session) {
  if (!pastesBegun || pastesBegun() == session->pastesBegun) return false;
  log(laterPasteLine());
  return true;
}

bool PostPasteLearningCoordinator::chordKeysTouched(const SessionPtr& session) {
  if (!chordKeys) return false;
  const ChordKeys now = chordKeys();
  // Keys pressed and released between two looks show only in the count. Storing it makes each
  // change count once, at the first look that asks.
  const bool touched = now.held || now.changes != session->chordKeyChanges;
  session->chordKeyChanges = now.changes;
  return touched;
}

void PostPasteLearningCoordinator::poll(const SessionPtr& session) {
  if (session->generation != generation) return;
  if (!learningEnabled) {
    log(QStringLiteral("Post-paste learning skipped because it is disabled."));
    return;
  }
  if (endedByLaterPaste(session)) return;
  // Comes before the attempt is counted, so waiting does not use up looks.
  if (isPasteUnderWay && isPasteUnderWay()) {
    pollLater(session);
    return;
  }
  ++session->attempt;
  if (!revisit) {
    pollAnswered(session, PostPasteRevisit{});
    return;
  }
  // The captured session keeps pastedField, which is passed by reference, alive until the answer
  // arrives.
  revisit(session->paste, session->pastedField,
          [weak = std::weak_ptr<bool>(alive), this, session](const PostPasteRevisit& answer) {
            if (!weak.expired()) pollAnswered(session, answer);
          });
}

void PostPasteLearningCoordinator::pollAnswered(const SessionPtr& session, const PostPasteRevisit& answer) {
  // The answer may arrive well after the request, so the generation and later-paste checks from
  // poll() are repeated before anything it read is used.
  if (session->generation != generation) return;
  // The look may have read that paste's words.
  if (endedByLaterPaste(session)) return;
  // Whatever the look read there, it is not the pasted field.
  if (focusElsewhere(session->paste, answer)) {
    log(QStringLiteral("Post-paste learning ended because the focus moved to another window."));
    return;
  }
  switch (answer.outcome) {
    case PostPasteRevisit::Outcome::leftPastedField:
      // Another field's text is not an edit of what was pasted.
      log(QStringLiteral("Post-paste learning ended because the focus left the pasted field."));
      return;
    case PostPasteRevisit::Outcome::passwordField:
      log(QStringLiteral("Post-paste learning ended because the focused field is a password field."));
      return;
    case PostPasteRevisit::Outcome::observed:
    case PostPasteRevisit::Outcome::unreadable:
      break;
  }

  const QString current = answer.observation ? answer.observation->text.trimmed() : QString();
  // An empty field ends up here too. It costs an attempt but leaves both texts and the quiet count
  // as they were.
  if (answer.outcome != PostPasteRevisit::Outcome::observed || current.isEmpty()) {
    log(QStringLiteral("Post-paste learning poll found no readable focused text field."));
    next(session);
    return;
  }
  const std::optional<QString> known = session->lastObserved ? session->lastObserved : session->baseline;
  // chordKeysTouched() stands first so that it runs at each readable look and brings the stored
  // count up to date even when the text is unchanged. A first text with nothing to compare it to
  // counts as changed.
  if (chordKeysTouched(session) && (!known || !caseInsensitivelyEqual(current, *known))) {
    log(QStringLiteral("Post-paste learning ended because the field changed while chord keys were in use."));
    return;
  }
  if (!session->baseline) {
    log(QStringLiteral("Post-paste learning captured initial text-field snapshot during polling."));
    session->baseline = current;
    session->lastObserved = current;
  } else if (!caseInsensitivelyEqual(current, session->lastObserved.value_or(QString()))) {
    // With a baseline taken from the paste, lastObserved is still empty at the first look, so that
    // look lands here even when nothing was edited; fieldChanged() then sees equal texts and skips
    // the clipboard.
    fieldChanged(session, session->lastObserved.value_or(*session->baseline), current);
    return;
  } else {
    // A change of case alone also counts as quiet, and lastObserved keeps the earlier spelling.
    ++session->stableCount;
    log(QStringLiteral("Post-paste learning observed %1s of text-field quiescence.").arg(session->stableCount));
  }

  // If the baseline is "call jon now" and the text settles at "call John now", what was typed in
  // between does not matter and the pair is jon and John. An unedited field settles as well; its
  // equal texts yield no pair and the session is over.
  if (session->baseline && session->lastObserved && session->stableCount >= requiredStableCount) {
    inferAndStore(session);
    return;
  }
  next(session);
}

void PostPasteLearningCoordinator::fieldChanged(const SessionPtr& session, const QString& before,
                                                const QString& current) {
  if (!readClipboard || current == before) {
    editSeen(session, current);
    return;
  }
  // No poll is scheduled while the clipboard is being read; the callback continues the session or
  // lets it end.
  readClipboard(
      [weak = std::weak_ptr<bool>(alive), this, session, before, current](const PostPasteClipboard& clipboard) {
        if (weak.expired() || session->generation != generation) return;
        // What cannot be told from typing is not learned; a password's characters never are.
        if (!clipboard.answered) {
          log(
              QStringLiteral("Post-paste learning ended because the clipboard did not say what it holds, so a paste "
                             "could not be told from typing."));
          return;
        }
        if (clipboard.secret) {
          log(QStringLiteral("Post-paste learning ended because the clipboard holds a copy marked secret."));
          return;
        }
        if (clipboard.text && clipboardArrived(*clipboard.text, before, current)) {
          log(QStringLiteral("Post-paste learning ended because the clipboard's text was pasted into the field."));
          return;
        }
        editSeen(session, current);
      });
}

void PostPasteLearningCoordinator::editSeen(const SessionPtr& session, const QString& current) {
  log(QStringLiteral("Post-paste learning observed text-field edits and is waiting for them to settle."));
  session->lastObserved = current;
  // Each edit starts the quiet count afresh, so a half-typed word is not learned unless the user
  // pauses on it.
  session->stableCount = 0;
  next(session);
}

void PostPasteLearningCoordinator::pollLater(const SessionPtr& session) {
  scheduler.schedule(pollInterval, [weak = std::weak_ptr<bool>(alive), this, session] {
    if (!weak.expired()) poll(session);
  });
}

void PostPasteLearningCoordinator::next(const SessionPtr& session) {
  // The look numbered maxPolls is the last one. Its result has already been judged before this
  // test.
  if (session->attempt < maxPolls) {
    pollLater(session);
    return;
  }
  log(QStringLiteral("Post-paste learning skipped because the polling window expired without a stable correction."));
}

void PostPasteLearningCoordinator::inferAndStore(const SessionPtr& session) {
  const auto pair = inferNarrowCorrection(*session->baseline, *session->lastObserved, session->paste.pastedText);
  if (!pair) {
    log(QStringLiteral("Post-paste learning skipped because no narrow correction could be inferred."));
    return;
  }
  if (!learningEnabled) {
    log(QStringLiteral("Post-paste learning skipped because it was disabled before storing."));
    return;
  }
  storeCorrection(pair->first, pair->second);
}

void PostPasteLearningCoordinator::storeCorrection(const QString& wrong, const QString& right) {
  if (!learningEnabled) {
    log(QStringLiteral("Post-paste learning skipped because it was disabled before storing."));
    return;
  }
  correctionStore.addLearnedReplacement(wrong, right);
  // The pair is what the user typed: only the sensitive log may quote it.
  log(QStringLiteral("Post-paste learning learned a replacement."));
  if (sensitiveDebugLogger) {
    sensitiveDebugLogger(DebugLogCategory::cleanup, QStringLiteral("Post-paste learning learned replacement: ") +
                                                        wrong + QStringLiteral(" -> ") + right);
  }
  if (onLearnedCorrection) onLearnedCorrection(MisheardReplacement{wrong, right});
}

// Finds the front window first, then reads the focused field on the accessibility worker under a
// time limit, and reports through done. The caller's pastedField must live until done has been
// called: the first look that finds a field stores it there, and later looks compare against it.
void PostPasteLearningCoordinator::revisitFocusedText(const PasteSession& session, const FocusedElementLocator& locator,
                                                      AXElement& pastedField, const RevisitDone& done) {
  const std::optional<RunningApplication> app = locator.frontmost().frontmostApplication();
  // No window active: the user may be between two of them.
  if (!app) {
    done(PostPasteRevisit{});
    return;
  }
  PostPasteRevisit where;
  where.processID = app->processID;
  if (const std::optional<FrontWindow> window = locator.frontmostWindowInfo(app->processID)) {
    where.windowID = window->windowID;
  }
  // Another program's fields are never read: on X11 two programs may share a name, or have none.
  const bool otherProcess = session.frontmostProcessID ? app->processID != *session.frontmostProcessID
                                                       : app->bundleIdentifier != session.frontmostAppBundleIdentifier;
  const bool otherWindow = session.frontmostWindowID && where.windowID && *where.windowID != *session.frontmostWindowID;
  if (otherProcess || otherWindow) {
    where.outcome = PostPasteRevisit::Outcome::leftPastedField;
    done(where);
    return;
  }
  struct Look {
    PostPasteRevisit revisit;
    AXElement field;  // the focused field, when it is the pasted one
  };
  // Whoever asks holds `done`, and with it the session and its `pastedField`.
  static const std::shared_ptr<const void> anyRequester = std::make_shared<bool>(true);
  locator.worker().run<Look>(
      anyRequester, locator.timeLimit,
      [processID = app->processID, remembered = pastedField, clock = &locator.clock(),
       walk = locator.walkTimeLimit](Accessibility& ax) {
        Look look;
        const AXElement element = FocusedElementLocator::focusedElement(ax, processID, *clock, walk);
        if (!element) return look;
        // Tested before the field's text is read, so a password never enters the answer.
        if (ax.isSecureTextField(element)) {
          look.revisit.outcome = PostPasteRevisit::Outcome::passwordField;
          return look;
        }
        // At the first look nothing is remembered, and the field with the focus is taken to be the
        // pasted one.
        if (remembered && !ax.isSameElement(remembered, element)) {
          look.revisit.outcome = PostPasteRevisit::Outcome::leftPastedField;
          return look;
        }
        // Kept even if the text turns out unreadable, so that later looks still know the field.
        look.field = element;
        const std::optional<QString> text = FocusedElementLocator::elementText(ax, element);
        if (text && !text->trimmed().isEmpty()) {
          look.revisit = PostPasteRevisit{PostPasteRevisit::Outcome::observed, PostPasteLearningObservation{*text}};
        }
        return look;
      },
      [field = &pastedField, where, done](std::optional<Look> look) {
        // An application that did not answer in time may answer at the next poll.
        PostPasteRevisit answer = look ? look->revisit : PostPasteRevisit{};
        // The look does not fill in process and window; pollAnswered() needs both to check where
        // the focus was.
        answer.processID = where.processID;
        answer.windowID = where.windowID;
        if (look && look->field && !*field) *field = look->field;
        done(answer);
      });
}

void PostPasteLearningCoordinator::readClipboardOf(Pasteboard& pasteboard, QObject* context, ClipboardDone done) {
  PasteboardReadRequest request;
  request.types = QStringList{secretHintType} + plainTextTypes;
  request.maxBytes = maxClipboardBytes;
  pasteboard.readContents(request, context, [done = std::move(done)](const PasteboardContents& contents) {
    PostPasteClipboard clipboard;
    if (contents.status != PasteboardReadStatus::ok) {
      done(clipboard);
      return;
    }
    if (contents.offers(secretHintType)) {
      const std::optional<QByteArray> hint = contents.bytes(secretHintType);
      // A hint that is offered but not delivered is taken as secret. The value is trimmed, so
      // "secret" followed by a line feed matches too.
      clipboard.secret = !hint || hint->trimmed() == "secret";
    }
    for (const QString& type : plainTextTypes) {
      if (!contents.offers(type)) continue;
      const std::optional<QByteArray> bytes = contents.bytes(type);
      // Offered but not sent (refused, too slow, too long): what it holds is not known.
      if (!bytes) {
        done(clipboard);
        return;
      }
      clipboard.text = QString::fromUtf8(*bytes);
      break;
    }
    // Reached also when no plain text is offered, as with a copied image: that counts as an answer
    // without text, which cannot match a change of the field.
    clipboard.answered = true;
    done(clipboard);
  });
}

}  // namespace wendril
