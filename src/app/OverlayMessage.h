#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <optional>

#include "paste/TextPaster.h"

namespace wendril {

// What the recording pill shows. The four progress messages stay until replaced or
// dismissed; the outcome messages hide themselves after a while.
class OverlayMessage {
 public:
  enum class Kind {
    recording,
    modelLoading,
    cleaningUp,
    transcribing,
    clipboardFallback,
    noSoundDetected,
    learnedCorrection,
    pasteFailed,
    transcriptionFailed,
    microphoneUnavailable,
    labRecordingDropped,
    microphoneStartedLate,
    copyNotKept,
    storeNotWritten,
    microphoneMissedAudio,
    nothingRecorded,
    pressWhileWorking,
    waitingForCopy,
    waitingForProgram,
    mayHavePastedOlderCopy,
    enginesCannotStart,
    // The paste waits for the app's own chord to be let go.
    chordHeld
  };
  // What a long hold that gave little audio is missing, when the microphone did not start late.
  enum class MissedAudio { end, between };
  // Why a long hold that started in time gave no audio at all.
  enum class NothingRecorded {
    serverSilent,      // the sound server had not taken the start when the keys were let go
    microphoneSilent,  // the microphone has never given audio
    audioLost,         // the microphone gave audio before: it works, this hold's audio did not come
  };
  enum class Indicator { redDot, spinner, blueDot, orangeDot, checkMark };

  static OverlayMessage recording() { return OverlayMessage(Kind::recording); }
  static OverlayMessage modelLoading() { return OverlayMessage(Kind::modelLoading); }
  static OverlayMessage cleaningUp() { return OverlayMessage(Kind::cleaningUp); }
  static OverlayMessage transcribing() { return OverlayMessage(Kind::transcribing); }
  // The text stayed on the clipboard, for `why`; `pasteKeystroke` pastes it into the focused window.
  static OverlayMessage clipboardFallback(QString pasteKeystroke = QStringLiteral("Ctrl+V"),
                                          TextPaster::FallbackReason why = TextPaster::FallbackReason::noPasteTarget);
  static OverlayMessage noSoundDetected() { return OverlayMessage(Kind::noSoundDetected); }
  // The clipboard could not be written, so the text was neither pasted nor copied; the
  // subtitle says where the words are kept, if anywhere.
  static OverlayMessage pasteFailed(bool keptInCopyHistory);
  // The speech engine failed on the recording, also when given it a second time; the subtitle
  // says whether the recording is kept in the Transcription Lab.
  static OverlayMessage transcriptionFailed(bool keptInLab);
  // A recording could not start because the sound server (or the microphone) cannot be reached.
  static OverlayMessage microphoneUnavailable() { return OverlayMessage(Kind::microphoneUnavailable); }
  // A long hold gave little audio or none at all: the microphone started late.
  static OverlayMessage microphoneStartedLate(bool heardNothing);
  // A long hold gave little audio though the microphone started in time.
  static OverlayMessage microphoneMissedAudio(MissedAudio part);
  // A long hold gave no audio at all though the recording started in time.
  static OverlayMessage nothingRecorded(NothingRecorded why);
  // Recordings the disk would not take waited in memory until there were too many; one is gone.
  static OverlayMessage labRecordingDropped() { return OverlayMessage(Kind::labRecordingDropped); }
  // What the user had copied could not be read whole before a dictation was pasted: it will not
  // come back, or (`inPart`) only the formats that were read whole will.
  static OverlayMessage copyNotKept(bool inPart = false);
  // The words wait while a long copy the user had made is read, to come back after them.
  static OverlayMessage waitingForCopy() { return OverlayMessage(Kind::waitingForCopy); }
  // The words wait for the program they go to, which has not finished taking the last ones.
  static OverlayMessage waitingForProgram() { return OverlayMessage(Kind::waitingForProgram); }
  // A window that reads the clipboard at every owner change got its paste keystroke before it had
  // read the words: it may have pasted the user's previous copy.
  static OverlayMessage mayHavePastedOlderCopy() { return OverlayMessage(Kind::mayHavePastedOlderCopy); }
  // A program busy past the read bound may have dropped its paste keystroke: the words may not be
  // in the field; `keptInCopyHistory` says whether they are there (never for a password field's).
  static OverlayMessage mayNotHaveLanded(bool keptInCopyHistory);
  static OverlayMessage chordHeld() { return OverlayMessage(Kind::chordHeld); }
  // What the app keeps in `folder` (a dictation's history, the Lab, the log) could not be written.
  static OverlayMessage storeNotWritten(QString folder, QString reason);
  // The speech and language engines cannot start on this computer, for `reason` (a Node.js older
  // than they need).
  static OverlayMessage enginesCannotStart(QString reason);
  // A chord pressed while the last dictation is still being transcribed or cleaned up: no
  // recording starts.
  static OverlayMessage pressWhileWorking() { return OverlayMessage(Kind::pressWhileWorking); }
  // The data folder's lock at `lockPath` is held by something that does not answer as Wendril; the
  // app goes on saving beside it.
  static OverlayMessage lockHeldElsewhere(QString lockPath);
  // Another Wendril holds the data folder's lock at `lockPath` and has not answered yet; the app
  // waits for it and writes nothing into the folder meanwhile.
  static OverlayMessage waitingForOtherWendril(QString lockPath);
  // A correction that post-paste learning stored: the text as transcribed and the replacement.
  static OverlayMessage learnedCorrection(QString wrong, QString right);

  Kind kind() const { return messageKind; }
  // The correction pair; empty for every other message.
  const QString& wrong() const { return wrongText; }
  const QString& right() const { return rightText; }

  bool isProgress() const;
  Indicator indicator() const;
  QString title() const;
  std::optional<QString> subtitle() const;
  // The panel's size in logical pixels.
  QSize pillSize() const;
  // Seconds after which the pill hides itself; none for progress messages.
  std::optional<double> autoHideDelay() const;
  // Only the no-sound pill takes clicks; every other one lets them through.
  bool isTappable() const { return messageKind == Kind::noSoundDetected; }

  // The colour of a dot indicator (and of the check mark).
  QColor indicatorColor() const;

  bool operator==(const OverlayMessage& other) const;

 private:
  explicit OverlayMessage(Kind kind) : messageKind(kind) {}

  Kind messageKind;
  QString wrongText;
  QString rightText;
  // Where the words or the recording are kept (pasteFailed, transcriptionFailed); for
  // microphoneStartedLate, that nothing at all was heard; for storeNotWritten, that the app still
  // saves (the lock is held elsewhere); for copyNotKept, that part of the copy was.
  bool kept = false;
  // A store pill that says the app waits for another Wendril; a "Check the text" pill for a program
  // that was busy rather than one that may have pasted the previous copy.
  bool waiting = false;
  QString pasteKeystroke;
  // storeNotWritten: where, and why.
  QString folderText;
  QString reasonText;
  TextPaster::FallbackReason fallbackReason = TextPaster::FallbackReason::noPasteTarget;
  MissedAudio missed = MissedAudio::between;
  NothingRecorded nothingWhy = NothingRecorded::audioLost;
};

}  // namespace wendril
