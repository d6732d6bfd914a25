#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture/AccessibilitySnapshot.h"
#include "capture/FocusedElementLocator.h"
#include "capture/PasteSession.h"
#include "core/Clock.h"
#include "paste/ProgramPastes.h"
#include "paste/TargetPaste.h"
#include "platform/Accessibility.h"
#include "platform/FrontmostApplication.h"
#include "platform/KeyboardSynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

namespace wendril {

// Delivers dictated text into the window that has the keyboard focus. From the moment where a paste
// goes is known the clipboard holds the dictated text (the latest one, when several are under way),
// so that whatever reads for the target (the window itself, a helper process, a clipboard manager
// that takes copies over, a window that reads on every owner change) gets the words, never what
// the user had copied before. That copy is read first, off the main thread, and comes back byte
// for byte. The primary selection the same way, for keystrokes that paste it. Words for a password
// field carry the password managers' mark from their first showing.
//
// A paste is two things. Its run is the keystroke pipeline, one run at a time (TextPaster.cpp):
//
//   queued -> [held] -> preparing -------------------------------> sending ------> sent -> taken -> finishing -> ended
//             its        the user's copy is read and where the      keystroke      its target read  the record
//             program    words go asked, side by side; the words    asked for      (or its read     is made
//             is still   show once both are in; the keystroke                      timeout passed:
//             taking an  then waits only for a window known to                     fallback)
//             older      read at every owner change (until we answered
//             paste      its read, within `keystrokeDelay`) or for Wine's
//                        clipboard server
//                |
//                +-- nowhere to paste, a window holds the keyboard, modifiers held, or a copy made
//                    once the words showed: ended (fallback)
//
// A dictation is bound at its release to the window and client it was made in, and its field is
// asked then. An X request does not say which of a client's windows asks, so a program has at most
// one unfinished paste at a time: a dictation into a program whose older target paste is not done,
// or behind an older dictation into it that waits, or whose window has not the focus, waits (held,
// out of the queue: other programs' dictations go meanwhile), and goes once its program is through
// and its own window has the focus. One decision per program says so (ProgramPastes): an older
// keystroke is given up only when the program said throughout `targetPasteBound` that it dropped it
// (or, already said to be left, when the program is idle); otherwise past `busyWaitBound` the newer
// gives way, not typed, said. A field not known at the release is asked again at its turn; one that
// was a password or is still unknown is secret, and is never typed into a program that may still
// paste a keystroke given up there, whose reads get that keystroke's own words.
//
// Once its keystroke went, its target's paste (TargetPaste) lives on its own: the words it is owed,
// who counts as it, its reads, its quiet, one `done`. Which one a request is for is one pure
// function (PasteRouting.cpp); a target paste's late read (past its read timeout) always counts.
// Each selection (PasteSelection.cpp) gives back the user's copy once no unfinished target paste's
// words, and no run's words waiting for their keystroke, are what it shows: a dictation left unread
// keeps the user's copy away only while its words are the ones shown; it is served from its owed
// entry, to its own requests, whatever the selection shows, until `owedBound`.
// A window is known to read at every owner change only from reads it made on its own while another
// window had the focus, of words the paster showed (never within its own paste, never of the copy
// given back), and forgotten once its wait ran out without one. A read by the focused window is
// somebody pasting by hand.
class TextPaster {
 public:
  // What paste() did at once.
  enum class Outcome {
    // A paste is on its way; the callbacks tell how it ends.
    pasting,
  };

  using Keystroke = KeyboardSynthesizer::PasteKeystroke;
  using KeystrokeResult = KeyboardSynthesizer::KeystrokeResult;

  // Why a paste on its way left its text on the clipboard after all.
  enum class FallbackReason {
    // Nothing takes a paste, or the keystroke could not go out.
    noPasteTarget,
    // A window holds the keyboard (a password prompt, a menu, a window that keeps every key to
    // itself): the keystroke would have gone there, so none was sent.
    keyboardHeld,
    // The keystroke went out, but the target did not read the text within `readTimeout`.
    notTaken,
    // As notTaken, but the user copied something else meanwhile: that stays on the clipboard,
    // so a paste keystroke would not paste the text.
    notTakenClipboardChanged,
    // Not pasted, and not left on the clipboard: its program dropped its keystroke, or it waited for
    // its program or its window past its bound, or the app's own chord stayed held past its bound.
    // The words are in Copy History; what the user had copied is back.
    givenUp,
    // As givenUp, for words whose field was a password or could not be asked: they were not typed
    // and are kept nowhere.
    secretNotTyped,
  };

