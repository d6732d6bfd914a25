#include <gtest/gtest.h>

#include "paste/ProgramPastes.h"

namespace wendril {
namespace {

using Older = ProgramPastes::Older;
using Field = ProgramPastes::Field;
using Situation = ProgramPastes::Situation;
using Outcome = ProgramPastes::Outcome;
using Newer = Outcome::Newer;
using Fate = Outcome::OlderFate;

// The one decision for a program, each rule once: may the next paste into it go now, and what
// becomes of the older one.
TEST(ProgramPastes, EachRuleOfTheNextPasteIntoAProgram) {
  struct Case {
    const char* name;
    Situation situation;
    Outcome outcome;
  };
  auto with = [](auto change) {
    Situation s;
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"nothing older: it goes", {}, {Newer::go, Fate::keep, false}},
      {"a password field: it goes, secret", with([](Situation& s) { s.field = Field::password; }),
       {Newer::go, Fate::keep, true}},
      {"a field nobody could ask, that did not wait: as ever", with([](Situation& s) { s.field = Field::unknown; }),
       {Newer::go, Fate::keep, false}},
      {"a field nobody could ask after waiting: secret", with([](Situation& s) {
         s.field = Field::unknown;
         s.waited = true;
       }),
       {Newer::go, Fate::keep, true}},
      // A keystroke that went is never given up for a newer one while its program may take it.
      {"an older unread keystroke: it waits", with([](Situation& s) { s.older = Older::owed; }),
       {Newer::wait, Fate::keep, false}},
      {"an older one read and still at work: it waits", with([](Situation& s) { s.older = Older::reading; }),
       {Newer::wait, Fate::keep, false}},
      {"past its bound the newer gives way, the older keeps its words", with([](Situation& s) {
         s.older = Older::owed;
         s.waited = true;
         s.pastBound = true;
       }),
       {Newer::giveWay, Fate::keep, false}},
      {"a secret that gives way stays secret", with([](Situation& s) {
         s.older = Older::owed;
         s.waited = s.pastBound = true;
         s.field = Field::password;
       }),
       {Newer::giveWay, Fate::keep, true}},
      {"an unknown field that gives way is kept as a secret", with([](Situation& s) {
         s.older = Older::owed;
         s.waited = s.pastBound = true;
         s.field = Field::unknown;
       }),
       {Newer::giveWay, Fate::keep, true}},
      // Only the program's word, steady through the read's bound, that it let the keystroke go.
      {"the older keystroke dropped: given up, said, the newer goes", with([](Situation& s) {
         s.older = Older::dropped;
         s.waited = true;
       }),
       {Newer::go, Fate::giveUp, false}},
      {"dropped, and the newer is a password: not typed where the older may still paste", with([](Situation& s) {
         s.older = Older::dropped;
         s.waited = true;
         s.field = Field::password;
       }),
       {Newer::refuse, Fate::giveUp, true}},
      {"an older one left on the clipboard, the program busy: it waits", with([](Situation& s) {
         s.older = Older::left;
         s.waited = true;
       }),
       {Newer::wait, Fate::keep, false}},
      {"an older one left, the program idle: given up at once and silently", with([](Situation& s) {
         s.older = Older::left;
         s.programIdle = true;
         s.waited = true;
       }),
       {Newer::go, Fate::giveUpSilently, false}},
      {"a given-up keystroke owed: plain words go", with([](Situation& s) { s.owesGivenUp = true; }),
       {Newer::go, Fate::keep, false}},
      {"a given-up keystroke owed: a password is refused", with([](Situation& s) {
         s.owesGivenUp = true;
         s.field = Field::password;
       }),
       {Newer::refuse, Fate::keep, true}},
      {"a given-up keystroke owed: an unknown field is refused too", with([](Situation& s) {
         s.owesGivenUp = true;
         s.field = Field::unknown;
       }),
       {Newer::refuse, Fate::keep, true}},
      // Bound at the release: only into the window it was made in.
      {"its window has not the focus: it waits", with([](Situation& s) {
         s.ownWindowFocused = false;
         s.waited = true;
       }),
       {Newer::wait, Fate::keep, false}},
      {"its window never got the focus back within its bound: not typed", with([](Situation& s) {
         s.ownWindowFocused = false;
         s.waited = s.pastBound = true;
       }),
       {Newer::giveWay, Fate::keep, false}},
      {"an older dictation into the program still waits: order kept", with([](Situation& s) {
         s.earlierWaits = true;
         s.waited = true;
       }),
       {Newer::wait, Fate::keep, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgramPastes::decide(c.situation), c.outcome);
  }
}

// What a program owing a given-up keystroke gets: that keystroke's words for its first read and
// the reads of that paste, never past the owed bound or once a newer keystroke went into it.
TEST(ProgramPastes, AGivenUpKeystrokeIsServedItsOwnWordsUntilItRead) {
  ProgramPastes program;
  EXPECT_FALSE(program.owesGivenUp(0, 60));
  EXPECT_FALSE(program.readsGivenUp(0, 60, 2));
  program.givenUp = ProgramPastes::GivenUp{QStringLiteral("notes"), false, 10.0};
  EXPECT_TRUE(program.owesGivenUp(20, 60));
  EXPECT_TRUE(program.readsGivenUp(20, 60, 2));
  EXPECT_FALSE(program.owesGivenUp(71, 60)) << "past the owed bound";
  EXPECT_FALSE(program.readsGivenUp(71, 60, 2));
  program.givenUp->firstReadAt = 20;
  EXPECT_FALSE(program.owesGivenUp(20.5, 60)) << "it read";
  EXPECT_TRUE(program.readsGivenUp(21.5, 60, 2)) << "the same paste reading again";
  EXPECT_FALSE(program.readsGivenUp(22.5, 60, 2));
  program.givenUp->firstReadAt = -1;
  program.givenUp->overtaken = true;
  EXPECT_FALSE(program.readsGivenUp(20, 60, 2)) << "a newer keystroke's reads are its own";
  EXPECT_TRUE(program.owesGivenUp(20, 60));
}

}  // namespace
}  // namespace wendril
