#include <algorithm>
#include <utility>

#include "paste/PasteRun.h"

namespace wendril {

namespace {

// Why a read of the user's copy missed part of it; empty when it got everything it could.
QString unreadPart(const PasteboardContents& contents) {
  if (contents.status == PasteboardReadStatus::timedOut) return QStringLiteral("its owner did not say what it holds");
  if (contents.status == PasteboardReadStatus::tooLarge) return QStringLiteral("it is too large");
  if (contents.status == PasteboardReadStatus::changed)
    return QStringLiteral("the clipboard kept changing owner while it was read");
  if (contents.cut) {
    QStringList left;
    for (const QString& type : contents.types) {
      const std::optional<PasteboardReadStatus> status = contents.statusOf(type);
      if (status == PasteboardReadStatus::timedOut || status == PasteboardReadStatus::tooLarge) left.append(type);
    }
    if (left.isEmpty()) return QStringLiteral("the time one copy may take to read was over before it was read");
    return QStringLiteral("it is larger or slower than one copy may be to be kept whole: %1 left out")
        .arg(left.join(QStringLiteral(", ")));
  }
  for (const QString& type : contents.types) {
    if (type == paste::passwordHint()) continue;
    const std::optional<PasteboardReadStatus> status = contents.statusOf(type);
    if (status == PasteboardReadStatus::timedOut) return QStringLiteral("its owner did not send %1 in time").arg(type);
    if (status == PasteboardReadStatus::tooLarge) return QStringLiteral("its %1 is too large to keep").arg(type);
  }
  return {};
}

}  // namespace

std::optional<QByteArray> TextPaster::shownText(Selection& selection) {
  if (holds(selection) && selection.shows == Selection::Shows::dictation) return selection.dictation.toUtf8();
  return paste::plainTextOf(selection.saved);
}

bool TextPaster::holds(Selection& selection) {
  return selection.shows != Selection::Shows::other && selection.board->changeCount() == selection.count;
}

void TextPaster::noticeCopies(Selection& selection) {
  if (selection.shows == Selection::Shows::other || holds(selection)) return;
  // A target may have asked the new owner for its text meanwhile; it is owed nothing more.
  dropOwed(selection);
  selection.shows = Selection::Shows::other;
  selection.saved.reset();
  selection.lateClients.clear();
  ++selection.holdToken;
}

void TextPaster::dropOwed(Selection& selection) {
  for (const TargetPtr& target : std::exchange(selection.owed, {})) {
    // Ended from here, not through its own end: nothing more follows from it.
    target->onDone = {};
    target->finish();
  }
}

void TextPaster::checkWords(Selection& selection, const QString& text, std::function<void(WordsStand)> done) {
  noticeCopies(selection);
  // What the paster itself shows there, whichever paste wrote it, is nobody's copy.
  if (holds(selection)) {
    done(WordsStand::ours);
    return;
  }
  // A clipboard manager that takes every copy over serves the words itself; anything else is a
  // copy made since.
  PasteboardReadRequest request;
  request.types = {QStringLiteral("text/plain")};
  Pasteboard& board = *selection.board;
  const qint64 count = board.changeCount();
  board.readContents(request, nullptr,
                     [weak = std::weak_ptr<bool>(alive), &board, count, words = text.toUtf8(),
                      done = std::move(done)](const PasteboardContents& read) {
                       if (weak.expired()) return;
                       const bool same =
                           board.changeCount() == count && read.bytes(QStringLiteral("text/plain")) == words;
                       done(same ? WordsStand::takenOver : WordsStand::replaced);
                     });
}

bool TextPaster::showDictation(Selection& selection, const QString& text, bool secret) {
  if (!selection.board || !selection.board->writeDictation(text, secret)) return false;
  selection.earlyReaders.clear();
  noteWrite(selection);
  selection.shows = Selection::Shows::dictation;
  selection.dictation = text;
  selection.secret = secret;
  selection.count = selection.board->changeCount();
  return true;
}

bool TextPaster::showAsCopy(Selection& selection, const QString& text, bool secret) {
  noticeCopies(selection);
  if (!showDictation(selection, text, secret)) return false;
  selection.shows = Selection::Shows::usersCopy;
  PasteboardItem item{{QStringLiteral("text/plain"), text.toUtf8()}};
  // Words for a password field stay marked as a copy: at quit they are cleared, not handed over.
  if (secret) item.append({paste::passwordHint(), QByteArrayLiteral("secret")});
  selection.saved = SavedPasteboard{item};
  ++selection.holdToken;
  return true;
}

bool TextPaster::holdUntilBound(Selection& selection) {
  if (!selection.saved) return false;
  // What a password manager marked is never kept past the read bound.
  if (paste::markedSecret(selection.saved)) {
    selection.saved.reset();
    return false;
  }
  const quint64 token = ++selection.holdToken;
  Selection* h = &selection;
  scheduler.schedule(holdBound, [weak = std::weak_ptr<bool>(alive), this, h, token] {
    if (weak.expired() || h->holdToken != token || !h->saved || h->shows != Selection::Shows::dictation) return;
    h->saved.reset();
    log(QStringLiteral("What was copied before the dictation is no longer kept (%1 s).").arg(holdBound));
  });
  return true;
}

bool TextPaster::putBack(Selection& selection) {
  if (!selection.board) return false;
  noticeCopies(selection);
  if (selection.shows != Selection::Shows::dictation || !holds(selection) || !selection.saved) return false;
  if (!selection.board->reofferItems(*selection.saved)) return false;
  selection.shows = Selection::Shows::usersCopy;
  selection.count = selection.board->changeCount();
  noteWrite(selection);
  // Back, it is the user's again: no hold bound drops it any more.
  ++selection.holdToken;
  return true;
}

bool TextPaster::wordsNeeded(Selection& selection) const {
  const QString& shown = selection.dictation;
  // A run whose keystroke has not gone yet needs the words it shows.
  for (const RunPtr& run : runs) {
    if (run->shown && run->phase != Run::Phase::queued && run->text == shown) return true;
  }
  // A paste left owed past its read timeout is served from its owed entry: it holds no selection,
  // even where a later dictation happened to say the same words.
  return std::any_of(selection.owed.cbegin(), selection.owed.cend(), [&](const TargetPtr& target) {
    return !target->isDone() && !target->isLeft() && target->text() == shown;
  });
}

void TextPaster::restoreWhereDone(bool late) {
  for (Selection* h : {&clipboard, &primary}) {
    if (!h->board) continue;
    noticeCopies(*h);
    if (h->shows != Selection::Shows::dictation || !holds(*h) || wordsNeeded(*h)) continue;
    if (!putBack(*h)) continue;
    if (late) {
      log(QStringLiteral("The target took the text late; what was copied before is back on the %1.").arg(nameOf(*h)));
    }
  }
}

void TextPaster::noteWrite(Selection& selection) {
  selection.writtenAt = clock.uptimeSeconds();
  selection.readSinceWrite.clear();
}

bool TextPaster::owesOrHolds() const {
  if (!runs.empty() || !live.empty()) return true;
  for (const Selection* h : {&clipboard, &primary}) {
    if (!h->owed.empty() || (h->shows == Selection::Shows::dictation && h->saved)) return true;
  }
  return false;
}

void TextPaster::handOverAtQuit() {
  // A text its target has not taken stays for everyone, as the read bound would have left it: the
  // user's copy handed over now is what a window that wakes later would paste.
  auto unreadOn = [this](Selection& h) {
    if (h.shows != Selection::Shows::dictation) return false;
    for (const RunPtr& run : runs) {
      if (run->phase != Run::Phase::queued && run->phase != Run::Phase::held) return true;
    }
    return std::any_of(h.owed.cbegin(), h.owed.cend(), [&](const TargetPtr& target) {
      return !target->isDone() && !target->isRead() && target->text() == h.dictation;
    });
  };
  bool unread = false;
  for (Selection* h : {&clipboard, &primary}) {
    if (!h->board) continue;
    noticeCopies(*h);
    const bool unreadHere = holds(*h) && unreadOn(*h);
    if (h == &clipboard) unread = unreadHere;
    dropOwed(*h);
    if (!holds(*h)) continue;
    if (unreadHere) {
      if (h->shows == Selection::Shows::dictation) h->saved.reset();
    } else if (h->shows == Selection::Shows::dictation && h->saved && h->board->reofferItems(*h->saved)) {
      h->shows = Selection::Shows::usersCopy;
      h->count = h->board->changeCount();
    }
    // A clipboard manager would keep it for good, and record it.
    if (h->shows == Selection::Shows::usersCopy && paste::markedSecret(h->saved) && h->board->clear()) {
      h->shows = Selection::Shows::other;
      h->saved.reset();
      log(QStringLiteral("At exit what was copied before was marked secret: the %1 is cleared, not handed over.")
              .arg(nameOf(*h)));
    }
  }
  // No clipboard manager keeps the primary selection: a terminal still pastes its text from the cut
  // buffer once Wendril is gone.
  if (primary.board && this->holds(primary)) {
    std::optional<QByteArray> text;
    if (primary.shows == Selection::Shows::dictation) {
      if (!primary.secret) text = primary.dictation.toUtf8();
    } else {
      text = paste::plainTextOf(primary.saved);
    }
    if (text && !text->isEmpty() && primary.board->leaveTextBehind(QString::fromUtf8(*text))) {
      log(
          QStringLiteral("At exit the primary selection's text is left in X's cut buffer, where terminals paste it "
                         "from once Wendril is gone."));
    }
  }
  QString holds;
  if (!this->holds(clipboard)) {
    holds = QStringLiteral("another application's copy, or nothing");
  } else if (clipboard.shows == Selection::Shows::usersCopy) {
    int formats = 0;
    for (const PasteboardItem& item : clipboard.saved.value_or(SavedPasteboard{})) formats += int(item.size());
    holds = QStringLiteral("what was copied before the last dictation (%1 formats), served by Wendril").arg(formats);
  } else {
    holds = unread ? QStringLiteral(
                         "a dictated text its target has not taken yet, served by Wendril; what was "
                         "copied before is not kept")
                   : QStringLiteral("a dictated text, served by Wendril");
  }
  log(QStringLiteral("At exit the clipboard holds %1%2.")
          .arg(holds, this->holds(clipboard) ? QStringLiteral("; a clipboard manager, if one runs, takes it over, and "
                                                              "without one X clears it as Wendril exits")
                                             : QString()));
}

void TextPaster::log(const QString& message) const {
  if (debugLogger) debugLogger(message);
}

void TextPaster::readForRestore(Pasteboard& board, std::function<void(Snapshot)> done, int rereads) {
  PasteboardReadRequest request = everything();
  // What is kept of the copy is read within that, and no more: a copy of many large formats
  // would otherwise be held whole, past the limit, until it was dropped.
  request.maxTotalBytes = savedBytesLimit;
  board.readContents(request, nullptr,
                     [weak = std::weak_ptr<bool>(alive), this, &board, rereads,
                      done = std::move(done)](const PasteboardContents& contents) {
                       if (weak.expired()) return;
                       // What the first owner held is no longer the user's clipboard: the new owner
                       // is asked in turn, never synchronously on this thread.
                       if (contents.changeCount != board.changeCount()) {
                         if (rereads > 0) {
                           readForRestore(board, done, rereads - 1);
                           return;
                         }
                         // Whatever is read now may be older than what the clipboard holds.
                         done({std::nullopt, QStringLiteral("the clipboard kept changing owner while it was read")});
                         return;
                       }
                       done({snapshotPasteboard(contents, savedBytesLimit), unreadPart(contents)});
                     });
}

PasteboardReadRequest TextPaster::everything() {
  PasteboardReadRequest request;
  request.allTypes = true;
  request.maxBytes = qint64(64) * 1024 * 1024;
  return request;
}

QString TextPaster::nameOf(const Selection& selection) const {
  return &selection == &clipboard ? QStringLiteral("clipboard") : QStringLiteral("primary selection");
}

}  // namespace wendril
