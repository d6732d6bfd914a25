#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "capture/PasteSession.h"
#include "cleanup/MisheardReplacement.h"
#include "core/DebugLog.h"
#include "platform/Accessibility.h"

class QObject;

namespace wendril {

class CorrectionStore;
class FocusedElementLocator;
class Pasteboard;
class Scheduler;

// The pasted field's text as one look read it, not trimmed.
struct PostPasteLearningObservation {
  QString text;

  bool operator==(const PostPasteLearningObservation&) const = default;
};

// What one look at the pasted field found.
struct PostPasteRevisit {
  enum class Outcome {
    observed,         // `observation` holds the field's text
    unreadable,       // nothing to read now (another application in front, no focused text): try again later
    leftPastedField,  // another field, window or application has the focus
    passwordField,    // the focused field is a password field, never read
  };
  PostPasteRevisit() = default;
  PostPasteRevisit(Outcome outcome, std::optional<PostPasteLearningObservation> observation)
      : outcome(outcome), observation(std::move(observation)) {}

  Outcome outcome = Outcome::unreadable;
  std::optional<PostPasteLearningObservation> observation;
  // Where the focus was: the frontmost application's process and its front window, when known.
  std::optional<qint32> processID;
  std::optional<quint32> windowID;
};

// What a look at the clipboard found.
struct PostPasteClipboard {
  // Its owner said what it holds, and its text when it offers one (an empty clipboard answers too).
  bool answered = false;
  // It carries the password managers' mark, or a mark that could not be read.
  bool secret = false;
  std::optional<QString> text;
};

// After a paste, watches the field that received it until the user's edits settle and learns
// one narrow correction the user typed over the pasted words, as a misheard replacement of
// the correction store. A session belongs to the window and process that took the paste and
// ends when the focus is elsewhere, when another dictation is pasted, or when what arrives in
// the field is the clipboard's text: only typing is learned. Never fails towards its callers;
// main thread only.
class PostPasteLearningCoordinator {
 public:
  using RevisitDone = std::function<void(PostPasteRevisit)>;
  using ClipboardDone = std::function<void(PostPasteClipboard)>;
  // Looks at the pasted field once and calls back on the main thread, at once or later.
  // `pastedField` is the session's memory of which field took the paste: null until a look has
  // found it.
  using Revisit = std::function<void(const PasteSession& session, AXElement& pastedField, RevisitDone done)>;

  static constexpr int maxPolls = 16;
  static constexpr int requiredStableCount = 2;
  // A clipboard text longer than this (in UTF-8) is not read: an edit then cannot be told from a paste.
  static constexpr qint64 maxClipboardBytes = 1024 * 1024;

  // The keys of the chords as the hotkey monitor sees them.
  struct ChordKeys {
    std::uint64_t changes = 0;  // counts every press and release of one
    bool held = false;          // one is down now
  };

  PostPasteLearningCoordinator(bool learningEnabled, CorrectionStore& correctionStore, Scheduler& scheduler,
                               Revisit revisit);
  ~PostPasteLearningCoordinator();
  PostPasteLearningCoordinator(const PostPasteLearningCoordinator&) = delete;
  PostPasteLearningCoordinator& operator=(const PostPasteLearningCoordinator&) = delete;

  // A copy of the user's setting; checked at every poll and again before storing.
  bool learningEnabled;
  std::function<void(const MisheardReplacement&)> onLearnedCorrection;
  CorrectionStore& correctionStore;
  DebugLogger debugLogger;
  // Takes the lines that quote what the user typed.
  DebugLogger sensitiveDebugLogger;
  // Seconds between the end of one poll and the start of the next.
  double pollInterval = 1.0;
  // While it answers true, a due poll waits another interval without looking or counting: a
  // paste on its way must not meet a read of the application it pastes into, which would
  // stall both while the application waits for our clipboard.
  std::function<bool()> isPasteUnderWay;
  // The chord keys now; absent: none is ever down. A chord's keys reach the focused field too,
  // so an edit seen while one was down or went up or down is not the user's.
  std::function<ChordKeys()> chordKeys;
  // How many pastes of the app's have begun; absent: only the pastes handed to schedule() count.
  // A paste that began after a session's own lands where the focus is, and its words may land
  // after it ended (a program reading them late), so the session ends when one begins.
  std::function<std::uint64_t()> pastesBegun;
  // Looks at the clipboard and calls back on the main thread, at once or later, when the field
  // changed. Absent: a paste of the clipboard cannot be told from typing.
  std::function<void(ClipboardDone)> readClipboard;

  // Starts watching the field of one paste; the sessions of earlier pastes end, since these
  // words land where the focus is, in their field or away from it.
  void schedule(const PasteSession& session);
  // Ends every session under way, as when a chord action starts.
  void endSessions();
  // Records a learned pair and shows it, unless learning was switched off meanwhile.
  void storeCorrection(const QString& wrong, const QString& right);

  // The production look: the focused element of the frontmost application, read on the
  // accessibility thread only while the process and window in front are the ones that took the
  // paste and the focus is still on the pasted field; says where the focus was. Answers on the
  // main thread, at once or later; `pastedField` must stay valid until then (the session that
  // owns it is held by `done`).
  static void revisitFocusedText(const PasteSession& session, const FocusedElementLocator& locator,
                                 AXElement& pastedField, const RevisitDone& done);
  // The production look at the clipboard: its plain text and the password managers' mark, read
  // without waiting for its owner; `done` runs while `context` is there.
  static void readClipboardOf(Pasteboard& pasteboard, QObject* context, ClipboardDone done);

 private:
  struct PollingSession;
  using SessionPtr = std::shared_ptr<PollingSession>;

  void poll(const SessionPtr& session);
  void pollAnswered(const SessionPtr& session, const PostPasteRevisit& revisit);
  // The field changed from `before` to `current`: an edit, unless the clipboard's text arrived.
  void fieldChanged(const SessionPtr& session, const QString& before, const QString& current);
  void editSeen(const SessionPtr& session, const QString& current);
  // Ends every session under way, with `reason` logged once when there was one.
  void endAll(const QString& reason);
  // Whether a paste began since the session's own; ends the session, logged, when one did.
  bool endedByLaterPaste(const SessionPtr& session);
  void inferAndStore(const SessionPtr& session);
  void next(const SessionPtr& session);
  void pollLater(const SessionPtr& session);
  // Whether a chord key went down or up since the session's last look, or is down now.
  bool chordKeysTouched(const SessionPtr& session);
  void log(const QString& line) const;

  Scheduler& scheduler;
  Revisit revisit;
  // Sessions begun before the latest endSessions() stop at their next step.
  std::uint64_t generation = 0;
  // Sessions are held by their pending steps; these go with the last one.
  std::vector<std::weak_ptr<PollingSession>> sessions;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

}  // namespace wendril