  // Where a paste goes.
  struct Decision {
    // Whether a keystroke is sent; otherwise the text stays on the clipboard.
    bool paste = false;
    // The keystroke that pastes into the focused window (the one the user is told of when none is sent).
    Keystroke keystroke = Keystroke::controlV;
    // The process of the window the decision looked at, when known (the text is owed to
    // whichever client has the focus when the keystroke goes out).
    std::optional<qint32> targetProcessID;
    // The focused element is a password field: the words are offered with the mark password
    // managers put on what they copy, so that clipboard histories pass them over.
    bool secret = false;
    // The focused element's program did not answer in time: whether it is a password field is
    // not known.
    bool fieldUnknown = false;

    bool operator==(const Decision&) const = default;
  };

  using AccessibilitySnapshot = wendril::AccessibilitySnapshot;
  // Saved pasteboard contents: items in order, each with its (type, data) pairs in order.
  using SavedPasteboard = QList<PasteboardItem>;
  // Sends the paste keystroke, then calls back with how that ended.
  using PasteKeystrokePoster = std::function<void(std::function<void(KeystrokeResult)> done)>;
  // Builds the record of a paste and calls back with it (none without a frontmost application).
  using PasteSessionProvider = std::function<void(const QString& text, const QDateTime& date,
                                                  std::function<void(std::optional<PasteSession>)> done)>;
  // Decides where a paste goes and calls back with the decision, always later.
  using Decide = std::function<void(std::function<void(Decision)> done)>;

  // The steps taken through the platform; defaultSteps() gives the real ones, tests their own.
  struct Steps {
    PasteSessionProvider pasteSessionProvider;
    // Absent: nothing takes a paste.
    Decide decide;
    // None when the keystroke cannot be made.
    std::function<std::optional<PasteKeystrokePoster>(Keystroke)> preparePasteKeystroke;
    // The primary selection, which the text is also written to for keystrokes that paste it.
    Pasteboard* primarySelection = nullptr;
    // Looks, off the main thread, whether the target's process is at work, or one it started within
    // the seconds given (absent: never): a target starved of the processor can go quiet between two
    // reads of one paste.
    TargetPaste::LookAtWork lookAtWork;
    // The top-level window with the keyboard focus (absent or 0: unknown).
    std::function<quint32()> focusedTopLevelWindow;
    // How a window answers a ping within the seconds given (absent: it cannot be told).
    std::function<void(quint32 window, double timeoutSeconds, std::function<void(FrontmostApplication::PingAnswer)>)>
        pingWindow;
    // Whether another process fills the target's clipboard from the system's at each owner change
    // (absent: never): the keystroke into it waits until that process has read the words' owner.
    std::function<bool(qint32 processID)> clipboardServedElsewhere;
    // Whether the keys held now are a chord of the app's own (absent: never).
    std::function<bool()> ownChordHeld;
  };

  // The production steps over the locator's platform services, the keyboard and the primary
  // selection; all of them must outlive the paster.
  static Steps defaultSteps(const FocusedElementLocator& locator, KeyboardSynthesizer& keyboard,
                            Pasteboard* primarySelection = nullptr);

  TextPaster(Pasteboard& pasteboard, Scheduler& scheduler, Steps steps, const Clock& clock = Clock::system());
  ~TextPaster();
  TextPaster(const TextPaster&) = delete;
  TextPaster& operator=(const TextPaster&) = delete;

