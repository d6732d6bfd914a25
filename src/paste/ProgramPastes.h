#pragma once

#include <QString>
#include <deque>
#include <optional>

namespace wendril {

// One program (one X client) as the paster sees it. An X request does not say which of a client's
// windows asks, so a program takes one paste at a time: this holds the dictations that wait for
// it, in the order they were made, what became of a keystroke given up there, and the one decision
// "may the next paste into this program go now, and what becomes of the older one". The older
// paste itself lives in its selection (TargetPaste), where requests are routed to it.
//
// A keystroke that went is never given up for a newer dictation while its program may still take
// it: only a program that said throughout the read's bound that it let it go (answers, not at work,
// never read), or one whose paste was already reported as left and which is idle now, loses it.
// Otherwise the newer gives way at its bound: not typed, said. A dictation goes only into the
// window it was made in. A dictation whose field is a password, or still unknown after waiting,
// is secret: marked, kept out of Copy History, and never typed into a program that may still paste
// a keystroke given up before (it would paste these words wherever that one went).
class ProgramPastes {
 public:
  // The oldest paste into the program that is not done.
  enum class Older {
    none,
    reading,  // it read its words; its paste is not through yet
    owed,     // its keystroke went, unread; the program may still take it
    left,     // unread past its read bound: said to be left on the clipboard
    dropped,  // unread, and the program said throughout the bound that it let the keystroke go
  };
  // What the dictation's focused field is.
  enum class Field { plain, password, unknown };

  struct Situation {
    Older older = Older::none;
    // The last look at the program: it answers and is not at work.
    bool programIdle = false;
    // An older dictation into this program still waits: order is kept.
    bool earlierWaits = false;
    // The window the dictation was made in has the focus (unknown windows count as it).
    bool ownWindowFocused = true;
    // The dictation waited as long as it may.
    bool pastBound = false;
    // The dictation had to wait at all.
    bool waited = false;
    Field field = Field::plain;
    // A keystroke given up before may still paste whatever the program is served next.
    bool owesGivenUp = false;
  };

  struct Outcome {
    enum class Newer {
      go,       // its keystroke may go now
      wait,     // not yet
      giveWay,  // not typed: its program could not take it within its bound, said
      refuse,   // not typed: secret words for a program that may still paste a given-up keystroke
    };
    enum class OlderFate {
      keep,
      giveUp,          // not pasted, said
      giveUpSilently,  // already said to be left
    };
    Newer newer = Newer::go;
    OlderFate older = OlderFate::keep;
    // The words are offered marked and not kept in Copy History.
    bool secret = false;

    bool operator==(const Outcome&) const = default;
  };

  static Outcome decide(const Situation& situation);

  // Dictations into this program that wait, oldest first, by paste id.
  std::deque<quint64> waiting;

  // A keystroke given up unread: until the program reads once (or the owed bound), it may paste
  // whatever the program is served, so it is served that keystroke's own words.
  struct GivenUp {
    QString text;
    bool secret = false;
    double at = 0;             // uptime
    double firstReadAt = -1;   // uptime of its first read; negative: none yet
    bool overtaken = false;    // a newer keystroke went into the program since
  };
  std::optional<GivenUp> givenUp;

  // Whether the program may still paste a keystroke given up `owedBound` seconds or less ago.
  bool owesGivenUp(double now, double owedBound) const {
    return givenUp && givenUp->firstReadAt < 0 && now - givenUp->at <= owedBound;
  }
  // Whether a read by the program now is that given-up keystroke's: its first read, and the ones
  // within `readBound` of it, unless a newer keystroke went since.
  bool readsGivenUp(double now, double owedBound, double readBound) const {
    return givenUp && !givenUp->overtaken && now - givenUp->at <= owedBound &&
           (givenUp->firstReadAt < 0 || now - givenUp->firstReadAt <= readBound);
  }
  bool idle() const { return waiting.empty() && !givenUp; }
};

}  // namespace wendril
