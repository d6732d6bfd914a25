#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "capture/AccessibilitySnapshot.h"
#include "capture/FocusedElementLocator.h"
#include "capture/PasteSession.h"
#include "core/Clock.h"
#include "platform/Accessibility.h"
#include "platform/KeyboardSynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

namespace wendril {

// Delivers dictated text into the window that has the keyboard focus: reads what the clipboard
// holds while it decides off the main thread where the text can go, puts the text on the
// clipboard, sends the keystroke that pastes there and reports the paste. What the user had on
// the clipboard (and the primary selection) comes back only once the text has been read: by the
// target, or, where the target did not read it in time or no keystroke went out, by whoever
// pastes it first; unless the user copied something else meanwhile. Main thread only.
class TextPaster {
 public:
  // What paste() did at once.
  enum class Outcome {
    // The text is on the clipboard and a paste is on its way; the callbacks tell how it ends.
    pasting,
    // The clipboard could not be written: the text was neither pasted nor copied.
    failed,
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
  };

  // Where a paste goes.
  struct Decision {
    // Whether a keystroke is sent; otherwise the text stays on the clipboard.
    bool paste = false;
    // The keystroke that pastes into the focused window (the one the user is told of when none is sent).
    Keystroke keystroke = Keystroke::controlV;
    // The process expected to read the pasted text, when known.
    std::optional<qint32> targetProcessID;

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
  // Called last on every outcome of a paste.
  std::function<void(quint64 pasteID)> onPasteEnd;
  // Called when a paste on its way leaves its text on the clipboard after all: no keystroke went
  // out, or the target did not read the text in time. `keystroke` pastes it into the focused window.
  std::function<void(quint64 pasteID, Keystroke keystroke, FallbackReason reason)> onPasteFallback;
  // Called when a paste that waited behind another could not write the clipboard after all:
  // the text was neither pasted nor copied, as when paste() gives `failed`.
  std::function<void(quint64 pasteID)> onPasteFailed;

  // Seconds from the text going on the clipboard to the earliest keystroke. An X selection is its
  // owner's the moment it is set, and the target asks for it when the key arrives: no wait.
  double keystrokeDelay = 0.0;
  double sessionDelay = 0.1;  // seconds from the keystroke to the earliest report and restore
  // Seconds from the keystroke for the target to read the text before the paste ends as not taken.
  // Desktops call a window that has not answered for 5 s hung; a busy one often takes seconds.
  double readTimeout = 5.0;

  // Returns at once; the rest follows on the scheduler. A paste that waits behind another
  // one writes the clipboard later, so its failure to do so arrives through onPasteFailed.
  Outcome paste(const QString& text);
  // The id the next call of paste() hands its callbacks.
  quint64 nextPasteID() const { return nextID; }

  static std::optional<PasteKeystrokePoster> makePasteKeystrokePoster(KeyboardSynthesizer& keyboard, Keystroke keystroke);
  // What a read of the whole pasteboard found, to be put back: every (type, data) pair that was
  // read, in order; none when nothing was. What a password manager marked keeps its mark, even
  // when the owner would not send the mark itself.
  static std::optional<SavedPasteboard> snapshotPasteboard(const PasteboardContents& contents);
  // Writes saved contents back byte for byte, in their order.
  static bool restorePasteboard(Pasteboard& pasteboard, const SavedPasteboard& saved);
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

  // One selection while our text is on it: what it held before (none when nothing of it could be
  // read), and its change count right after our last write, which tells whether it is still ours.
  struct Hold {
    bool held = false;
    std::optional<SavedPasteboard> saved;
    qint64 count = 0;
  };

  bool beginRun(const RunPtr& run);
  bool placeText(const RunPtr& run, bool snapshotNow, std::optional<SavedPasteboard> saved);
  void askDecision(const RunPtr& run);
  void advance(const RunPtr& run);
  void sendKeystroke(const RunPtr& run);
  void selectAndPost(const RunPtr& run, bool snapshotNow, std::optional<SavedPasteboard> saved);
  void postKeystroke(const RunPtr& run);
  static PasteboardReadRequest everything();
  // Reads what a paste will put back, off the main thread; `rereads` more reads when the
  // clipboard changed while one was under way.
  void readForRestore(Pasteboard& board, std::function<void(std::optional<SavedPasteboard>)> done, int rereads = 1);
  void keystrokeDone(const RunPtr& run, KeystrokeResult result);
  void afterSessionDelay(const RunPtr& run);
  void noteRead(qint32 readerProcessID);
  void finishPaste(const RunPtr& run);
  void leaveOnClipboard(const RunPtr& run, FallbackReason reason = FallbackReason::noPasteTarget);
  void failRun(const RunPtr& run);
  void endRun(const RunPtr& run);
  // Whether `hold` is on and its selection has not changed since our write.
  static bool stillOurs(const Hold& hold, Pasteboard& board);
  void noteWritten(Hold& hold, Pasteboard& board);
  void restoreHeldContents();

  Pasteboard& pasteboard;
  Scheduler& scheduler;
  Steps steps;
  const Clock& clock;
  // Pastes not yet ended, oldest first; only the first one is under way. Later ones wait, so
  // that no keystroke pastes another paste's text.
  std::deque<RunPtr> runs;
  Hold clipboardHold;
  Hold primaryHold;
  // The text of ours on the clipboard was left there unread: once no paste is under way, its
  // first read brings back what the user had.
  bool leftUnread = false;
  // Processes that read a text of ours before its paste keystroke went out: clipboard managers,
  // whose reads say nothing of the user pasting.
  std::deque<qint32> watchers;
  quint64 nextID = 1;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