  // Called once per performed paste, after the keystroke, with its record.
  std::function<void(const PasteSession&)> onPaste;
  // The callbacks below name their paste by the id that `nextPasteID` gave before it began,
  // since a paste may still be ending while the next one starts.
  // Called first thing in every paste.
  std::function<void(quint64 pasteID)> onPasteStart;
  // Called once where a paste goes is known.
  std::function<void(quint64 pasteID, const Decision& decision)> onPasteDecided;
  // Called last on every outcome of a paste.
  std::function<void(quint64 pasteID)> onPasteEnd;
  // Called when a paste on its way leaves its text on the clipboard after all: no keystroke went
  // out, or the target did not read the text in time. `keystroke` pastes it into the focused window.
  std::function<void(quint64 pasteID, Keystroke keystroke, FallbackReason reason)> onPasteFallback;
  // Called when a paste could not write the clipboard: the text was neither pasted nor copied.
  std::function<void(quint64 pasteID)> onPasteFailed;
  // Called when what the user had copied could not be read whole before a paste wrote the
  // clipboard: it will not come back.
  std::function<void(quint64 pasteID)> onCopyNotKept;
  // Called instead when some of its formats were read whole and others not (past the read's
  // time or bytes): those that were come back, the others do not.
  std::function<void(quint64 pasteID)> onCopyKeptInPart;
  // Called when a paste that went into a window now known to read the clipboard at every owner
  // change went before that window had read its words: it may have pasted what it held before.
  std::function<void(quint64 pasteID, Keystroke keystroke)> onMayHavePastedOlderCopy;
  // Called when a paste whose program was still at work at its read bound is done, and the focused
  // field's text, read afterwards, does not show its words: a browser drops a keystroke its page
  // took too long to handle. `secret`: the words were for a password field.
  std::function<void(quint64 pasteID, bool secret)> onPasteMayNotHaveLanded;
  // Called when a paste starts to wait for its program to finish an older paste (`waiting` true),
  // and when it goes ahead (false).
  std::function<void(quint64 pasteID, bool waiting)> onPasteHeld;
  // Called when a keystroke has waited `chordNotice` seconds for the app's own chord to be let go.
  std::function<void(quint64 pasteID)> onChordHeldTooLong;

  // Seconds from the words reaching the clipboard to the keystroke, at most. A window that reads
  // the clipboard whenever its owner changes (a viewer that forwards it to a remote desktop or a
  // virtual machine) pastes what it read last: a keystroke right behind the write would beat its
  // read and paste the user's older copy. Such a window is known from reads it made on its own of
  // the words the paster showed; the keystroke into it goes once its read has been answered, within
  // this bound. A window not known to read early gets its keystroke at once. Reads later than this
  // after an owner change are somebody pasting.
  double keystrokeDelay = 0.5;
  // Seconds a window has to answer the ping that asks whether it dropped an older keystroke.
  double pingTimeout = 0.2;
  // Seconds a dictation waits for its program to finish taking an older one, and for its own window
  // to have the focus, before it gives way, not typed. A program that has not answered for 5 s is
  // hung to a desktop; a busy browser page takes the older words a moment after it wakes.
  double busyWaitBound = 6.0;
  // Seconds between looks at whether a held dictation may go: its window has the focus again, the
  // older paste is through or dropped its keystroke, or the bound passed.
  double heldRecheck = 0.2;
  // Seconds a keystroke waits for the app's own chord to be let go before the user is told.
  double chordNotice = 3.0;
  // Seconds from the last read by the program that fills a target's clipboard (Wine's
  // explorer.exe), since the words showed, to the keystroke into the target: it takes the new
  // owner in after its read, and a program whose keystroke comes first pastes what its clipboard
  // held before. Within `keystrokeDelay` of the words showing.
  double serverSettle = 0.05;
  double sessionDelay = 0.1;  // seconds from the keystroke to the earliest report
  // Seconds a target goes without asking and without being seen at work, after its keystroke and
  // its last request, before its paste is done and what the user had comes back: a browser asks
  // several times for one paste, and a busy window that read at the owner change asks again at
  // its paste.
  double targetQuiet = 0.5;
  // Seconds from a target's first read after which its paste is done however often it asks, unless
  // it is still at work then (a busy machine can starve a browser for seconds): up to `readTimeout`
  // from its first read.
  double targetPasteBound = 2.0;
  // Seconds from the keystroke for the target to read the text before the paste ends as not taken.
  // Desktops call a window that has not answered for 5 s hung; a busy one often takes seconds.
  double readTimeout = 5.0;
  // Seconds from the keystroke during which the owed text is served to its target: long enough
  // for a window that is busy for a while, short enough that its next paste of its own gets
  // what the clipboard shows.
  double owedBound = 60.0;
  // Seconds what the user had copied is kept, once a dictation left on the clipboard waits for a
  // late target, to be put back when that target takes the text. A copy a password manager
  // marked is never kept past the fallback.
  double holdBound = 60.0;
  // The most bytes of the user's copy that are kept; larger formats are dropped, last first.
  qint64 savedBytesLimit = qint64(64) * 1024 * 1024;
  // Set when the app quits: a paste that falls back from then on keeps nothing of the user's copy
  // for a late target, since nothing will be left to put it back.
  bool quitting = false;
  // Where the paster says why a paste fell back and what happens to the clipboard.
  std::function<void(const QString& message)> debugLogger;

