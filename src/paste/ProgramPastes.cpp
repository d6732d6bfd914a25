#include "paste/ProgramPastes.h"

namespace wendril {

ProgramPastes::Outcome ProgramPastes::decide(const Situation& s) {
  Outcome outcome;
  Older older = s.older;
  bool owesGivenUp = s.owesGivenUp;
  if (older == Older::dropped) {
    outcome.older = Outcome::OlderFate::giveUp;
    older = Older::none;
    owesGivenUp = true;
  } else if (older == Older::left && s.programIdle) {
    // Its user was told where its words are; an idle program is not going to take them now.
    outcome.older = Outcome::OlderFate::giveUpSilently;
    older = Older::none;
    owesGivenUp = true;
  }
  // A field nobody could ask is not known to be no password: where it waited, or where its
  // program may paste an older keystroke, it is treated as one.
  outcome.secret =
      s.field == Field::password || (s.field == Field::unknown && (s.waited || owesGivenUp));
  if (older != Older::none || s.earlierWaits || !s.ownWindowFocused) {
    outcome.newer = s.pastBound ? Outcome::Newer::giveWay : Outcome::Newer::wait;
    return outcome;
  }
  outcome.newer = outcome.secret && owesGivenUp ? Outcome::Newer::refuse : Outcome::Newer::go;
  return outcome;
}

}  // namespace wendril
