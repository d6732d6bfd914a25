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
#include "platform/FrontmostApplication.h"
#include "platform/KeyboardSynthesizer.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

namespace wendril {

// Delivers dictated text into the application the user is working in: puts it on the
// clipboard, sends the paste keystroke when something can take it, reports the paste and
// puts the previous clipboard back once the target has read the text. Where nothing can
// take a paste, the text stays on the clipboard. Main thread only.
class TextPaster {
 public:
  // What became of the text a paste was given.
  enum class Outcome {
    // A paste keystroke is on its way.
    pasting,
    // No paste was attempted; the text is on the clipboard.
    leftOnClipboard,
    // The clipboard could not be written: the text was neither pasted nor copied.
    failed,
  };

  using AccessibilitySnapshot = wendril::AccessibilitySnapshot;
  // Saved pasteboard contents: items in order, each with its (type, data) pairs in order.
  using SavedPasteboard = QList<PasteboardItem>;
  // Sends the paste keystroke, then calls back with whether it went out.
  using CommandVPoster = std::function<void(std::function<void(bool posted)> done)>;
  using PasteSessionProvider = std::function<std::optional<PasteSession>(const QString& text, const QDateTime& date)>;

  // The steps taken through the platform; defaultSteps() gives the real ones, tests their own.
  struct Steps {
    PasteSessionProvider pasteSessionProvider;
    std::function<bool()> canPasteIntoFocusedElement;
    std::function<bool()> menuBarPasteEnabled;
    // None when no keystroke can be made.
    std::function<std::optional<CommandVPoster>()> prepareCommandV;
    // The process expected to read the pasted text (the frontmost one), when known.
    std::function<std::optional<qint32>()> targetProcessID;
    // Holds focus notifications back while the target reads the text.
    std::function<void(bool held)> holdFocusNotifications;
  };

  // The production steps over the locator's platform services and the keyboard; all of them
  // must outlive the paster.
  static Steps defaultSteps(const FocusedElementLocator& locator, KeyboardSynthesizer& keyboard);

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
  // Called when a paste that was on its way could not send its keystroke after all: the text
  // stays on the clipboard, as when paste() gives `leftOnClipboard`.
  std::function<void(quint64 pasteID)> onPasteFallback;
  // Called when a paste that waited behind another could not write the clipboard after all:
  // the text was neither pasted nor copied, as when paste() gives `failed`.
  std::function<void(quint64 pasteID)> onPasteFailed;

  double keystrokeDelay = 0.05;  // seconds from paste() to the keystroke
  double sessionDelay = 0.1;     // seconds from the keystroke to the earliest report and restore
  double restoreTimeout = 1.0;   // seconds from the keystroke after which the restore no longer waits for the target

  // Returns at once; the rest follows on the scheduler. A paste that waits behind another
  // one writes the clipboard later, so its failure to do so arrives through onPasteFailed.
  Outcome paste(const QString& text);
  // The id the next call of paste() hands its callbacks.
  quint64 nextPasteID() const { return nextID; }

  static std::optional<CommandVPoster> makeCommandVPoster(KeyboardSynthesizer& keyboard);
  // Every readable (type, data) pair of every item; none when nothing could be read.
  static std::optional<SavedPasteboard> snapshotPasteboard(Pasteboard& pasteboard);
  // Writes saved contents back byte for byte, in their order.
  static bool restorePasteboard(Pasteboard& pasteboard, const SavedPasteboard& saved);
  // Whether the frontmost application's menu bar holds an enabled Paste item.
  static bool menuBarPasteEnabled(Accessibility& accessibility, FrontmostApplication& frontmost,
                                  const Clock& clock = Clock::system(), double timeLimit = 0.5);
  static bool isPasteTarget(const AccessibilitySnapshot& snapshot, bool inFocusedContext) {
    return AccessibilitySnapshot::isPasteTarget(snapshot, inFocusedContext);
  }

 private:
  struct Run;
  using RunPtr = std::shared_ptr<Run>;

  void startQueuedRun(const RunPtr& run);
  void scheduleKeystroke(const RunPtr& run);
  void keystrokeDone(const RunPtr& run, bool posted);
  void afterSessionDelay(const RunPtr& run);
  void noteRead(qint32 readerProcessID);
  void finishPaste(const RunPtr& run);
  void leaveOnClipboard(const RunPtr& run, bool textIsOnClipboard, bool reportFallback);
  void failRun(const RunPtr& run);
  void endRun(const RunPtr& run);
  void holdFocusNotifications(bool held);

  Pasteboard& pasteboard;
  Scheduler& scheduler;
  Steps steps;
  const Clock& clock;
  // Pastes not yet ended, oldest first; only the first one is under way. Later ones wait, so
  // that no keystroke pastes another paste's text.
  std::deque<RunPtr> runs;
  // The clipboard as it was before the first of the pastes in `runs`.
  std::optional<SavedPasteboard> savedPasteboard;
  bool notificationsHeld = false;
  quint64 nextID = 1;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