  // Returns at once; the rest follows on the scheduler. The clipboard is written once where the
  // paste goes is known, so a failure to write it arrives through onPasteFailed.
  Outcome paste(const QString& text);
  // The id the next call of paste() hands its callbacks.
  quint64 nextPasteID() const { return nextID; }
  // At quit: nothing is owed any more. A text its target has not taken stays as the clipboard for
  // everyone; where the words landed, what the user had copied is what stays (a clipboard manager
  // takes it over), unless a password manager marked it: then the clipboard is cleared. Logs what
  // the clipboard holds.
  void handOverAtQuit();
  // Whether a paste is under way, a text is owed to its target, or what the user had is kept to be
  // put back: an app that leaves the data folder to another waits until none is left.
  bool owesOrHolds() const;
  // Whether a paste not under way yet (waiting for its program or its window, or queued) may be
  // for a password field: its field was one, or is not known. What the app keeps of it at quit.
  bool mayBeSecret(quint64 pasteID) const;

  static std::optional<PasteKeystrokePoster> makePasteKeystrokePoster(KeyboardSynthesizer& keyboard,
                                                                      Keystroke keystroke);
  // What a read of the whole pasteboard found, to be put back: every (type, data) pair that was
  // read, in order; none when nothing was. What a password manager marked keeps its mark, even
  // when the owner would not send the mark itself.
  static std::optional<SavedPasteboard> snapshotPasteboard(const PasteboardContents& contents,
                                                           qint64 byteLimit = qint64(64) * 1024 * 1024);
  // Where a paste into the frontmost window goes: nowhere without one (this process's windows
  // included); there, with the keystroke its window's class or its focused element calls for,
  // unless accessibility describes a focus that takes no paste and no enabled Paste menu item.
  static void decidePaste(const FocusedElementLocator& locator, std::weak_ptr<const void> requester,
                          std::function<void(Decision)> done);
  // Whether the process's menu bar holds an enabled Paste item. On the accessibility thread.
  static bool menuBarPasteEnabled(Accessibility& accessibility, qint32 processID, const Clock& clock = Clock::system(),
                                  double timeLimit = 0.5);
  static bool isPasteTarget(const AccessibilitySnapshot& snapshot, bool inFocusedContext) {
    return AccessibilitySnapshot::isPasteTarget(snapshot, inFocusedContext);
  }

 private:
  struct Run;
  using RunPtr = std::shared_ptr<Run>;
  using TargetPtr = std::shared_ptr<TargetPaste>;

  // One selection as the paster uses it.
  struct Selection {
    enum class Shows {
      other,      // somebody else's, or nothing of ours
      usersCopy,  // what the user had, offered again by us
      dictation,  // a dictated text: the one under way, or one left for everyone
    };
    Pasteboard* board = nullptr;
    Shows shows = Shows::other;
    qint64 count = 0;     // the change count right after our last write
    QString dictation;    // what it shows while it shows a dictation
    bool secret = false;  // the dictation it shows carries the password managers' mark
    // What the user had, while it may still come back; none when nothing of it could be read.
    std::optional<SavedPasteboard> saved;
    quint64 holdToken = 0;  // tells the hold bound's timer whether it is still the same hold
    // Target pastes not done yet, in keystroke order.
    std::vector<TargetPtr> owed;
    // Clients whose owed text's bound passed: they get what the selection shows, whenever they ask.
    std::vector<quint64> lateClients;
    // Clients that read the dictation it shows before any keystroke owed it to them.
    std::vector<quint64> earlyReaders;
    double writtenAt = 0;                 // uptime of our last write
    std::vector<quint64> readSinceWrite;  // clients that read what it shows since that write
  };

