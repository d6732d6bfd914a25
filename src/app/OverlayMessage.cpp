/*
 * Turns a message kind and a few details into everything the pill shows: texts, indicator, colour,
 * size and time on screen. The factories set the kind and only the fields it uses, and the getters
 * then switch on that kind. `kept` and `waiting` are shared by several kinds and mean something
 * different in each, so they can only be read together with the kind. A new kind needs a look at
 * every switch here, since several have a default that quietly takes it, and at operator==, which
 * must compare any field its texts depend on.
 */
#include "app/OverlayMessage.h"

namespace wendril {

OverlayMessage OverlayMessage::learnedCorrection(QString wrong, QString right) {
  OverlayMessage message(Kind::learnedCorrection);
  message.wrongText = std::move(wrong);
  message.rightText = std::move(right);
  return message;
}

// The keystroke decides the title as well as the subtitle: "Shift+Insert" with the default reason
// gives "Copied to the selection" over "Shift+Insert to paste".
OverlayMessage OverlayMessage::clipboardFallback(QString pasteKeystroke, TextPaster::FallbackReason why) {
  OverlayMessage message(Kind::clipboardFallback);
  message.pasteKeystroke = std::move(pasteKeystroke);
  message.fallbackReason = why;
  return message;
}

// `kept` and `waiting` stay false, which is what makes title() say "Couldn't save to disk" rather
// than one of the two lock titles.
OverlayMessage OverlayMessage::storeNotWritten(QString folder, QString reason) {
  OverlayMessage message(Kind::storeNotWritten);
  message.folderText = std::move(folder);
  message.reasonText = std::move(reason);
  return message;
}

OverlayMessage OverlayMessage::enginesCannotStart(QString reason) {
  OverlayMessage message(Kind::enginesCannotStart);
  message.reasonText = std::move(reason);
  return message;
}

// Borrows the storeNotWritten kind, and with it the red dot and the eight seconds. `kept` selects
// the lock title, and the lock's path takes the folder's place in the subtitle.
OverlayMessage OverlayMessage::lockHeldElsewhere(QString lockPath) {
  OverlayMessage message(Kind::storeNotWritten);
  message.kept = true;
  message.folderText = std::move(lockPath);
  message.reasonText = QStringLiteral("something that does not answer as Wendril holds it; Wendril goes on saving");
  return message;
}

OverlayMessage OverlayMessage::waitingForOtherWendril(QString lockPath) {
  OverlayMessage message(Kind::storeNotWritten);
  message.kept = true;
  // title() tests this flag before `kept`, so it alone picks the "Waiting for the other Wendril"
  // title.
  message.waiting = true;
  message.folderText = std::move(lockPath);
  message.reasonText =
      QStringLiteral("another Wendril holds it and has not answered yet; nothing is saved until it does");
  return message;
}

OverlayMessage OverlayMessage::copyNotKept(bool inPart) {
  OverlayMessage message(Kind::copyNotKept);
  message.kept = inPart;
  return message;
}

// Shares its kind, and so its title, with mayHavePastedOlderCopy(). `waiting` is what tells the
// two apart in subtitle() and operator==.
OverlayMessage OverlayMessage::mayNotHaveLanded(bool keptInCopyHistory) {
  OverlayMessage message(Kind::mayHavePastedOlderCopy);
  message.waiting = true;
  message.kept = keptInCopyHistory;
  return message;
}

OverlayMessage OverlayMessage::pasteFailed(bool keptInCopyHistory) {
  OverlayMessage message(Kind::pasteFailed);
  message.kept = keptInCopyHistory;
  return message;
}

OverlayMessage OverlayMessage::microphoneStartedLate(bool heardNothing) {
  OverlayMessage message(Kind::microphoneStartedLate);
  // Here `kept` is true in the worse case: no audio came at all.
  message.kept = heardNothing;
  return message;
}

OverlayMessage OverlayMessage::microphoneMissedAudio(MissedAudio part) {
  OverlayMessage message(Kind::microphoneMissedAudio);
  message.missed = part;
  return message;
}

OverlayMessage OverlayMessage::nothingRecorded(NothingRecorded why) {
  OverlayMessage message(Kind::nothingRecorded);
  message.nothingWhy = why;
  return message;
}

OverlayMessage OverlayMessage::transcriptionFailed(bool keptInLab) {
  OverlayMessage message(Kind::transcriptionFailed);
  message.kept = keptInLab;
  return message;
}

// Kinds not listed count as outcomes. The list has to match the kinds that autoHideDelay() leaves
// to its default, or a pill would be sized as one sort and timed as the other.
bool OverlayMessage::isProgress() const {
  switch (messageKind) {
    case Kind::recording:
    case Kind::modelLoading:
    case Kind::cleaningUp:
    case Kind::transcribing:
    case Kind::waitingForCopy:
    case Kind::waitingForProgram:
      return true;
    default:
      return false;
  }
}

OverlayMessage::Indicator OverlayMessage::indicator() const {
  switch (messageKind) {
    case Kind::recording:
      // The same red as for the failures further down, so the colour alone does not tell a running
      // recording from an error.
      return Indicator::redDot;
    case Kind::modelLoading:
    case Kind::waitingForCopy:
    case Kind::waitingForProgram:
      return Indicator::spinner;
    case Kind::noSoundDetected:
    case Kind::transcriptionFailed:
    case Kind::microphoneUnavailable:
    case Kind::labRecordingDropped:
    case Kind::copyNotKept:
    case Kind::microphoneStartedLate:
    case Kind::microphoneMissedAudio:
    case Kind::nothingRecorded:
    case Kind::pressWhileWorking:
    case Kind::mayHavePastedOlderCopy:
    case Kind::chordHeld:
      return Indicator::orangeDot;
    case Kind::pasteFailed:
    case Kind::storeNotWritten:
    case Kind::enginesCannotStart:
      return Indicator::redDot;
    case Kind::learnedCorrection:
      return Indicator::checkMark;
    // Cleaning up, transcribing and the clipboard fallback end up here.
    default:
      return Indicator::blueDot;
  }
}

// There is no default: a kind without a case gets the empty title at the end.
QString OverlayMessage::title() const {
  switch (messageKind) {
    case Kind::recording:
      return QStringLiteral("Recording...");
    case Kind::modelLoading:
      return QStringLiteral("Loading models...");
    case Kind::cleaningUp:
      return QStringLiteral("Cleaning up...");
    case Kind::transcribing:
      return QStringLiteral("Transcribing...");
    case Kind::clipboardFallback:
      // The user copied something else while the window was busy, or the paste was given up: the words
      // are not on the clipboard.
      if (fallbackReason == TextPaster::FallbackReason::notTakenClipboardChanged ||
          fallbackReason == TextPaster::FallbackReason::givenUp ||
          fallbackReason == TextPaster::FallbackReason::secretNotTyped) {
        // Tested before the keystroke, because for these reasons neither the clipboard nor the
        // selection can be promised to hold the words.
        return QStringLiteral("Not pasted");
      }
      // Shift+Insert pastes the primary selection: that is where the words are for it.
      if (pasteKeystroke == QLatin1String("Shift+Insert")) return QStringLiteral("Copied to the selection");
      // Left for the reasons where the words can still be pasted by hand: no paste target, a held
      // keyboard, or a window that did not take them. The keystroke is compared exactly, so
      // anything but "Shift+Insert", such as "Ctrl+V", gets this title.
      return QStringLiteral("Copied to clipboard");
    case Kind::noSoundDetected:
      return QStringLiteral("No sound detected");
    case Kind::learnedCorrection:
      return QStringLiteral("Learned correction");
    case Kind::pasteFailed:
      return QStringLiteral("Couldn't paste or copy");
    case Kind::transcriptionFailed:
      return QStringLiteral("Couldn't transcribe that");
    case Kind::microphoneUnavailable:
      return QStringLiteral("Microphone unavailable");
    case Kind::labRecordingDropped:
      return QStringLiteral("Lab recording not kept");
    case Kind::microphoneStartedLate:
      return QStringLiteral("The microphone started late");
    case Kind::copyNotKept:
      return kept ? QStringLiteral("Your copy was not kept whole") : QStringLiteral("Your copy was not kept");
    case Kind::storeNotWritten:
      // Three messages share this kind. `waiting` wins over `kept`, since the waiting message sets
      // both; with neither set it is a plain write failure.
      if (waiting) return QStringLiteral("Waiting for the other Wendril");
      return kept ? QStringLiteral("Wendril's lock is held elsewhere") : QStringLiteral("Couldn't save to disk");
    case Kind::microphoneMissedAudio:
      switch (missed) {
        case MissedAudio::end:
          return QStringLiteral("The microphone stopped early");
        case MissedAudio::between:
          return QStringLiteral("The microphone missed part of it");
      }
      // Reached only for a value outside the enum, and then the title is empty.
      break;
    case Kind::nothingRecorded:
      return QStringLiteral("Nothing was recorded");
    case Kind::pressWhileWorking:
      return QStringLiteral("Not recording");
    case Kind::waitingForCopy:
      return QStringLiteral("Keeping your long copy...");
    case Kind::waitingForProgram:
      return QStringLiteral("Waiting to paste...");
    case Kind::mayHavePastedOlderCopy:
      return QStringLiteral("Check the text");
    case Kind::enginesCannotStart:
      return QStringLiteral("The speech engines can't start");
    case Kind::chordHeld:
      return QStringLiteral("Let go of the keys");
  }
  return {};
}

// No value means there is no second line at all, which is the case for recording, model loading,
// cleaning up, transcribing and waiting for a copy. pillSize() depends on that difference, so an
// empty string must not stand in for nullopt.
std::optional<QString> OverlayMessage::subtitle() const {
  switch (messageKind) {
    case Kind::clipboardFallback:
      switch (fallbackReason) {
        case TextPaster::FallbackReason::noPasteTarget:
          // Leaves only the inner switch and goes on to the plain "Ctrl+V to paste" below it.
          break;
        // Whatever holds the keyboard would get a paste too; a password prompt must not be invited to.
        case TextPaster::FallbackReason::keyboardHeld:
          return QStringLiteral("A window holds the keyboard, so nothing was typed");
        case TextPaster::FallbackReason::notTaken:
          // With "Ctrl+V" this reads "The window did not take it. Ctrl+V to paste".
          return QStringLiteral("The window did not take it. ") + pasteKeystroke + QStringLiteral(" to paste");
        // A paste keystroke would paste what the user copied since.
        case TextPaster::FallbackReason::notTakenClipboardChanged:
        case TextPaster::FallbackReason::givenUp:
          return QStringLiteral("Your words are in Copy History");
        // Copy History never keeps a password: the words are nowhere, and the pill says so.
        case TextPaster::FallbackReason::secretNotTyped:
          return QStringLiteral("It may be a password, so it was not kept");
      }
      return pasteKeystroke + QStringLiteral(" to paste");
    case Kind::noSoundDetected:
      return QStringLiteral("Check your mic in Settings → Recording");
    case Kind::learnedCorrection:
      // A correction from "teh" to "the" reads "teh -> the".
      return wrongText + QStringLiteral(" -> ") + rightText;
    case Kind::pasteFailed:
      return kept ? QStringLiteral("Your words are kept in Copy History")
                  : QStringLiteral("The clipboard could not be written");
    case Kind::transcriptionFailed:
      return kept ? QStringLiteral("Your recording is saved in the Transcription Lab")
                  : QStringLiteral("Please try again");
    case Kind::microphoneUnavailable:
      return QStringLiteral("The sound system isn't answering. Try again in a moment");
    case Kind::labRecordingDropped:
      return QStringLiteral("It could not be written to the disk");
    case Kind::copyNotKept:
      return kept ? QStringLiteral("Part of it was too large or too slow to read")
                  : QStringLiteral("It could not be read; your words replaced it");
    // The folder is put in front only when the reason does not name it yet. For the folder
    // "/data", the reason "disk full" becomes "/data: disk full", while "cannot open /data/log" is
    // shown as it is.
    case Kind::storeNotWritten:
      // A folder's path can be long: the subtitle wraps where the title would be cut.
      return reasonText.contains(folderText) ? reasonText : folderText + QStringLiteral(": ") + reasonText;
    case Kind::microphoneStartedLate:
      // A running microphone gives samples even of silence: none means it never started in time.
      return kept ? QStringLiteral("Nothing came from it while you held the keys")
                  : QStringLiteral("Words spoken before it started were missed");
    case Kind::microphoneMissedAudio:
      switch (missed) {
        case MissedAudio::end:
          return QStringLiteral("Words spoken before you let go were missed");
        case MissedAudio::between:
          return QStringLiteral("Some of your words were missed");
      }
      break;
    case Kind::nothingRecorded:
      switch (nothingWhy) {
        case NothingRecorded::serverSilent:
          return QStringLiteral("The sound system didn't answer. Try again in a moment");
        case NothingRecorded::microphoneSilent:
          return QStringLiteral("Check your mic in Settings → Recording");
        // It gave audio before: pointing at it would mislead.
        case NothingRecorded::audioLost:
          return QStringLiteral("No audio came this time. Please try again");
      }
      break;
    case Kind::pressWhileWorking:
      return QStringLiteral("Still working on your last words. Press again in a moment");
    // The only progress kind with a subtitle, so pillSize() gives it the large 420 by 84 pill
    // instead of 300 by 60.
    case Kind::waitingForProgram:
      return QStringLiteral("The program is still taking your last words");
    case Kind::enginesCannotStart:
      return reasonText;
    case Kind::mayHavePastedOlderCopy:
      // `waiting` marks the message from mayNotHaveLanded(), and only there does `kept` matter.
      // The older-copy message below ignores it.
      if (waiting) {
        return kept ? QStringLiteral("The program was busy. Your words are in Copy History")
                    : QStringLiteral("The program was busy. Your words may not be there");
      }
      return QStringLiteral("This window may have pasted your previous copy");
    case Kind::chordHeld:
      return QStringLiteral("Your words paste once you do");
    default:
      break;
  }
  return std::nullopt;
}

// A progress message that says why the words wait needs the outcome's room for it.
QSize OverlayMessage::pillSize() const { return isProgress() && !subtitle() ? QSize(300, 60) : QSize(420, 84); }

// The values are in seconds, and no value means the pill stays until something replaces or
// dismisses it.
std::optional<double> OverlayMessage::autoHideDelay() const {
  switch (messageKind) {
    case Kind::noSoundDetected:
    case Kind::pasteFailed:
    case Kind::transcriptionFailed:
    case Kind::microphoneUnavailable:
    case Kind::labRecordingDropped:
    case Kind::copyNotKept:
    case Kind::microphoneStartedLate:
    case Kind::microphoneMissedAudio:
    case Kind::nothingRecorded:
      return 5.0;
    // Long enough to read where and why.
    case Kind::storeNotWritten:
    case Kind::enginesCannotStart:
      return 8.0;
    case Kind::clipboardFallback:
    case Kind::learnedCorrection:
    case Kind::pressWhileWorking:
      return 3.0;
    case Kind::mayHavePastedOlderCopy:
    case Kind::chordHeld:
      return 5.0;
    // The six kinds that isProgress() lists come here. An outcome kind left out of the cases above
    // would stay on screen too.
    default:
      return std::nullopt;
  }
}

// Derived from indicator() rather than from the kind, so giving a kind another indicator changes
// its colour with it.
QColor OverlayMessage::indicatorColor() const {
  switch (indicator()) {
    case Indicator::redDot:
      return QColor(255, 59, 48);
    case Indicator::orangeDot:
      return QColor(255, 149, 0);
    case Indicator::checkMark:
      return QColor(52, 199, 89);
    case Indicator::blueDot:
      return QColor(10, 132, 255);
    case Indicator::spinner:
      return QColor(235, 235, 235);
  }
  return {};
}

// Two messages are equal when they would show the same thing. Each branch compares just the fields
// its kind's texts are made from, and a field missing here would let a changed text pass for the
// message already shown.
bool OverlayMessage::operator==(const OverlayMessage& other) const {
  if (messageKind != other.messageKind) return false;
  if (messageKind == Kind::pasteFailed || messageKind == Kind::transcriptionFailed ||
      messageKind == Kind::microphoneStartedLate || messageKind == Kind::copyNotKept) {
    // For these four kinds the flag alone changes the wording: a failed paste with the words in
    // Copy History differs from one without.
    return kept == other.kept;
  }
  if (messageKind == Kind::storeNotWritten) {
    // All four fields count, as the flags choose the title and the two strings make up the
    // subtitle. The same folder failing for a new reason is therefore a different message.
    return kept == other.kept && waiting == other.waiting && folderText == other.folderText &&
           reasonText == other.reasonText;
  }
  if (messageKind == Kind::enginesCannotStart) return reasonText == other.reasonText;
  // `waiting` separates the two messages that share this kind, and `kept` the two wordings for a
  // busy program.
  if (messageKind == Kind::mayHavePastedOlderCopy) return waiting == other.waiting && kept == other.kept;
  if (messageKind == Kind::microphoneMissedAudio) return missed == other.missed;
  if (messageKind == Kind::nothingRecorded) return nothingWhy == other.nothingWhy;
  if (messageKind == Kind::clipboardFallback) {
    // The same reason with another keystroke is a different message, since both texts can depend
    // on it.
    return pasteKeystroke == other.pasteKeystroke && fallbackReason == other.fallbackReason;
  }
  // Any kind still left has fixed texts and is equal by kind alone, except a learned correction,
  // where both words must match: "teh -> the" and "teh -> ten" differ.
  return messageKind != Kind::learnedCorrection || (wrongText == other.wrongText && rightText == other.rightText);
}

}  // namespace wendril
