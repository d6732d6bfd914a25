#pragma once

// The paster's own parts, shared by its files; nothing outside src/paste includes this.

#include "paste/TextPaster.h"

namespace wendril {

// One paste's keystroke pipeline: decide, show, wait, send.
struct TextPaster::Run {
  enum class Phase {
    queued,     // behind another paste whose keystroke has not gone out
    held,       // its program has not finished taking an older dictation, or its window has not the focus:
                // it waits, bounded, out of the queue
    preparing,  // the clipboard is being given the text, the decision asked for
    sending,    // the keystroke asked for
    sent,       // the keystroke went out: its target's paste owes the text
    taken,      // its target read it; the report waits for the session delay
    finishing,  // the record of the paste is being made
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
  // The keystroke waits for the read of a window known to read at every owner change.
  std::optional<quint64> awaitsReader;
  // Whether the clipboard still shows the words is being read, or a window pinged, before the
  // keystroke.
  bool checkingWords = false;
  // Where it was made, bound at its release: its keystroke goes into that window and client only.
  std::optional<quint64> boundClient;
  quint32 boundWindow = 0;  // 0: unknown
  // What its field was at the release; asked again at its turn where it was not known then.
  std::optional<Decision> released;
  bool askedAgain = false;
  // Where it goes was told (onPasteDecided).
  bool decisionTold = false;
  // When it began to wait for its program or its window (uptime); negative: never.
  double heldSince = -1;
  bool waited = false;
  // Whether the program is being asked if it dropped the older paste's keystroke, and since when
  // every answer said it did (uptime; negative: the last one did not).
  bool askingDropped = false;
  double droppedSince = -1;
  // The program said it dropped the older keystroke throughout the bound.
  bool olderDropped = false;
  // The last answer: the program answers and is not at work.
  bool programIdle = false;
  // The words are shown once where they go is known (words for a password field are marked from
  // their first showing): what waits for the decision to show them.
  std::function<void()> showWhenDecided;
  bool sessionDelayPassed = false;
  std::optional<PasteKeystrokePoster> poster;  // none: the text is left on the clipboard
  Selection* selection = nullptr;              // where the text is owed
  TargetPtr target;                            // its target's paste, from the keystroke on
  // The user copied something before the words showed: that is what comes back afterwards.
  bool copiedDuringDecision = false;

  bool secret() const { return decision && decision->secret; }
  std::optional<qint32> processID() const { return decision ? decision->targetProcessID : std::nullopt; }
};

namespace paste {

inline const QString& passwordHint() {
  static const QString hint = QStringLiteral("x-kde-passwordManagerHint");
  return hint;
}

inline std::optional<QByteArray> plainTextOf(const std::optional<QList<PasteboardItem>>& saved) {
  if (!saved || saved->isEmpty()) return std::nullopt;
  for (const auto& [type, bytes] : saved->first()) {
    if (type == QStringLiteral("text/plain")) return bytes;
  }
  return std::nullopt;
}

inline bool markedSecret(const std::optional<QList<PasteboardItem>>& saved) {
  if (!saved) return false;
  for (const PasteboardItem& item : *saved) {
    for (const auto& [type, bytes] : item) {
      if (type == passwordHint()) return true;
    }
  }
  return false;
}

}  // namespace paste
}  // namespace wendril