  // What a read of the user's copy found.
  struct Snapshot {
    std::optional<SavedPasteboard> saved;
    // Why something the user had is not in `saved`; empty when nothing was lost.
    QString lost;
  };
  // What a selection showed when a paste read it, or found it its own.
  struct Read {
    qint64 changeCount = 0;
    std::optional<QByteArray> text;  // its plain text
  };
  // What stands where the words were shown: still the paster's own, the words served by a
  // clipboard manager that took them over, or a copy made since.
  enum class WordsStand { ours, takenOver, replaced };

  // ---- The run (TextPaster.cpp) ----
  void beginRun(const RunPtr& run);
  void prepare(Selection& selection, const RunPtr& run, std::function<void(bool shown)> done);
  // Shows the words once the decision is known; reads the selection again where it changed owner
  // since `read`.
  void showOnceDecided(Selection& selection, const RunPtr& run, const Read& read, bool readAnew,
                       std::function<void(bool shown)> done);
  void keepUsersCopy(Selection& selection, const RunPtr& run, Snapshot snapshot);
  void askDecision(const RunPtr& run);
  void advance(const RunPtr& run);
  // Uses where the paste goes: its words are shown and its keystroke made ready.
  void applyDecision(const RunPtr& run, Decision decision);
  // What the program the run was made in says of it now; gives up an older paste the outcome lets
  // go of.
  ProgramPastes::Outcome consult(const RunPtr& run);
  // Holds the run out of the queue while its program has an unfinished paste, an older dictation
  // into it waits, or its window has not the focus; true while it waits (or once it ended).
  bool holdsBack(const RunPtr& run);
  void recheckHeld(const RunPtr& run);
  // A waiting run looked at again: it goes, waits on, or ends not typed.
  void reconsider(const RunPtr& run);
  // Ends a run that waited without its keystroke: not typed, said.
  void notTyped(const RunPtr& run, const ProgramPastes::Outcome& outcome);
  // The oldest target paste into `client` that is not done; none when there is none.
  TargetPtr unfinishedPasteInto(quint64 client) const;
  // Asks the older paste's window whether it dropped that unread keystroke: it answers a ping, is
  // not at work, and never asked for those words.
  void askWhetherDropped(const RunPtr& run, const TargetPtr& older);
  // Ends an older paste, said unless it was already said to be left.
  void giveUp(const TargetPtr& older, const QString& why, bool silently = false);
  RunPtr liveRun(quint64 pasteID) const;
  // Whether the window the run was made in has the focus (unknown counts as yes).
  bool boundWindowFocused(const RunPtr& run) const;
  // The focus left the run's window while its keystroke was made ready: it waits for it again.
  void holdAgain(const RunPtr& run);
  void sendKeystroke(const RunPtr& run);
  void post(const RunPtr& run, Selection& selection);
  void keystrokeDone(const RunPtr& run, KeystrokeResult result);
  // The text is owed to whichever client has the focus as the keystroke went out.
  void owe(const RunPtr& run);
  // How long the keystroke waits for the focused window's read at the owner change.
  double keystrokeWait(const RunPtr& run);
  void sendAfter(const RunPtr& run, double seconds, std::function<bool()> still = {});
  void taken(const RunPtr& run);
  void finishPaste(const RunPtr& run);
  void fallBack(const RunPtr& run, FallbackReason reason, bool modifiersHeld = false);
  void endFallBack(const RunPtr& run, FallbackReason reason, const QString& copyFate, bool keystrokeSent,
                   bool modifiersHeld = false);
  void failRun(const RunPtr& run);
  void endRun(const RunPtr& run);
  void startNext();
  // The run whose keystroke waits with its words shown on `selection`; none when there is none.
  RunPtr awaitingKeystroke(Selection& selection);

  // ---- Requests (PasteRequests.cpp) ----
  std::optional<PasteboardAnswer> answerRequest(Selection& selection, const PasteboardRequest& request);
  // A client's first read of words the paster showed, soon after it showed them, not within its own
  // paste: a window that reads at every owner change.
  void learnOwnerChangeRead(Selection& selection, const PasteboardRequest& request);
  // A read of the words before the keystroke by the window it will go to: it has them already, and
  // the keystroke need not wait for it any more. True when it was that.
  bool noticeEarlyRead(Selection& selection, const PasteboardRequest& request);
  // A read by the program that fills the target's clipboard: the keystroke goes `serverSettle`
  // after its last such read.
  void noticeServerRead(Selection& selection, const PasteboardRequest& request);
  void targetDone(Selection& selection, TargetPaste& target);
  // A paste whose program was at work past its read bound is done: says so unless the field shows
  // its words.
  void checkLanded(const TargetPaste& target);

  // ---- Selections (PasteSelection.cpp) ----
  // Whether the selection still shows what we last wrote there.
  bool holds(Selection& selection);
  // Lets go of a selection somebody copied to since our last write: their copy is the selection
  // now, what the user had before is not ours to bring back, and nothing is owed there any more.
  void noticeCopies(Selection& selection);
  void dropOwed(Selection& selection);
  std::optional<QByteArray> shownText(Selection& selection);
  // Answers at once while the selection is the paster's; otherwise reads its text, off the main
  // thread.
  void checkWords(Selection& selection, const QString& text, std::function<void(WordsStand)> done);
  bool showDictation(Selection& selection, const QString& text, bool secret);
  // Writes a text that is the selection from now on, as if the user had copied it.
  bool showAsCopy(Selection& selection, const QString& text, bool secret);
  // Whether a paste not done yet still needs the words the selection shows.
  bool wordsNeeded(Selection& selection) const;
  // Puts what the user had back on every selection whose words nothing needs any more.
  void restoreWhereDone(bool late = false);
  // Offers what the user had again where the selection still shows our words; false otherwise.
  bool putBack(Selection& selection);
  // Keeps what the user had for the hold bound; false when it is not kept (marked secret).
  bool holdUntilBound(Selection& selection);
  void noteWrite(Selection& selection);
  static PasteboardReadRequest everything();
  // Reads what a paste will put back, off the main thread; `rereads` more reads when the
  // clipboard changed while one was under way.
  void readForRestore(Pasteboard& board, std::function<void(Snapshot)> done, int rereads = 1);
  void log(const QString& message) const;
  QString nameOf(const Selection& selection) const;

  Pasteboard& pasteboard;
  Scheduler& scheduler;
  Steps steps;
  const Clock& clock;
  // Pastes whose keystroke has not gone out yet, oldest first; only the first one is under way,
  // so that no keystroke pastes another paste's text. Once it is out, the next one starts.
  std::deque<RunPtr> runs;
  // Every run that has not ended yet, from its start on.
  std::vector<RunPtr> live;
  Selection clipboard;
  Selection primary;
  quint64 nextID = 1;
  // Windows seen reading the clipboard at owner changes, by client, with their process.
  std::map<quint64, qint32> ownerChangeReaders;
  // Windows that read the user's copy given back soon after it came back: their next keystroke waits
  // for their read once, which tells a window that reads at every owner change from a paste by hand.
  std::map<quint64, qint32> suspects;
  // The last paste into each client, and whether it had read the words before its keystroke.
  struct LastPaste {
    quint64 pasteID = 0;
    Keystroke keystroke = Keystroke::controlV;
    bool readBefore = false;
    double keystrokeAt = 0;  // uptime
    // A bound ended it, not its quiet: its read when the user's copy came back may be its own.
    bool boundEnded = false;
  };
  std::map<quint64, LastPaste> lastPasteInto;
  // Every program dictated into, by client: what waits for it, and a keystroke given up there.
  std::map<quint64, ProgramPastes> programs;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
