#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <map>

#include "capture/PasteTargetMonitor.h"
#include "paste/TerminalPasteKeystroke.h"
#include "paste/TextPaster.h"
#include "support/FakeAccessibility.h"
#include "support/FakeFrontmostApplication.h"
#include "support/FakeKeyboardSynthesizer.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"

namespace wendril {
namespace {

using test::addChild;
using test::FakeElementPtr;
using test::FakePasteboard;
using test::makeElement;
using Outcome = TextPaster::Outcome;
using Decision = TextPaster::Decision;
using Keystroke = KeyboardSynthesizer::PasteKeystroke;

// Clients as the display server names them: the focused one, which gets the keystrokes.
constexpr qint32 targetPID = 42;
constexpr qint32 clipboardManagerPID = 99;
constexpr qint32 otherAppPID = 7;  // where the user pastes for themselves, or middle-clicks

QString keyName(Keystroke keystroke) { return KeyboardSynthesizer::name(keystroke); }

// What the user had copied: two items, several formats, bytes that are not text.
QList<FakePasteboard::Item> originalContents() {
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489");
  return {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied earlier")},
                           {QStringLiteral("text/html"), QByteArray("<b>copied</b> earlier")},
                           {QStringLiteral("image/png"), png}},
      FakePasteboard::Item{{QStringLiteral("application/x-custom"), QByteArray("\x00\x01\xff\xfe", 4)}},
  };
}

// A copy of plain text alone.
QList<FakePasteboard::Item> plainCopy(const char* text) {
  return {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray(text)}}};
}

// A paster whose platform steps are closures the test controls, on a fake scheduler; the
// clock follows the scheduler and every step it takes goes into `events`. The decision comes
// `decisionDelay` seconds after it was asked for.
class TextPasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pasteboard.items = originalContents();
    pasteboard.focused = targetPID;
    primary.focused = targetPID;
    restartTime();
    keyboard.onPost = [this] {
      events.push_back(QStringLiteral("%1 at %2").arg(keyName(keyboard.keystrokes.back())).arg(ms()));
    };
  }

  TextPaster::Steps steps() {
    TextPaster::Steps s;
    s.pasteSessionProvider = [this](const QString& text, const QDateTime& date,
                                    std::function<void(std::optional<PasteSession>)> done) {
      std::optional<PasteSession> session;
      if (sessionAvailable) {
        session = PasteSession();
        session->pastedText = text;
        session->pastedAt = date;
      }
      scheduler.schedule(sessionReadDelay, [done, session] { done(session); });
    };
    s.decide = [this](std::function<void(Decision)> done) {
      events.push_back(QStringLiteral("decide at %1").arg(ms()));
      scheduler.schedule(decisionDelay, [this, done] { done(decision); });
    };
    s.preparePasteKeystroke = [this](Keystroke keystroke) {
      return TextPaster::makePasteKeystrokePoster(keyboard, keystroke);
    };
    s.primarySelection = &primary;
    s.focusedTopLevelWindow = [this] { return focusedWindow; };
    s.pingWindow = [this](quint32 window, double, std::function<void(FrontmostApplication::PingAnswer)> done) {
      pinged.push_back(window);
      done(pingAnswer);
    };
    s.lookAtWork = [this](qint32 processID, double, std::function<void(bool)> done) {
      ++looks;
      const bool atWork = processID == targetPID && scheduler.now < targetBusyUntil;
      if (lookAnswerDelay > 0) {
        scheduler.schedule(lookAnswerDelay, [done, atWork] { done(atWork); });
      } else {
        done(atWork);
      }
    };
    return s;
  }

  std::unique_ptr<TextPaster> makePaster() {
    // A target that reads at its keystroke, with nothing to wait for before it: the wait for a
    // window that reads at every owner change has rows of its own.
    auto paster = std::make_unique<TextPaster>(pasteboard, scheduler, steps(), clock);
    paster->keystrokeDelay = 0;
    paster->onPasteStart = [this](quint64) { events.push_back(QStringLiteral("start")); };
    paster->onPasteEnd = [this](quint64) {
      ++ends;
      events.push_back(QStringLiteral("end at %1").arg(ms()));
    };
    paster->onPaste = [this](const PasteSession& session) {
      sessions.push_back(session);
      events.push_back(QStringLiteral("session %1 at %2").arg(session.pastedText).arg(ms()));
    };
    paster->onPasteFallback = [this](quint64, Keystroke keystroke, TextPaster::FallbackReason reason) {
      const QString why = reason == TextPaster::FallbackReason::keyboardHeld ? QStringLiteral(", keyboard held")
                          : reason == TextPaster::FallbackReason::notTaken   ? QStringLiteral(", not taken")
                          : reason == TextPaster::FallbackReason::notTakenClipboardChanged
                              ? QStringLiteral(", not taken, copied over")
                              : QString();
      events.push_back(QStringLiteral("fallback (%1%2) at %3").arg(keyName(keystroke), why).arg(ms()));
    };
    paster->onPasteFailed = [this](quint64) { events.push_back(QStringLiteral("failed at %1").arg(ms())); };
    paster->debugLogger = [this](const QString& line) { logged.push_back(line); };
    return paster;
  }

  int ms() const { return qRound(scheduler.now * 1000); }
  // Moves time to `seconds` after the start.
  void advanceTo(double seconds) { scheduler.advance(seconds - scheduler.now); }
  // The scheduler back at 0; the clock, wall and uptime, moves with it.
  void restartTime() {
    scheduler = test::FakeScheduler();
    scheduler.onAdvance = [this](double now) {
      clock.current = start.addMSecs(qRound64(now * 1000));
      clock.uptime = 1000 + now;
    };
  }
  // A dictation its target does not read within the read timeout: the paste falls back.
  std::unique_ptr<TextPaster> pasteLeftUnread(const QString& words) {
    auto paster = makePaster();
    paster->paste(words);
    advanceTo(6.0);
    EXPECT_EQ(events.at(events.size() - 2), QStringLiteral("fallback (Ctrl+V, not taken) at 5010"))
        << events.at(events.size() - 2).toStdString();
    return paster;
  }

  // After a paste of "hello" whose read of the user's copy found the owner changing: the words
  // stay, the user is told once that the copy was not kept, and nothing is put back over them.
  void expectNothingPutBackAfterAChangingOwnersRead(const int& notKept, const char* why) {
    advanceTo(0.01);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
    EXPECT_EQ(notKept, 1);
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
      return line.contains(QStringLiteral("cannot be kept")) && line.contains(QStringLiteral("changing owner"));
    }));
    advanceTo(0.1);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    scheduler.runAll();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << why;
  }

  // Makes the paster know the target as a window that reads the clipboard at every owner change,
  // from a read it made on its own: an earlier paste into it, whose words it reads only after its
  // keystroke, then a dictation into another window, whose words it reads `after` seconds after
  // they showed. A read of the user's copy given back makes it only a suspect: it may be a paste by
  // hand.
  void learnReadsAtOwnerChange(TextPaster& paster, double after) {
    const double t = scheduler.now;
    const double delay = decisionDelay;
    const Decision decided = decision;
    decisionDelay = 0;
    decision = Decision{true, Keystroke::controlV, targetPID};
    pasteboard.holdReads = false;
    pasteboard.count += 1;
    const auto usersCopy = pasteboard.items;
    paster.paste(QStringLiteral("before"));
    advanceTo(t + 0.01);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("before"));
    advanceTo(t + 0.51);
    EXPECT_EQ(pasteboard.items, usersCopy) << "offered back once the target went quiet";
    pasteboard.focused = otherAppPID;
    decision = Decision{true, Keystroke::controlV, otherAppPID};
    paster.paste(QStringLiteral("elsewhere"));
    advanceTo(t + 0.52);
    ASSERT_EQ(pasteboard.plainText(), QStringLiteral("elsewhere"));
    advanceTo(t + 0.52 + after);
    pasteboard.simulateRead(targetPID);
    EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("elsewhere"));
    pasteboard.focused = targetPID;
    scheduler.runAll();
    EXPECT_EQ(pasteboard.items, usersCopy);
    decisionDelay = delay;
    decision = decided;
  }

  FakePasteboard pasteboard;
  FakePasteboard primary;
  test::FakeScheduler scheduler;
  test::FakeKeyboardSynthesizer keyboard;
  test::ManualClock clock;
  const QDateTime start = clock.current;
  Decision decision{true, Keystroke::controlV, targetPID};
  double decisionDelay = 0.01;
  double sessionReadDelay = 0;
  bool sessionAvailable = true;
  double targetBusyUntil = 0;  // on the scheduler's clock
  int looks = 0;               // looks at whether the target is at work
  double lookAnswerDelay = 0;  // seconds a look takes to answer
  quint32 focusedWindow = 0;   // the top-level window with the focus; 0: unknown
  FrontmostApplication::PingAnswer pingAnswer = FrontmostApplication::PingAnswer::notSupported;
  std::vector<quint32> pinged;
  std::vector<QString> events;
  std::vector<QString> logged;
  std::vector<PasteSession> sessions;
  int ends = 0;
};

// From the moment the paste knows where it goes whoever reads gets the words (a helper process that
// reads for the target, a clipboard manager that takes copies over); what the user had copied comes
// back once the focused client has taken them, byte for byte, offered again once.
TEST_F(TextPasterTest, PastesIntoAFocusedFieldAndEveryFormatComesBack) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  EXPECT_EQ(pasteboard.items, originalContents()) << "the words wait for where they go";
  advanceTo(0.01);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "the words from the decision on";
  EXPECT_EQ(pasteboard.simulateRead(clipboardManagerPID), QStringLiteral("hello"));

  advanceTo(0.07);
  EXPECT_EQ(pasteboard.simulateRead(clipboardManagerPID), QStringLiteral("hello"));
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello")) << "a second read before the settle";
  advanceTo(0.11);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "past the settle the target may still be reading";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello")) << "as a browser's editor after its page";
  advanceTo(0.6);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "not yet quiet for half a second";
  advanceTo(0.62);
  EXPECT_EQ(pasteboard.items, originalContents()) << "back once the target went quiet, byte for byte, in order";
  EXPECT_TRUE(pasteboard.holdsReoffer()) << "which copy histories do not record again";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("copied earlier")) << "one text per keystroke";
  advanceTo(6.0);

  const std::vector<QString> expected = {"start", "decide at 0", "Ctrl+V at 10", "session hello at 110", "end at 110"};
  EXPECT_EQ(events, expected);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].pastedAt, start.addMSecs(110));
  EXPECT_EQ(pasteboard.items, originalContents());
  // The words, then what the user had once its target took them.
  EXPECT_EQ(pasteboard.writes, 2);
  EXPECT_TRUE(primary.items.isEmpty()) << "Ctrl+V leaves the primary selection alone";
  EXPECT_EQ(scheduler.pendingCount(), 1u) << "only the owed text's bound, which has nothing left to do";
  scheduler.runAll();
  EXPECT_EQ(pasteboard.items, originalContents());
}

// A target starved of the processor can go quiet between two reads of one paste, and Chromium drops
// a paste whose clipboard changed owner before it was through with it: while the target is at work
// its words stay. One at work for good (stopped, or always busy) is done at the bound.
TEST_F(TextPasterTest, ATargetStillAtWorkKeepsItsWordsUntilItIsIdleOrTheBound) {
  struct Case {
    const char* name;
    double busyUntil;
    double lateReadAt;  // quiet since 0.07 s, but at work
    double notYetAt;
    double backAt;
  };
  const Case cases[] = {
      // Quiet half a second from its late read, and idle by then.
      {"at work until 1.25 s", 1.25, 1.2, 1.65, 1.75},
      // The bound: 5 s from its first read.
      {"at work for good", 1e9, 5.0, 5.05, 5.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartTime();
    pasteboard.items = originalContents();
    ++pasteboard.count;
    targetBusyUntil = c.busyUntil;
    auto paster = makePaster();
    paster->paste(QStringLiteral("hello"));
    advanceTo(0.07);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    advanceTo(c.lateReadAt);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "quiet, but at work";
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello")) << "its late read still gets the words";
    advanceTo(c.notYetAt);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
    advanceTo(c.backAt);
    EXPECT_EQ(pasteboard.items, originalContents()) << "back once it is idle, or at the bound";
  }
  targetBusyUntil = 0;
}

// A browser's process reads at each Ctrl+V, while its page, another process, may still be busy with
// the keystroke: that read does not start the bound of a window that keeps asking, so a process idle
// for a moment while its page works does not end the paste before the page read. A program still at
// work at the read bound has the user's copy back, its own reads keep the words until it is quiet,
// and then, unless its field shows the words, the user is told to check the text.
TEST_F(TextPasterTest, ABusyPageHasItsChanceAndOneBusyPastTheReadBoundIsSaid) {
  // At the bound of a read at the keystroke, the browser's own process is idle a moment.
  {
    TextPaster::Steps s = steps();
    s.lookAtWork = [this](qint32, double, std::function<void(bool)> done) {
      done(scheduler.now < 2.6 && !(scheduler.now >= 2.0 && scheduler.now < 2.1));
    };
    TextPaster paster(pasteboard, scheduler, s, clock);
    paster.keystrokeDelay = 0;
    paster.paste(QStringLiteral("hello"));
    advanceTo(0.03);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello")) << "the read at the keystroke";
    advanceTo(2.6);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello")) << "the page's read, once it woke";
    advanceTo(3.2);
    EXPECT_EQ(pasteboard.items, originalContents());
    scheduler.runAll();
  }
  struct Case {
    const char* name;
    double busyUntil;
    std::optional<double> pageReadAt;  // the page's own read after the bound, if any
    std::optional<QString> fieldShows;
    bool secret;
    std::vector<std::pair<quint64, bool>> said;  // (paste, secret) told to check the text
  };
  const std::vector<Case> cases = {
      {"a page that drops the keystroke", 5.5, std::nullopt, QStringLiteral("before"), false, {{1, false}}},
      {"no field to read", 5.5, std::nullopt, std::nullopt, false, {{1, false}}},
      {"a password field's", 5.5, std::nullopt, std::nullopt, true, {{1, true}}},
      {"a page that pastes once it wakes, its field read", 5.5, 5.6, QStringLiteral("before hello after"), false, {}},
      {"a program idle at the read bound", 4.0, std::nullopt, std::nullopt, false, {}},
      // Its page took the words: a program at work on other things is done at the bound.
      {"a page that read within the bound, at work at it", 5.5, 2.5, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    events.clear();
    sessions.clear();
    targetBusyUntil = c.busyUntil;
    decision.secret = c.secret;
    TextPaster::Steps s = steps();
    int fieldReads = 0;
    s.pasteSessionProvider = [&](const QString& text, const QDateTime& date,
                                 std::function<void(std::optional<PasteSession>)> done) {
      ++fieldReads;
      PasteSession session;
      session.pastedText = text;
      session.pastedAt = date;
      session.focusedElementText = fieldReads == 1 ? std::nullopt : c.fieldShows;
      done(session);
    };
    TextPaster paster(pasteboard, scheduler, s, clock);
    paster.keystrokeDelay = 0;
    std::vector<std::pair<quint64, bool>> said;
    paster.onPasteMayNotHaveLanded = [&](quint64 id, bool secret) { said.emplace_back(id, secret); };
    paster.paste(QStringLiteral("hello"));
    advanceTo(0.03);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    if (c.pageReadAt && *c.pageReadAt < 5) {
      advanceTo(*c.pageReadAt);
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    }
    advanceTo(5.1);
    EXPECT_EQ(pasteboard.items, originalContents()) << "back at the read bound";
    if (c.pageReadAt && *c.pageReadAt > 5) {
      advanceTo(*c.pageReadAt);
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello")) << "its own read, never the copy";
      EXPECT_EQ(pasteboard.items, originalContents());
    }
    EXPECT_TRUE(said.empty()) << "not before it is through";
    scheduler.runAll();
    EXPECT_EQ(said, c.said);
    EXPECT_EQ(pasteboard.items, originalContents());
    targetBusyUntil = 0;
    decision.secret = false;
  }
}

// A reader asks which types there are, then for one of them: a paste whose bound comes between the
// two still serves that read its words, never the user's copy under the words' list of types.
TEST_F(TextPasterTest, ABoundBetweenATypesQueryAndItsReadWaitsForTheRead) {
  auto paster = makePaster();
  paster->paste(QStringLiteral("hello"));
  // Keeps asking past the keystroke, not at work: its bound is 2 s from its read at 0.3 s.
  for (double t = 0.3; t < 2.25; t += 0.3) {
    advanceTo(t);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  }
  advanceTo(2.28);
  EXPECT_EQ(pasteboard.owedTo(targetPID), QStringLiteral("hello")) << "the types of the words";
  advanceTo(2.32);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "its read comes first";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  advanceTo(2.45);
  EXPECT_EQ(pasteboard.items, originalContents()) << "then the bound";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("copied earlier"));
  // A types query never followed by a read holds it a beat at most.
  const double t = scheduler.now + 1;
  advanceTo(t);
  paster->paste(QStringLiteral("again"));
  for (double at = t + 0.3; at < t + 2.25; at += 0.3) {
    advanceTo(at);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("again"));
  }
  advanceTo(t + 2.28);
  EXPECT_EQ(pasteboard.owedTo(targetPID), QStringLiteral("again"));
  advanceTo(t + 2.4);
  EXPECT_EQ(pasteboard.items, originalContents());
  scheduler.runAll();
}

// The decision is asked first and made while the clipboard's owner hands over what it holds; the
// keystroke goes once both are done. Into a window known to read the clipboard at every owner change
// (one that pastes what it read last) it also waits as long as that window's reads have taken, within
// the bound, or until the window read the words; into any other window it goes at once. A read by
// another client, or a question about the types, does not end the wait.
TEST_F(TextPasterTest, TheKeystrokeWaitsForTheDecisionAndTheDelay) {
  struct Case {
    const char* name;
    double decisionDelay;
    double readDelay;                      // negative: the owner answers at once
    std::optional<double> keystrokeDelay;  // the bound; none: the default
    // The target read the user's copy, offered again after an earlier paste, this long after; none:
    // it is not known to read at owner changes.
    std::optional<double> learned;
    int keystrokeAtMs;
    // Somebody reads the words this long after they reached the clipboard (once both the decision and
    // the read of the user's copy were done); none: nobody.
    std::optional<double> earlyReadAt = std::nullopt;
    qint32 earlyReader = targetPID;
    bool typesOnly = false;
  };
  const std::optional<double> none;
  for (const Case& c :
       {Case{"quick decision", 0.0, -1, none, none, 0}, Case{"slow decision", 0.3, -1, none, none, 300},
        Case{"decided during a slow read", 0.01, 0.2, none, none, 200},
        Case{"a window known to read early: up to the bound, whatever its reads took", 0.0, -1, none, 0.02, 500},
        Case{"a slow reader: up to the bound", 0.0, -1, 0.25, 0.2, 250},
        Case{"a read past the bound after the owner change teaches nothing", 0.0, -1, 0.1, 0.2, 0},
        Case{"a read slower than the decision and the wait", 0.01, 0.2, none, 0.02, 700},
        Case{"the target reads at the owner change", 0.01, -1, 2.0, 0.5, 30, 0.02},
        Case{"the target reads at the owner change after a slow decision", 0.3, -1, 2.0, 0.5, 305, 0.005},
        Case{"the target reads after a slow read", 0.01, 0.2, 2.0, 0.5, 230, 0.03},
        Case{"a clipboard manager reads", 0.01, -1, none, 0.02, 510, 0.005, clipboardManagerPID},
        Case{"the target asks only which types there are", 0.01, -1, none, 0.02, 510, 0.005, targetPID, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    events.clear();
    logged.clear();
    auto paster = std::make_unique<TextPaster>(pasteboard, scheduler, steps(), clock);
    if (c.keystrokeDelay) paster->keystrokeDelay = *c.keystrokeDelay;
    paster->debugLogger = [this](const QString& message) { logged.push_back(message); };
    if (c.learned) {
      learnReadsAtOwnerChange(*paster, *c.learned);
      const bool learned = *c.learned <= paster->keystrokeDelay;
      const bool said = std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
        return line.contains(QStringLiteral("it may have pasted what it held before"));
      });
      EXPECT_EQ(said, learned) << "the first dictation into it is not counted as landed silently";
    }
    const double t0 = scheduler.now;
    keyboard.requested = 0;
    decisionDelay = c.decisionDelay;
    pasteboard.holdReads = c.readDelay >= 0;
    pasteboard.count += 1;  // somebody else's copy: read anew
    paster->paste(QStringLiteral("hello"));
    if (c.readDelay >= 0) {
      advanceTo(t0 + c.readDelay);
      EXPECT_EQ(events.back(), QStringLiteral("decide at %1").arg(qRound(t0 * 1000)))
          << "asked while the owner was read";
      EXPECT_EQ(keyboard.requested, 0);
      pasteboard.releaseReads();
    }
    if (c.earlyReadAt) {
      advanceTo(t0 + std::max({c.readDelay, c.decisionDelay, 0.0}) + *c.earlyReadAt);
      EXPECT_EQ(keyboard.requested, 0);
      if (c.typesOnly) {
        EXPECT_EQ(pasteboard.owedTo(c.earlyReader), std::nullopt);
      } else {
        EXPECT_EQ(pasteboard.simulateRead(c.earlyReader), QStringLiteral("hello")) << "the words, at once";
      }
    }
    if (t0 + c.keystrokeAtMs / 1000.0 - 0.001 > scheduler.now) {
      advanceTo(t0 + c.keystrokeAtMs / 1000.0 - 0.001);
      EXPECT_EQ(keyboard.requested, 0);
    }
    advanceTo(t0 + c.keystrokeAtMs / 1000.0);
    EXPECT_EQ(keyboard.requested, 1);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    scheduler.runAll();
    keyboard.requested = 0;
  }
}

// Wine's programs paste from Wine's clipboard, which its server fills from the system's at each
// owner change: a keystroke before the server took the words in pastes the user's older copy.
TEST_F(TextPasterTest, AKeystrokeIntoAProgramWhoseClipboardIsFilledElsewhereWaitsForItsServer) {
  constexpr quint64 serverClient = 500;
  constexpr qint32 serverPID = 501;
  struct Case {
    const char* name;
    bool servedElsewhere;
    std::vector<double> serverReads;  // seconds after the words showed
    qint32 readsFor;                  // the process the reader serves
    int keystrokeAtMs;
  };
  for (const Case& c :
       {Case{"its server reads: the keystroke goes once it took the words in", true, {0.02}, targetPID, 70},
        Case{"its server reads twice for one owner change: the last read counts", true, {0.02, 0.04}, targetPID, 90},
        Case{"its server never reads: the bound", true, {}, targetPID, 500},
        Case{"a server of another program's clipboard ends nothing", true, {0.02}, otherAppPID, 500},
        Case{"a program that pastes from the system's clipboard waits for nobody", false, {}, targetPID, 0}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    events.clear();
    scheduler = test::FakeScheduler();
    TextPaster::Steps s = steps();
    const bool served = c.servedElsewhere;
    s.clipboardServedElsewhere = [served](qint32 processID) { return served && processID == targetPID; };
    auto paster = std::make_unique<TextPaster>(pasteboard, scheduler, s, clock);
    decisionDelay = 0;
    keyboard.requested = 0;
    pasteboard.count += 1;  // somebody else's copy
    paster->paste(QStringLiteral("hello"));
    scheduler.advance(0);
    ASSERT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "the words show at once";
    for (const double at : c.serverReads) {
      advanceTo(at);
      EXPECT_EQ(keyboard.requested, 0);
      PasteboardRequest request;
      request.client = serverClient;
      request.processID = serverPID;
      request.readsForProcessIDs = {c.readsFor};
      request.kind = PasteboardRequest::Kind::targets;
      EXPECT_EQ(pasteboard.requestHandler(request), std::nullopt) << "the types are the words' own";
    }
    if (c.keystrokeAtMs > 0) {
      advanceTo(c.keystrokeAtMs / 1000.0 - 0.001);
      EXPECT_EQ(keyboard.requested, 0);
    }
    advanceTo(c.keystrokeAtMs / 1000.0);
    EXPECT_EQ(keyboard.requested, 1);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    scheduler.runAll();
  }
}

TEST_F(TextPasterTest, OnlyTheOwedTargetTakesTheTextAndEndsThePaste) {
  struct Read {
    double at;
    qint32 reader;
    QString gets;  // "earlier": what the user had copied
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    int endAtMs;
    bool notTaken;    // the paste ends with the text left on the clipboard
    QString finally;  // what the clipboard shows at the end ("earlier" or the text)
  };
  const QString earlier = QStringLiteral("earlier");
  const QString hello = QStringLiteral("hello");
  // The keystroke goes at 10 ms; the target has until 5010 ms to read.
  const std::vector<Case> cases = {
      {"read before the report is due", {{0.05, targetPID, hello}}, 110, false, earlier},
      {"slow target", {{0.6, targetPID, hello}}, 600, false, earlier},
      {"a reader the server cannot name", {{0.3, 0, hello}}, 5010, true, hello},
      {"a busy target reads within the bound", {{3.0, targetPID, hello}}, 3000, false, earlier},
      {"a busy target reads past the bound", {{8.0, targetPID, hello}}, 5010, true, earlier},
      {"the target never reads; the user pastes elsewhere", {{6.0, otherAppPID, hello}}, 5010, true, hello},
      {"a clipboard manager reads every new owner and polls",
       {{0.01, clipboardManagerPID, hello},
        {0.05, clipboardManagerPID, hello},
        {5.5, clipboardManagerPID, hello},
        {7.0, otherAppPID, hello}},
       5010,
       true,
       hello},
      {"a manager reads, then the busy target",
       {{0.02, clipboardManagerPID, hello}, {4.0, clipboardManagerPID, hello}, {4.5, targetPID, hello}},
       4500,
       false,
       earlier},
      // It read the words as they reached the clipboard, with its keystroke: a window that pastes
      // what it read then.
      {"the target reads at the owner change",
       {{0.01, targetPID, hello}, {6.0, targetPID, earlier}},
       110,
       false,
       earlier},
      // A window that reads at every owner change and again at its paste, busy for a while.
      {"the target reads at the owner change and again, busy 0.15 s, at its paste",
       {{0.01, targetPID, hello}, {0.16, targetPID, hello}, {6.0, targetPID, earlier}},
       110,
       false,
       earlier},
      {"the target reads at the owner change and again, busy 0.3 s, at its paste",
       {{0.01, targetPID, hello}, {0.31, targetPID, hello}, {6.0, targetPID, earlier}},
       110,
       false,
       earlier},
      // Its read right at the keystroke does not start the bound: its next one does.
      {"a target that keeps asking after its paste polls the clipboard",
       {{0.05, targetPID, hello},
        {0.45, targetPID, hello},
        {0.85, targetPID, hello},
        {1.25, targetPID, hello},
        {1.65, targetPID, hello},
        {2.1, targetPID, hello},
        {2.5, targetPID, earlier}},
       110,
       false,
       earlier},
      // A browser asks for the types, then the text; with a page paste listener, again for its editor.
      {"a busy browser reads for its page, then for its editor",
       {{3.0, targetPID, hello}, {3.05, targetPID, hello}, {3.4, targetPID, hello}, {3.91, targetPID, earlier}},
       3000,
       false,
       earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    events.clear();
    scheduler = test::FakeScheduler();
    scheduler.onAdvance = [this](double now) { clock.current = start.addMSecs(qRound64(now * 1000)); };
    auto paster = makePaster();
    ASSERT_EQ(Outcome::pasting, paster->paste(hello));
    for (const Read& read : c.reads) {
      advanceTo(read.at);
      const std::optional<QString> got = pasteboard.simulateRead(read.reader);
      EXPECT_EQ(got, read.gets == earlier ? QStringLiteral("copied earlier") : read.gets) << "at " << read.at;
    }
    advanceTo(10.0);
    EXPECT_EQ(ends, 1);
    if (c.finally == earlier) {
      EXPECT_EQ(pasteboard.items, originalContents());
    } else {
      EXPECT_EQ(pasteboard.plainText(), hello);
    }
    if (c.notTaken) {
      const std::vector<QString> ending = {QStringLiteral("fallback (Ctrl+V, not taken) at %1").arg(c.endAtMs),
                                           QStringLiteral("end at %1").arg(c.endAtMs)};
      EXPECT_EQ(std::vector<QString>(events.end() - 2, events.end()), ending);
      EXPECT_TRUE(sessions.empty()) << "nothing is reported as pasted";
      EXPECT_FALSE(logged.empty()) << "the fallback is logged with its reason";
    } else {
      EXPECT_EQ(events.back(), QStringLiteral("end at %1").arg(c.endAtMs));
    }
    sessions.clear();
    ends = 0;
  }
}

// A window that is busy from the first keystroke on, dictated into again and again (a user who
// sees nothing happen dictates again): each text is owed in turn and it gets them all, oldest
// first, one per keystroke, never what the user had copied; that comes back once it has them all.
// Everyone else meanwhile gets the latest words.
// Reads by the focused client count as the target's whichever window the decision looked at.
// A window that reads at every owner change, still in its paste of one dictation when the next one
// into it is ready: the next waits until that paste is through, so every read meanwhile is the last
// one's, and a read once the next words show is theirs. The same while the last keystroke is on
// its way.
TEST_F(TextPasterTest, AReadWhileTheNextDictationWaitsIsTheLastOnesAndAfterItTheNexts) {
  auto paster = makePaster();
  paster->paste(QStringLiteral("one"));
  advanceTo(0.01);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  decisionDelay = 0.3;
  advanceTo(0.2);
  paster->paste(QStringLiteral("two"));
  advanceTo(0.505);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  EXPECT_EQ(keyboard.requested, 1);
  advanceTo(1.0);
  EXPECT_EQ(keyboard.requested, 1) << "quiet 0.5 s after its last read";
  advanceTo(1.35);
  EXPECT_EQ(keyboard.requested, 2);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("two"));
  scheduler.runAll();
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(pasteboard.items, originalContents());

  decisionDelay = 0.01;
  const double t = scheduler.now;
  paster->paste(QStringLiteral("three"));
  keyboard.holdKeystrokes = true;
  advanceTo(t + 0.02);
  ASSERT_EQ(keyboard.pending.size(), 1u);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("three")) << "read at the owner change";
  advanceTo(t + 0.2);
  paster->paste(QStringLiteral("four"));
  advanceTo(t + 0.22);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("three")) << "the next's words wait";
  keyboard.holdKeystrokes = false;
  keyboard.complete(true);
  advanceTo(t + 0.25);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("three")) << "its paste, once its keystroke went";
  advanceTo(t + 0.8);
  EXPECT_EQ(keyboard.requested, 4);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("four"));
  scheduler.runAll();
  EXPECT_EQ(ends, 4);
  EXPECT_EQ(pasteboard.items, originalContents());
}

TEST_F(TextPasterTest, DictationsIntoABusyTargetAllLandInOrder) {
  struct Case {
    const char* name;
    int dictations;
    double wakeAt;  // from then on the target reads once for each keystroke it got
    std::vector<QString> reads;
    int givenUp;  // dictations said as not pasted
    int left;     // dictations said as left on the clipboard
  };
  // A keystroke that went is never given up for a newer one while its program may take it: past
  // their bound the newer ones give way, not typed, and the older lands when the target wakes.
  const std::vector<Case> cases = {
      {"two, target back after 3 s", 2, 3.0, {"text 1", "text 2"}, 0, 0},
      {"three, after 3 s", 3, 3.0, {"text 1", "text 2", "text 3"}, 0, 0},
      {"two, target back after 8 s", 2, 8.0, {"text 1"}, 1, 1},
      {"three, after 8 s", 3, 8.0, {"text 1"}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    events.clear();
    logged.clear();
    sessions.clear();
    ends = 0;
    restartTime();
    keyboard.posted = 0;
    pingAnswer = FrontmostApplication::PingAnswer::silent;
    auto paster = makePaster();
    int givenUp = 0;
    int left = 0;
    paster->onPasteFallback = [&](quint64, Keystroke, TextPaster::FallbackReason reason) {
      if (reason == TextPaster::FallbackReason::notTaken) {
        ++left;
        return;
      }
      EXPECT_EQ(reason, TextPaster::FallbackReason::givenUp);
      ++givenUp;
    };
    for (int i = 1; i <= c.dictations; ++i) {
      // The decision looks at another window than the one the keystroke reaches.
      decision.targetProcessID = 1000 + i;
      paster->paste(QStringLiteral("text %1").arg(i));
      advanceTo(scheduler.now + 0.8);
      EXPECT_EQ(pasteboard.simulateRead(clipboardManagerPID), QStringLiteral("text 1")) << "the next ones wait";
    }
    EXPECT_EQ(keyboard.posted, 1) << "one unfinished paste into a program at a time";
    advanceTo(c.wakeAt);
    std::vector<QString> got;
    int readFor = 0;
    for (int step = 0; step < 200 && got.size() < c.reads.size(); ++step) {
      while (readFor < keyboard.posted && got.size() < c.reads.size()) {
        got.push_back(pasteboard.simulateRead(targetPID).value_or(QString()));
        ++readFor;
        advanceTo(scheduler.now + 0.01);
      }
      advanceTo(scheduler.now + 0.05);
    }
    EXPECT_EQ(got, c.reads);
    scheduler.runAll();
    EXPECT_EQ(givenUp, c.givenUp);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(ends, c.dictations);
    EXPECT_EQ(sessions.size(), size_t(c.dictations - c.givenUp - c.left)) << "a late take makes no record";
    EXPECT_EQ(keyboard.posted, c.dictations - c.givenUp) << "no dictation typed twice or given way and typed";
    EXPECT_EQ(pasteboard.items, originalContents()) << "what the user had, once the target has every text";
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("copied earlier"));
  }
  pingAnswer = FrontmostApplication::PingAnswer::notSupported;
}

// Each dictation's target paste is its own: the user's copy comes back once no unfinished target
// paste's words are what the clipboard shows, and a dictation left unread is served to its own
// target from its owed entry. An X request does not say which of a client's windows asks, so a
// program has one unfinished paste at a time: a dictation into a program still taking an older one
// (any of its windows) waits, said, until that one is done, and where it goes is decided only then.
// The wait is bounded: past it the older one is given up, said once, and every later read of that
// program is the newer one's. A window that answers a ping, is not at work and never read the
// older words dropped that keystroke: no wait. Dictations into other programs never wait.
TEST_F(TextPasterTest, AProgramGetsEachDictationOnceInItsOwnWindow) {
  constexpr qint32 secondPID = 43;
  using Ping = FrontmostApplication::PingAnswer;
  struct Read {
    double at;
    QString gets;
  };
  struct Case {
    const char* name;
    qint32 secondTarget;  // the client the second dictation goes to
    quint32 secondWindow;
    Ping ping;
    double busyUntil;  // the first target is at work until then
    // The first target's client reads at these times, after the second dictation began at 1 s.
    std::vector<Read> reads;
    double secondKeystrokeBy;  // the second keystroke has gone by then, and not before `heldUntil`
    double heldUntil;
    // What is said of the first dictation; given up: not pasted.
    std::vector<TextPaster::FallbackReason> firstSaid;
    double secondAt = 1.0;
    // The second is not typed: said at `heldUntil`, the first keeping its words.
    bool secondGivesWay = false;
  };
  using Why = TextPaster::FallbackReason;
  const std::vector<Case> cases = {
      {"another program: no wait", secondPID, 2, Ping::answered, 0, {{2.0, "one"}}, 1.05, 0, {}},
      {"a second window of the same program, the first stopped until 4 s",
       targetPID,
       2,
       Ping::silent,
       0,
       {{4.0, "one"}, {4.6, "two"}},
       4.55,
       4.45,
       {}},
      {"one busy window dictated into twice",
       targetPID,
       1,
       Ping::silent,
       0,
       {{3.0, "one"}, {3.6, "two"}},
       3.55,
       3.45,
       {}},
      // A browser's own process reads at each keystroke while its page is busy; the page reads when
      // it wakes. Both reads are the first dictation's: the second waits for the page.
      {"a browser that reads at the keystroke and again when its page wakes",
       targetPID,
       2,
       Ping::answered,
       4.5,
       {{1.5, "one"}, {4.5, "one"}, {5.1, "two"}},
       5.05,
       4.95,
       {}},
      // Said throughout the bound a paste has from its read: a read on its way behind the first
      // answer is not lost, nor the paste of a page blocked for a moment.
      {"the first keystroke dropped: the window answers, not at work",
       targetPID,
       2,
       Ping::answered,
       0,
       {{3.1, "two"}},
       3.05,
       2.95,
       {Why::givenUp}},
      // A keystroke that went is never given up for a newer one while the program may take it.
      {"a program that does not take the first within the second's bound: the second gives way",
       targetPID,
       2,
       Ping::silent,
       0,
       {{7.5, "one"}},
       7.05,
       6.95,
       {Why::notTaken},
       1.0,
       true},
      // Its words were left for a paste by hand long ago; still owed, it is waited for, boundedly.
      {"a first left unread, the program silent: the second gives way at its bound",
       targetPID,
       2,
       Ping::silent,
       0,
       {{17.5, "one"}},
       17.05,
       16.95,
       {Why::notTaken},
       11.0,
       true},
      // Its user was told where its words are: no wait, and no second report.
      {"a first left unread, the program idle: given up at once and silently",
       targetPID,
       2,
       Ping::answered,
       0,
       {{11.5, "two"}},
       11.05,
       0,
       {Why::notTaken},
       11.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    events.clear();
    logged.clear();
    sessions.clear();
    keyboard.requested = 0;
    restartTime();
    pingAnswer = c.ping;
    targetBusyUntil = c.busyUntil;
    auto paster = makePaster();
    std::vector<std::pair<quint64, bool>> held;
    paster->onPasteHeld = [&](quint64 id, bool waiting) { held.emplace_back(id, waiting); };
    std::vector<std::pair<quint64, TextPaster::FallbackReason>> fallbacks;
    paster->onPasteFallback = [&](quint64 id, Keystroke, TextPaster::FallbackReason reason) {
      fallbacks.emplace_back(id, reason);
    };
    focusedWindow = 1;
    const quint64 first = paster->nextPasteID();
    paster->paste(QStringLiteral("one"));
    advanceTo(c.secondAt);
    pasteboard.focused = c.secondTarget;
    focusedWindow = c.secondWindow;
    decision.targetProcessID = c.secondTarget;
    paster->paste(QStringLiteral("two"));
    auto expectHeld = [&] {
      EXPECT_EQ(keyboard.requested, 1) << "the second waits, at " << scheduler.now;
      EXPECT_EQ(held, (std::vector<std::pair<quint64, bool>>{{first + 1, true}}));
      EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
        return line.contains(QStringLiteral("this one waits until it has"));
      }));
    };
    for (const Read& read : c.reads) {
      if (read.at > c.heldUntil && scheduler.now < c.heldUntil) {
        advanceTo(c.heldUntil);
        expectHeld();
      }
      advanceTo(read.at);
      if (scheduler.now < c.heldUntil) expectHeld();
      EXPECT_EQ(pasteboard.simulateRead(targetPID), read.gets) << "at " << read.at;
      if (scheduler.now >= c.secondKeystrokeBy) {
        EXPECT_EQ(keyboard.requested, c.secondGivesWay ? 1 : 2);
      }
    }
    advanceTo(std::max(scheduler.now, c.secondKeystrokeBy));
    EXPECT_EQ(keyboard.requested, c.secondGivesWay ? 1 : 2);
    if (c.secondTarget == secondPID) {
      EXPECT_EQ(pasteboard.simulateRead(secondPID), QStringLiteral("two"));
    }
    advanceTo(scheduler.now + 0.6);
    EXPECT_EQ(pasteboard.items, originalContents()) << "the user's copy, once both are through";
    advanceTo(90.0);
    EXPECT_EQ(pasteboard.items, originalContents()) << "and it stays";
    EXPECT_EQ(ends, 2);
    std::vector<Why> firstSaid;
    std::vector<Why> secondSaid;
    for (const auto& [id, why] : fallbacks) (id == first ? firstSaid : secondSaid).push_back(why);
    EXPECT_EQ(firstSaid, c.firstSaid);
    EXPECT_EQ(secondSaid, c.secondGivesWay ? std::vector<Why>{Why::givenUp} : std::vector<Why>{});
    if (firstSaid != c.firstSaid) {
      for (const QString& line : logged) ADD_FAILURE() << line.toStdString();
    }
    const bool givenUp = !c.firstSaid.empty() && c.firstSaid.back() == Why::givenUp;
    if (c.heldUntil > 0 && !givenUp && !c.secondGivesWay) {
      EXPECT_EQ(held, (std::vector<std::pair<quint64, bool>>{{first + 1, true}, {first + 1, false}}));
    }
    EXPECT_EQ(sessions.size(), (c.firstSaid.empty() ? 1u : 0u) + (c.secondGivesWay ? 0u : 1u));
    ends = 0;
    decision.targetProcessID = targetPID;
    focusedWindow = 0;
    targetBusyUntil = 0;
  }
  pingAnswer = FrontmostApplication::PingAnswer::notSupported;
}

// Bounds that hold by themselves, and a hand paste that teaches nothing: a look at the target that
// never answers keeps its words only to the read bound; the app's own chord held past its bound
// leaves no words on the clipboard for whatever is pasted next, the user's copy back; another
// window pasting by hand right after a dictation landed is no window that reads at every change.
TEST_F(TextPasterTest, BoundsHoldByThemselvesAndAHandPasteTeachesNothing) {
  // A look that never answers.
  {
    TextPaster::Steps s = steps();
    s.lookAtWork = [](qint32, double, std::function<void(bool)>) {};
    TextPaster paster(pasteboard, scheduler, s, clock);
    paster.keystrokeDelay = 0;
    paster.paste(QStringLiteral("hello"));
    advanceTo(0.05);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    advanceTo(5.0);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "not known quiet";
    advanceTo(5.1);
    EXPECT_EQ(pasteboard.items, originalContents()) << "back at the read bound, not the owed one";
    scheduler.runAll();
  }
  // The own chord held past its bound.
  {
    SetUp();
    restartTime();
    logged.clear();
    TextPaster::Steps s = steps();
    s.preparePasteKeystroke = [](Keystroke) {
      return std::optional<TextPaster::PasteKeystrokePoster>(
          [](std::function<void(TextPaster::KeystrokeResult)> done) { done(TextPaster::KeystrokeResult::chordHeld); });
    };
    TextPaster paster(pasteboard, scheduler, s, clock);
    paster.keystrokeDelay = 0;
    paster.debugLogger = [this](const QString& line) { logged.push_back(line); };
    std::vector<TextPaster::FallbackReason> reasons;
    paster.onPasteFallback = [&](quint64, Keystroke, TextPaster::FallbackReason reason) { reasons.push_back(reason); };
    paster.paste(QStringLiteral("held"));
    scheduler.runAll();
    EXPECT_EQ(reasons, std::vector<TextPaster::FallbackReason>{TextPaster::FallbackReason::givenUp});
    EXPECT_EQ(pasteboard.items, originalContents()) << "the user's copy, not the words";
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
      return line.contains(QStringLiteral("Wendril's own chord stayed held"));
    }));
  }
  // A hand paste in another window right after a dictation landed.
  {
    SetUp();
    restartTime();
    auto paster = makePaster();
    paster->keystrokeDelay = 0.5;
    std::vector<quint64> mayHavePastedOlder;
    paster->onMayHavePastedOlderCopy = [&](quint64 id, Keystroke) { mayHavePastedOlder.push_back(id); };
    // An earlier dictation into the other window, read after its keystroke.
    pasteboard.focused = otherAppPID;
    decision.targetProcessID = otherAppPID;
    paster->paste(QStringLiteral("earlier"));
    advanceTo(0.05);
    EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("earlier"));
    scheduler.runAll();
    pasteboard.focused = targetPID;
    decision.targetProcessID = targetPID;
    const double t = scheduler.now;
    paster->paste(QStringLiteral("landed"));
    advanceTo(t + 0.05);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("landed"));
    pasteboard.focused = otherAppPID;
    advanceTo(t + 0.2);
    EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("landed")) << "what the clipboard shows";
    scheduler.runAll();
    EXPECT_TRUE(mayHavePastedOlder.empty()) << "no pill";
    keyboard.requested = 0;
    decision.targetProcessID = otherAppPID;
    const double t2 = scheduler.now;
    paster->paste(QStringLiteral("next"));
    advanceTo(t2 + 0.02);
    EXPECT_EQ(keyboard.requested, 1) << "nothing learned: no wait";
    scheduler.runAll();
    decision.targetProcessID = targetPID;
  }
}

// A keystroke that waits for the app's own chord to be let go tells the user once, past a few
// seconds; modifiers held by something else, or a short wait, say nothing.
TEST_F(TextPasterTest, AKeystrokeWaitingForTheOwnChordSaysToLetItGo) {
  struct Case {
    const char* name;
    bool ownChord;
    double postedAt;  // the keystroke goes out then
    int told;
  };
  const std::vector<Case> cases = {
      {"the own chord held 10 s", true, 10.0, 1},
      {"the own chord let go within 2 s", true, 2.0, 0},
      {"another program's modifiers held", false, 10.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    restartTime();
    TextPaster::Steps s = steps();
    std::function<void(TextPaster::KeystrokeResult)> pending;
    s.preparePasteKeystroke = [&](Keystroke) {
      return std::optional<TextPaster::PasteKeystrokePoster>(
          [&](std::function<void(TextPaster::KeystrokeResult)> done) { pending = std::move(done); });
    };
    s.ownChordHeld = [&] { return c.ownChord && scheduler.now < c.postedAt; };
    TextPaster paster(pasteboard, scheduler, s, clock);
    paster.keystrokeDelay = 0;
    int told = 0;
    paster.onChordHeldTooLong = [&](quint64) { ++told; };
    paster.paste(QStringLiteral("words"));
    advanceTo(c.postedAt);
    ASSERT_TRUE(pending);
    std::exchange(pending, {})(TextPaster::KeystrokeResult::posted);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("words"));
    scheduler.runAll();
    EXPECT_EQ(told, c.told);
  }
}

// A program that said throughout the bound that it dropped the older keystroke (answers, not at
// work, never read) loses it; it may still paste it when it wakes, with whatever it is served then,
// into the window that keystroke went to: a password is not typed into it until it has read once,
// never shown on the clipboard either, and that waking read gets the given-up words, not the
// user's copy.
TEST_F(TextPasterTest, APasswordIsNotTypedIntoAProgramThatOwesAGivenUpKeystroke) {
  pingAnswer = FrontmostApplication::PingAnswer::answered;
  auto paster = makePaster();
  std::vector<std::pair<quint64, TextPaster::FallbackReason>> fallbacks;
  paster->onPasteFallback = [&](quint64 id, Keystroke, TextPaster::FallbackReason reason) {
    fallbacks.emplace_back(id, reason);
  };
  std::vector<std::pair<quint64, bool>> decidedSecret;
  paster->onPasteDecided = [&](quint64 id, const Decision& d) { decidedSecret.emplace_back(id, d.secret); };
  const quint64 first = paster->nextPasteID();
  focusedWindow = 1;
  paster->paste(QStringLiteral("notes"));
  advanceTo(1.0);
  focusedWindow = 2;
  decision = Decision{true, Keystroke::controlV, targetPID, true};
  paster->paste(QStringLiteral("hunter2"));
  advanceTo(2.9);
  EXPECT_EQ(keyboard.requested, 1);
  EXPECT_TRUE(fallbacks.empty()) << "not given up before the whole bound";
  int writesOfThePassword = 0;
  for (advanceTo(3.0); scheduler.now < 8.0; advanceTo(scheduler.now + 0.05)) {
    if (pasteboard.plainText() == QStringLiteral("hunter2")) ++writesOfThePassword;
  }
  EXPECT_EQ(keyboard.requested, 1) << "no keystroke for the password";
  EXPECT_EQ(writesOfThePassword, 0);
  EXPECT_EQ(fallbacks, (std::vector<std::pair<quint64, TextPaster::FallbackReason>>{
                           {first, TextPaster::FallbackReason::givenUp},
                           {first + 1, TextPaster::FallbackReason::secretNotTyped}}));
  EXPECT_EQ(decidedSecret, (std::vector<std::pair<quint64, bool>>{{first, false}, {first + 1, true}}))
      << "the password is told as one: Copy History passes it over";
  EXPECT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("notes"))
      << "its waking read: the given-up keystroke's words, not the user's copy";
  EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("copied earlier"));

  // Once it has read, a password goes in as any dictation.
  advanceTo(scheduler.now + 0.1);
  const double t = scheduler.now;
  paster->paste(QStringLiteral("hunter3"));
  advanceTo(t + 0.05);
  EXPECT_EQ(keyboard.requested, 2);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hunter3"));
  scheduler.runAll();
  EXPECT_EQ(pasteboard.items, originalContents());
  decision = Decision{true, Keystroke::controlV, targetPID};
  pingAnswer = FrontmostApplication::PingAnswer::notSupported;
}

// A dictation is bound at its release to the window it was made in: held behind its busy program,
// it goes only once that window has the focus again, within its bound, and is not typed where the
// user moved on. Dictations into other programs never wait behind it. Its field is asked at the
// release, where it was.
TEST_F(TextPasterTest, AHeldDictationIsTypedOnlyIntoTheWindowItWasMadeIn) {
  constexpr qint32 secondPID = 43;
  struct Case {
    const char* name;
    double focusBackAt;  // window 2 has the focus again then; negative: never
    bool typed;
  };
  const std::vector<Case> cases = {
      {"the focus comes back to its window: typed there", 4.0, true},
      {"the focus never comes back: not typed, said at its bound", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    restartTime();
    events.clear();
    sessions.clear();
    keyboard.requested = 0;
    ends = 0;
    pingAnswer = FrontmostApplication::PingAnswer::silent;
    targetBusyUntil = 3.0;
    auto paster = makePaster();
    std::vector<std::pair<quint64, TextPaster::FallbackReason>> fallbacks;
    paster->onPasteFallback = [&](quint64 id, Keystroke, TextPaster::FallbackReason reason) {
      fallbacks.emplace_back(id, reason);
    };
    focusedWindow = 1;
    paster->paste(QStringLiteral("one"));
    advanceTo(1.0);
    focusedWindow = 2;
    const quint64 second = paster->nextPasteID();
    paster->paste(QStringLiteral("two"));
    advanceTo(1.5);
    EXPECT_EQ(keyboard.requested, 1);
    EXPECT_EQ(std::count(events.cbegin(), events.cend(), QStringLiteral("decide at 1000")), 1)
        << "its field asked at its release";
    // The user moves on to another program and dictates there.
    pasteboard.focused = secondPID;
    focusedWindow = 3;
    decision.targetProcessID = secondPID;
    paster->paste(QStringLiteral("three"));
    advanceTo(1.6);
    EXPECT_EQ(keyboard.requested, 2) << "another program does not wait behind a held dictation";
    EXPECT_EQ(pasteboard.simulateRead(secondPID), QStringLiteral("three"));
    advanceTo(3.0);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
    advanceTo(3.9);
    EXPECT_EQ(keyboard.requested, 2) << "not typed where the focus is";
    if (c.focusBackAt > 0) {
      advanceTo(c.focusBackAt);
      pasteboard.focused = targetPID;
      focusedWindow = 2;
      decision.targetProcessID = targetPID;
    }
    advanceTo(c.focusBackAt > 0 ? c.focusBackAt + 0.3 : 7.1);
    EXPECT_EQ(keyboard.requested, c.typed ? 3 : 2);
    if (c.typed) {
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("two"));
      EXPECT_TRUE(fallbacks.empty());
    } else {
      EXPECT_EQ(fallbacks, (std::vector<std::pair<quint64, TextPaster::FallbackReason>>{
                               {second, TextPaster::FallbackReason::givenUp}}));
      EXPECT_NE(pasteboard.simulateRead(secondPID), QStringLiteral("two"));
    }
    scheduler.runAll();
    EXPECT_EQ(pasteboard.items, originalContents());
    EXPECT_EQ(sessions.size(), c.typed ? 3u : 2u);
    EXPECT_EQ(ends, 3);
    decision.targetProcessID = targetPID;
    pasteboard.focused = targetPID;
    focusedWindow = 0;
    targetBusyUntil = 0;
  }
  pingAnswer = FrontmostApplication::PingAnswer::notSupported;
}

// The user moves on while the words are made ready (the field is still being asked): the
// keystroke waits for the window the dictation was made in, and goes only once it has the focus
// again; otherwise it is not typed, said at its bound, and the user's copy is back.
TEST_F(TextPasterTest, AKeystrokeMadeReadyGoesOnlyOnceItsWindowHasTheFocusAgain) {
  constexpr qint32 secondPID = 43;
  struct Case {
    const char* name;
    double focusBackAt;  // its window has the focus again then; negative: never
    bool typed;
  };
  const std::vector<Case> cases = {
      {"the focus comes back: typed there", 2.0, true},
      {"the focus never comes back: not typed, said at its bound", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    restartTime();
    events.clear();
    sessions.clear();
    keyboard.requested = 0;
    ends = 0;
    decisionDelay = 0.3;
    auto paster = makePaster();
    std::vector<TextPaster::FallbackReason> fallbacks;
    paster->onPasteFallback = [&](quint64, Keystroke, TextPaster::FallbackReason reason) {
      fallbacks.push_back(reason);
    };
    focusedWindow = 1;
    paster->paste(QStringLiteral("one"));
    advanceTo(0.1);
    // Before its field has answered, the user is in another program.
    pasteboard.focused = secondPID;
    focusedWindow = 3;
    advanceTo(1.9);
    EXPECT_EQ(keyboard.requested, 0) << "typed where the focus is now";
    if (c.focusBackAt > 0) {
      pasteboard.focused = targetPID;
      focusedWindow = 1;
      advanceTo(c.focusBackAt + 0.5);
      EXPECT_EQ(keyboard.requested, 1);
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
    } else {
      advanceTo(7.0);
      EXPECT_EQ(keyboard.requested, 0);
      EXPECT_EQ(fallbacks, std::vector<TextPaster::FallbackReason>{TextPaster::FallbackReason::givenUp});
    }
    scheduler.runAll();
    EXPECT_EQ(pasteboard.items, originalContents());
    EXPECT_EQ(ends, 1);
    pasteboard.focused = targetPID;
    focusedWindow = 0;
    decisionDelay = 0.01;
  }
}

// One program with two windows, stopped for a while (no ping answered, nothing read), dictated
// into from both: once it wakes it handles its keystrokes in order, each pasting into the window
// it went to. Each window gets only its own words, once, in order; a newer dictation that cannot
// go within its bound is not typed, said; a password is never typed into the other window, and
// never told as words Copy History may keep.
TEST_F(TextPasterTest, EachDictationLandsOnlyInItsOwnWindowOnceInOrder) {
  struct Dictation {
    double at;
    quint32 window;
    const char* text;
    bool secret = false;
  };
  struct Case {
    const char* name;
    std::vector<Dictation> dictations;
    double wakeAt;
    std::map<quint32, std::vector<QString>> landed;  // by window
    std::vector<QString> notTyped;
  };
  const std::vector<Case> cases = {
      {"A, then B a password, then A again; A stopped 3 s",
       {{0, 1, "one"}, {1.0, 2, "hunter2", true}, {1.6, 1, "three"}},
       3.0,
       {{1, {"one", "three"}}},
       {"hunter2"}},
      {"A, then B; the program silent 5.2 s", {{0, 1, "one"}, {1.0, 2, "two"}}, 5.2, {{1, {"one"}}, {2, {"two"}}}, {}},
      {"A, then B; the program silent 8 s", {{0, 1, "one"}, {1.0, 2, "two"}}, 8.0, {{1, {"one"}}}, {"two"}},
      {"the same window twice; silent 6 s", {{0, 1, "one"}, {1.0, 1, "two"}}, 6.0, {{1, {"one", "two"}}}, {}},
      {"the same window twice; silent 8 s", {{0, 1, "one"}, {1.0, 1, "two"}}, 8.0, {{1, {"one"}}}, {"two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    restartTime();
    events.clear();
    pingAnswer = FrontmostApplication::PingAnswer::silent;
    std::vector<quint32> keystrokeWindows;
    keyboard.onPost = [&] { keystrokeWindows.push_back(focusedWindow); };
    auto paster = makePaster();
    std::map<quint64, QString> texts;
    std::vector<QString> notTyped;
    paster->onPasteFallback = [&](quint64 id, Keystroke, TextPaster::FallbackReason reason) {
      if (reason == TextPaster::FallbackReason::givenUp || reason == TextPaster::FallbackReason::secretNotTyped) {
        notTyped.push_back(texts[id]);
      }
      if (texts[id] == QStringLiteral("hunter2")) {
        EXPECT_EQ(reason, TextPaster::FallbackReason::secretNotTyped) << "no pointer to Copy History";
      }
    };
    paster->onPasteDecided = [&](quint64 id, const Decision& d) {
      if (texts[id] == QStringLiteral("hunter2")) {
        EXPECT_TRUE(d.secret) << "never kept in Copy History";
      }
    };
    std::map<quint32, std::vector<QString>> landed;
    std::size_t handled = 0;
    auto handleKeystrokes = [&] {
      while (handled < keystrokeWindows.size()) {
        const quint32 window = keystrokeWindows[handled++];
        const QString got = pasteboard.simulateRead(targetPID).value_or(QString());
        landed[window].push_back(got);
        advanceTo(scheduler.now + 0.01);
      }
    };
    std::size_t next = 0;
    for (double t = 0; t < 20.0; t = scheduler.now + 0.05) {
      advanceTo(t);
      if (next < c.dictations.size() && scheduler.now + 1e-9 >= c.dictations[next].at) {
        const Dictation& d = c.dictations[next++];
        focusedWindow = d.window;
        decision = Decision{true, Keystroke::controlV, targetPID, d.secret};
        texts[paster->nextPasteID()] = QString::fromUtf8(d.text);
        paster->paste(QString::fromUtf8(d.text));
      }
      if (scheduler.now + 1e-9 >= c.wakeAt) {
        pingAnswer = FrontmostApplication::PingAnswer::answered;
        handleKeystrokes();
      }
    }
    scheduler.runAll();
    std::map<quint32, std::vector<QString>> expected;
    for (const auto& [window, words] : c.landed) expected[window] = words;
    EXPECT_EQ(landed, expected);
    EXPECT_EQ(notTyped, c.notTyped);
    EXPECT_EQ(pasteboard.items, originalContents()) << "the user's copy back";
    decision = Decision{true, Keystroke::controlV, targetPID};
    focusedWindow = 0;
  }
  pingAnswer = FrontmostApplication::PingAnswer::notSupported;
}

// A dictation left unread past its read timeout, then the same words dictated and landed elsewhere:
// the words on the clipboard are the landed paste's, so the user's copy comes back, and the unread
// one is still served to its own target.
TEST_F(TextPasterTest, AnUnreadDictationHoldsNoSelectionForTheSameWordsLandedElsewhere) {
  constexpr qint32 secondPID = 43;
  auto paster = pasteLeftUnread(QStringLiteral("same words"));
  pasteboard.focused = secondPID;
  decision.targetProcessID = secondPID;
  paster->paste(QStringLiteral("same words"));
  advanceTo(6.05);
  EXPECT_EQ(pasteboard.simulateRead(secondPID), QStringLiteral("same words"));
  advanceTo(7.0);
  EXPECT_EQ(pasteboard.items, originalContents()) << "the user's copy, once the landed paste is through";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("same words")) << "served from its owed entry";
  EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("copied earlier"));
  decision.targetProcessID = targetPID;
}

// A target's late read always counts: a window stopped past the read timeout and woken gets its
// words, the user's copy comes back once it is through, and stays, past every bound and after the
// next dictation.
TEST_F(TextPasterTest, ALateReadAfterTheFallbackCountsAndTheCopyComesBackForGood) {
  auto paster = pasteLeftUnread(QStringLiteral("late"));
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("late"));
  advanceTo(7.01);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("late"));
  EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
    return line.contains(QStringLiteral("asked for the dictated text 7 s after its paste keystroke"));
  }));
  advanceTo(7.6);
  EXPECT_EQ(pasteboard.items, originalContents()) << "back once it is through";
  EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(),
                          [](const QString& line) { return line.contains(QStringLiteral("took the text late")); }));
  advanceTo(62.0);
  EXPECT_EQ(pasteboard.items, originalContents()) << "still there after the bounds";
  EXPECT_FALSE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
    return line.contains(QStringLiteral("no longer kept")) || line.contains(QStringLiteral("was not asked for"));
  }));
  paster->paste(QStringLiteral("next"));
  advanceTo(62.05);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("next"));
  advanceTo(63.0);
  EXPECT_EQ(pasteboard.items, originalContents()) << "and after the next dictation";
}

// The user presses the chord again for the next sentence as the keystroke is due: the keystroke goes
// at its release (its answer comes late), the words land, and the copy comes back. Modifiers held
// by something else leave the words as a paste with no keystroke does, and the log says why.
TEST_F(TextPasterTest, AKeystrokeThatWaitedForTheChordLandsAndModifiersHeldElsewhereSaySo) {
  keyboard.holdKeystrokes = true;
  auto paster = makePaster();
  paster->paste(QStringLiteral("first sentence"));
  advanceTo(0.05);
  ASSERT_EQ(keyboard.pending.size(), 1u);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("first sentence"));
  advanceTo(2.5);
  paster->paste(QStringLiteral("second sentence"));
  advanceTo(3.0);
  keyboard.holdKeystrokes = false;
  keyboard.complete(true);
  advanceTo(3.02);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("first sentence"));
  // The same window: the second waits until the first is through (0.5 s quiet after its read).
  advanceTo(3.5);
  EXPECT_EQ(keyboard.requested, 1);
  advanceTo(3.6);
  EXPECT_EQ(keyboard.requested, 2);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("second sentence"));
  advanceTo(4.2);
  EXPECT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(sessions.size(), 2u);
  scheduler.runAll();

  // Modifiers held by another program.
  logged.clear();
  events.clear();
  TextPaster::Steps s = steps();
  s.preparePasteKeystroke = [](Keystroke) {
    return std::optional<TextPaster::PasteKeystrokePoster>([](std::function<void(TextPaster::KeystrokeResult)> done) {
      done(TextPaster::KeystrokeResult::modifiersHeld);
    });
  };
  TextPaster held(pasteboard, scheduler, s, clock);
  held.keystrokeDelay = 0;
  held.debugLogger = [this](const QString& line) { logged.push_back(line); };
  std::vector<TextPaster::FallbackReason> reasons;
  held.onPasteFallback = [&](quint64, Keystroke, TextPaster::FallbackReason reason) { reasons.push_back(reason); };
  held.paste(QStringLiteral("held"));
  scheduler.runAll();
  EXPECT_EQ(reasons, std::vector<TextPaster::FallbackReason>{TextPaster::FallbackReason::noPasteTarget});
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("held")) << "as for no keystroke";
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].contains(QStringLiteral("modifier keys held by something other than")))
      << logged[0].toStdString();
  EXPECT_FALSE(logged[0].contains(QStringLiteral("nothing where the focus is takes a paste")));
}

// A window is known to read at every owner change only from reads it made on its own: a paste by
// hand of the copy given back teaches no wait (its next keystroke waits for a read once, which does
// not come, and it is forgotten), and a window whose wait ran out without its read is waited for no
// more. The dictation that went before such a window had read is said to the app.
TEST_F(TextPasterTest, OnlyReadsOnItsOwnTeachTheWaitAndAWaitThatRanOutIsForgotten) {
  auto paster = makePaster();
  paster->keystrokeDelay = 0.5;
  std::vector<quint64> mayHavePastedOlder;
  paster->onMayHavePastedOlderCopy = [&](quint64 id, Keystroke) { mayHavePastedOlder.push_back(id); };
  // One hand paste right after the copy came back.
  paster->paste(QStringLiteral("one"));
  advanceTo(0.05);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  advanceTo(0.6);
  ASSERT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("copied earlier"));
  keyboard.requested = 0;
  paster->paste(QStringLiteral("two"));
  advanceTo(1.1);
  EXPECT_EQ(keyboard.requested, 0) << "it waits for a read once";
  advanceTo(1.12);
  EXPECT_EQ(keyboard.requested, 1) << "which did not come";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("two"));
  scheduler.runAll();
  keyboard.requested = 0;
  const double t0 = scheduler.now;
  paster->paste(QStringLiteral("two again"));
  advanceTo(t0 + 0.02);
  EXPECT_EQ(keyboard.requested, 1) << "no wait learned";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("two again"));
  scheduler.runAll();
  EXPECT_TRUE(mayHavePastedOlder.empty());
  EXPECT_FALSE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
    return line.contains(QStringLiteral("From now on its keystroke waits"));
  }));

  // A read of another dictation's words on its own teaches; the dictation into it before is said.
  const quint64 before = paster->nextPasteID();
  learnReadsAtOwnerChange(*paster, 0.05);
  EXPECT_EQ(mayHavePastedOlder, std::vector<quint64>{before});
  const double t = scheduler.now;
  keyboard.requested = 0;
  paster->paste(QStringLiteral("three"));
  advanceTo(t + 0.2);
  EXPECT_EQ(keyboard.requested, 0) << "waits for its read";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("three"));
  advanceTo(t + 0.21);
  EXPECT_EQ(keyboard.requested, 1) << "once it was answered";
  scheduler.runAll();

  // Its wait runs out without a read: forgotten.
  const double t2 = scheduler.now;
  keyboard.requested = 0;
  paster->paste(QStringLiteral("four"));
  advanceTo(t2 + 0.49);
  EXPECT_EQ(keyboard.requested, 0);
  advanceTo(t2 + 0.51);
  EXPECT_EQ(keyboard.requested, 1) << "at the bound";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("four"));
  scheduler.runAll();
  const double t3 = scheduler.now;
  keyboard.requested = 0;
  paster->paste(QStringLiteral("five"));
  advanceTo(t3 + 0.02);
  EXPECT_EQ(keyboard.requested, 1) << "no wait any more";
  scheduler.runAll();
}

// What a read right as the user's copy comes back teaches: nothing, from a window whose paste a bound
// ended (its program was busy, and that read is its own paste); from any other, a suspicion, which
// becomes the "may have pasted the previous copy" pill once the window reads the next words before
// its keystroke, as a window that reads at every owner change does.
TEST_F(TextPasterTest, AReadAtTheRestoreTeachesOnlyWhatItCanAndASuspicionConfirmedIsSaid) {
  // Keeps asking while not at work: its paste bound ends it, then it reads what came back.
  {
    auto paster = makePaster();
    paster->keystrokeDelay = 0.5;
    std::vector<quint64> mayHavePastedOlder;
    paster->onMayHavePastedOlderCopy = [&](quint64 id, Keystroke) { mayHavePastedOlder.push_back(id); };
    targetBusyUntil = 1e9;
    paster->paste(QStringLiteral("one"));
    for (double t = 0.3; t < 2.25; t += 0.3) {
      advanceTo(t);
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
    }
    targetBusyUntil = 0;
    advanceTo(2.35);
    ASSERT_EQ(pasteboard.items, originalContents()) << "ended by its paste bound";
    advanceTo(2.4);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("copied earlier"));
    scheduler.runAll();
    keyboard.requested = 0;
    const double t = scheduler.now;
    paster->paste(QStringLiteral("two"));
    advanceTo(t + 0.02);
    EXPECT_EQ(keyboard.requested, 1) << "nothing learned: no wait";
    scheduler.runAll();
    EXPECT_TRUE(mayHavePastedOlder.empty());
  }
  // A viewer started fresh reads 80 ms after every owner change: its first paste went ahead of its read.
  {
    SetUp();
    restartTime();
    auto paster = makePaster();
    paster->keystrokeDelay = 0.5;
    std::vector<quint64> mayHavePastedOlder;
    paster->onMayHavePastedOlderCopy = [&](quint64 id, Keystroke) { mayHavePastedOlder.push_back(id); };
    const quint64 first = paster->nextPasteID();
    paster->paste(QStringLiteral("one"));
    advanceTo(0.09);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
    advanceTo(0.6);
    ASSERT_EQ(pasteboard.items, originalContents());
    advanceTo(0.68);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("copied earlier"));
    EXPECT_TRUE(mayHavePastedOlder.empty()) << "maybe a paste by hand";
    keyboard.requested = 0;
    paster->paste(QStringLiteral("two"));
    advanceTo(1.1);
    EXPECT_EQ(keyboard.requested, 0) << "its keystroke waits for its read";
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("two"));
    EXPECT_EQ(mayHavePastedOlder, std::vector<quint64>{first});
    advanceTo(1.11);
    EXPECT_EQ(keyboard.requested, 1) << "once it was answered";
    scheduler.runAll();
    EXPECT_EQ(mayHavePastedOlder, std::vector<quint64>{first}) << "once";
  }
}

// Whether the target is at work is looked at off the main thread, once per look and never for a
// request, never twice at once; a look asks only about what the target started since its
// keystroke: a stopped job, or a busy sibling started before, keeps no words.
TEST_F(TextPasterTest, ATargetIsLookedAtOncePerLookAndOnlyWhatItStartedSinceCounts) {
  struct Child {
    double startedAt;  // on the scheduler's clock
    double runsUntil;  // it is at work until then (a stopped one never)
  };
  struct Case {
    const char* name;
    std::vector<Child> children;
    double backAt;
  };
  const std::vector<Case> cases = {
      {"a stopped child of the target", {{-30, -30}}, 0.6},
      {"a busy sibling started before the keystroke", {{-5, 1e9}}, 0.6},
      {"a helper it started for the paste, at work until 1.2 s", {{0.05, 1.2}}, 1.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    TextPaster::Steps s = steps();
    int lookCount = 0;
    std::vector<double> sinceKeystroke;
    s.lookAtWork = [&](qint32, double startedWithin, std::function<void(bool)> done) {
      ++lookCount;
      sinceKeystroke.push_back(startedWithin);
      const double now = scheduler.now;
      const bool atWork = std::any_of(c.children.cbegin(), c.children.cend(), [&](const Child& child) {
        return now - child.startedAt <= startedWithin && now < child.runsUntil;
      });
      done(atWork);
    };
    TextPaster paster(pasteboard, scheduler, s, clock);
    paster.keystrokeDelay = 0;
    paster.paste(QStringLiteral("hello"));
    advanceTo(0.05);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    EXPECT_EQ(lookCount, 0) << "never for a request";
    advanceTo(c.backAt - 0.06);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
    advanceTo(c.backAt);
    EXPECT_EQ(pasteboard.items, originalContents());
    ASSERT_FALSE(sinceKeystroke.empty());
    EXPECT_NEAR(sinceKeystroke.front(), 0.14, 0.001) << "the time since the keystroke";
    EXPECT_LE(lookCount, qRound((c.backAt - 0.05) / 0.1) + 1) << "once per look";
    scheduler.runAll();
  }

  // A look that is slow to answer: no second one meanwhile, and the paste waits for its answer.
  SetUp();
  TextPaster::Steps s = steps();
  std::vector<std::function<void(bool)>> out;
  s.lookAtWork = [&](qint32, double, std::function<void(bool)> done) { out.push_back(std::move(done)); };
  TextPaster paster(pasteboard, scheduler, s, clock);
  paster.keystrokeDelay = 0;
  paster.paste(QStringLiteral("hello"));
  // Past the keystroke's own read: its read starts the bound.
  advanceTo(0.3);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  advanceTo(3.0);
  EXPECT_EQ(out.size(), 1u) << "never a second look while one is out";
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  std::exchange(out, {}).front()(false);
  advanceTo(3.6);
  EXPECT_EQ(pasteboard.items, originalContents());
  for (auto& done : std::exchange(out, {})) done(false);
  scheduler.runAll();
}

// The quiet after a target's last read is what the user waits for their copy: the time looks take
// to answer does not add up over them, and a look that finds the target at work while the paste's
// record is read from it (it is answering us) is made again once that is answered; at work on its
// own still starts the quiet anew.
TEST_F(TextPasterTest, TheQuietIsCountedFromTheLastReadAndNotLengthenedByOurOwnQuestions) {
  struct Case {
    const char* name;
    double lookTakes;
    double busyUntil;  // the target is at work until then
    double recordTakes;
    double stillWordsAt;
    double backAt;
  };
  const std::vector<Case> cases = {
      {"looks that take 30 ms to answer", 0.03, 0, 0, 0.57, 0.6},
      {"at work while the paste's record is read", 0, 0.19, 0.08, 0.54, 0.6},
      {"at work on its own", 0, 0.19, 0, 0.64, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    lookAnswerDelay = c.lookTakes;
    targetBusyUntil = c.busyUntil;
    sessionReadDelay = c.recordTakes;
    auto paster = makePaster();
    paster->paste(QStringLiteral("hello"));
    advanceTo(0.05);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    advanceTo(c.stillWordsAt);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
    advanceTo(c.backAt);
    EXPECT_EQ(pasteboard.items, originalContents());
    scheduler.runAll();
  }
}

// What stays on the clipboard after a fallback, and for how long what the user had is kept: never
// past the read bound when a password manager marked it, never past the hold bound otherwise, and
// a late target gets only what the clipboard holds once its text's bound has passed. A copy made
// while the target is busy stays, and the pill does not invite a paste of the text.
TEST_F(TextPasterTest, WhatIsLeftOnTheClipboardAndWhatIsKeptHaveBounds) {
  const QString hint = QStringLiteral("x-kde-passwordManagerHint");
  const QList<FakePasteboard::Item> secret = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("hunter2")}, {hint, QByteArray("secret")}}};
  const QList<FakePasteboard::Item> copiedMeanwhile = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied meanwhile")}}};
  struct Case {
    const char* name;
    bool secretCopy;
    bool copyDuringStall;
    double targetReadsAt;  // negative: never
    QString targetGets;
    QString fallback;
    QString finally;  // plain text on the clipboard at the end
  };
  const std::vector<Case> cases = {
      {"late target within the bounds", false, false, 30.0, "hello", "fallback (Ctrl+V, not taken) at 5010",
       "copied earlier"},
      {"the owed text's bound passed", false, false, 61.0, "hello", "fallback (Ctrl+V, not taken) at 5010", "hello"},
      {"a secret copy is not held", true, false, 30.0, "hello", "fallback (Ctrl+V, not taken) at 5010", "hello"},
      {"a copy made during the stall", false, true, 7.0, "copied meanwhile",
       "fallback (Ctrl+V, not taken, copied over) at 5010", "copied meanwhile"},
      {"nobody reads: the earlier copy is not kept past its bound", false, false, -1, "",
       "fallback (Ctrl+V, not taken) at 5010", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.secretCopy) pasteboard.items = secret;
    events.clear();
    logged.clear();
    scheduler = test::FakeScheduler();
    auto paster = makePaster();
    paster->holdBound = 40;
    ASSERT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
    advanceTo(2.0);
    if (c.copyDuringStall) {
      pasteboard.items = copiedMeanwhile;
      ++pasteboard.count;
    }
    advanceTo(6.0);
    EXPECT_EQ(events.at(events.size() - 2), c.fallback);
    if (c.targetReadsAt >= 0) {
      advanceTo(c.targetReadsAt);
      EXPECT_EQ(pasteboard.simulateRead(targetPID), c.targetGets);
    }
    advanceTo(120.0);
    EXPECT_EQ(pasteboard.plainText(), c.finally);
    if (c.secretCopy) {
      EXPECT_FALSE(pasteboard.types(0).contains(hint)) << "never back past the read bound";
    }
  }
}

// A copy that came back after a late take is the user's again: the hold bound armed at the
// fallback passes without a word, and a plain dictation after it brings every format back.
TEST_F(TextPasterTest, ACopyThatCameBackIsKeptPastTheHoldBound) {
  for (const Keystroke keystroke : {Keystroke::controlV, Keystroke::shiftInsert}) {
    SCOPED_TRACE(keyName(keystroke).toStdString());
    SetUp();
    const QList<FakePasteboard::Item> selected = {
        FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
    primary.items = selected;
    logged.clear();
    scheduler = test::FakeScheduler();
    decision = Decision{true, keystroke, targetPID};
    FakePasteboard& read = keystroke == Keystroke::shiftInsert ? primary : pasteboard;
    auto paster = makePaster();
    paster->holdBound = 20;
    paster->paste(QStringLiteral("late"));
    advanceTo(7.0);
    EXPECT_EQ(read.simulateRead(targetPID), QStringLiteral("late"));
    advanceTo(7.6);
    EXPECT_EQ(pasteboard.items, originalContents()) << "back after the late take";
    advanceTo(40.0);
    paster->paste(QStringLiteral("plain"));
    advanceTo(40.05);
    EXPECT_EQ(read.simulateRead(targetPID), QStringLiteral("plain"));
    scheduler.runAll();
    EXPECT_EQ(pasteboard.items, originalContents()) << "the user's copy, not the dictation";
    if (keystroke == Keystroke::shiftInsert) {
      EXPECT_EQ(primary.items, selected);
    }
    EXPECT_FALSE(std::any_of(logged.cbegin(), logged.cend(), [](const QString& line) {
      return line.contains(QStringLiteral("no longer kept"));
    })) << "no stale timer speaks";
  }
}

// A middle-click (or a paste elsewhere) of the primary selection while a dictation waits on the
// clipboard reads what the user selected: the dictation stays where the pill says.
TEST_F(TextPasterTest, AMiddleClickDuringAFallbackLeavesTheDictationOnTheClipboard) {
  primary.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
  for (const Keystroke keystroke : {Keystroke::controlV, Keystroke::shiftInsert}) {
    SCOPED_TRACE(keyName(keystroke).toStdString());
    decision = Decision{true, keystroke, targetPID};
    auto paster = makePaster();
    paster->paste(QStringLiteral("waiting"));
    advanceTo(scheduler.now + 6.0);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("waiting"));
    primary.simulateRead(otherAppPID);
    advanceTo(scheduler.now + 1.0);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("waiting"));
  }
  EXPECT_EQ(primary.simulateRead(otherAppPID), QStringLiteral("waiting")) << "Shift+Insert's fallback put it there";
}

// At quit nothing is owed any more, and what the clipboard shows stays as plain contents for a
// clipboard manager to take over: the words where their target has not taken them yet (a window
// that wakes after the quit pastes them, never the older copy), what the user had where the words
// landed, and nothing at all where that was a password. The log says which.
TEST_F(TextPasterTest, AtQuitTheClipboardIsPlainContents) {
  const QString hint = QStringLiteral("x-kde-passwordManagerHint");
  const QList<FakePasteboard::Item> secret = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("hunter2")}, {hint, QByteArray("secret")}}};
  struct Case {
    const char* name;
    bool secretCopy;
    double quitAt;
    std::optional<double> targetReadsAt;
    std::optional<QString> finally;  // plain text at exit; none: nothing
    QString logged;
  };
  const std::vector<Case> cases = {
      {"as the keystroke goes out", false, 0.01, std::nullopt, "hello",
       "At exit the clipboard holds a dictated text its target has not taken yet"},
      {"the target never read", false, 1.0, std::nullopt, "hello",
       "At exit the clipboard holds a dictated text its target has not taken yet"},
      {"the target read before the settle", false, 0.05, 0.03, "copied earlier",
       "At exit the clipboard holds what was copied before"},
      {"the words landed", false, 1.0, 0.03, "copied earlier", "At exit the clipboard holds what was copied before"},
      {"the words landed over a password", true, 1.0, 0.03, std::nullopt,
       "At exit what was copied before was marked secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.secretCopy) pasteboard.items = secret;
    logged.clear();
    scheduler = test::FakeScheduler();
    auto paster = makePaster();
    paster->paste(QStringLiteral("hello"));
    if (c.targetReadsAt) {
      advanceTo(*c.targetReadsAt);
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    }
    advanceTo(c.quitAt);
    paster->handOverAtQuit();
    EXPECT_EQ(pasteboard.plainText(), c.finally);
    if (c.finally == QStringLiteral("copied earlier")) {
      EXPECT_EQ(pasteboard.items, originalContents());
    }
    EXPECT_EQ(pasteboard.simulateRead(targetPID), c.finally) << "nothing is owed any more";
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [&](const QString& line) {
      return line.startsWith(c.logged);
    })) << (logged.empty() ? std::string() : logged.back().toStdString());
    scheduler.runAll();
    EXPECT_EQ(pasteboard.plainText(), c.finally) << "no timer changes it after";
  }
}

// A quit that waits for a stalled target's read bound says once what becomes of the user's copy:
// nothing will be left to put it back, so the fallback does not promise it.
TEST_F(TextPasterTest, AQuitDuringAStallSaysOnceWhatBecomesOfTheCopy) {
  auto paster = makePaster();
  paster->paste(QStringLiteral("hello"));
  paster->quitting = true;
  advanceTo(paster->readTimeout + 0.1);
  const auto said = [&](const QString& part) {
    return std::any_of(logged.cbegin(), logged.cend(), [&](const QString& line) { return line.contains(part); });
  };
  EXPECT_TRUE(
      said(QStringLiteral("it stays on the clipboard, and what was copied before is not kept: Wendril is "
                          "quitting.")))
      << (logged.empty() ? std::string() : logged.back().toStdString());
  EXPECT_FALSE(said(QStringLiteral("comes back")));
  paster->handOverAtQuit();
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  EXPECT_TRUE(said(QStringLiteral("At exit the clipboard holds a dictated text its target has not taken yet")));
  EXPECT_FALSE(paster->owesOrHolds());
}

// An owner slow to hand over what it holds delays only the paste: the keystroke goes once the
// read has answered and what the owner held is offered again. A write that fails then is reported
// as a failed paste.
TEST_F(TextPasterTest, ASlowClipboardOwnerDelaysOnlyThePaste) {
  pasteboard.holdReads = true;
  primary.holdReads = true;
  primary.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
  decision.keystroke = Keystroke::shiftInsert;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  EXPECT_EQ(pasteboard.writes, 0) << "nothing written before the owner answered";
  advanceTo(0.5);
  EXPECT_TRUE(keyboard.keystrokes.empty());

  pasteboard.releaseReads();
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  advanceTo(0.6);
  EXPECT_TRUE(keyboard.keystrokes.empty()) << "the primary selection is still being read";
  primary.releaseReads();
  EXPECT_EQ(primary.plainText(), QStringLiteral("hello"));
  ASSERT_EQ(keyboard.keystrokes.size(), 1u);
  advanceTo(0.7);
  EXPECT_EQ(primary.simulateRead(targetPID), QStringLiteral("hello"));
  advanceTo(2.0);
  EXPECT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(primary.plainText(), QStringLiteral("selected"));
  EXPECT_EQ(ends, 1);

  // Somebody copies; the next paste reads their copy and cannot write it back.
  ++pasteboard.count;
  pasteboard.failWrites = true;
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("lost")));
  pasteboard.releaseReads();
  advanceTo(2.01);
  EXPECT_EQ(events.back(), QStringLiteral("end at 2010"));
  EXPECT_EQ(events.at(events.size() - 2), QStringLiteral("failed at 2010"));
  EXPECT_EQ(pasteboard.items, originalContents());
}

TEST_F(TextPasterTest, SnapshotKeepsReadableDataOnly) {
  PasteboardReadRequest everything;
  everything.allTypes = true;
  auto snapshot = [&](qint64 limit = qint64(64) * 1024 * 1024) {
    return TextPaster::snapshotPasteboard(Pasteboard::contentsFrom(pasteboard, everything), limit);
  };
  pasteboard.items = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("kept")},
                           {QStringLiteral("image/tiff"), std::nullopt}},
      FakePasteboard::Item{{QStringLiteral("application/x-broken"), std::nullopt}},
  };
  const auto saved = snapshot();
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (TextPaster::SavedPasteboard{{{QStringLiteral("text/plain"), QByteArray("kept")}}}));

  // A total size cap: what fits is kept, in order.
  pasteboard.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("kept")},
                                           {QStringLiteral("image/png"), QByteArray(100, 'x')},
                                           {QStringLiteral("text/html"), QByteArray("<b>")}}};
  EXPECT_EQ(snapshot(10), (TextPaster::SavedPasteboard{{{QStringLiteral("text/plain"), QByteArray("kept")},
                                                        {QStringLiteral("text/html"), QByteArray("<b>")}}}));

  pasteboard.items = {FakePasteboard::Item{{QStringLiteral("application/x-broken"), std::nullopt}}};
  EXPECT_EQ(snapshot(), std::nullopt);
}

// A password manager marks what it copies so that clipboard histories leave it out; put back
// without the mark, the password would be recorded as any copy.
TEST_F(TextPasterTest, SnapshotKeepsThePasswordManagersMarkReadOrNot) {
  const QString hint = QStringLiteral("x-kde-passwordManagerHint");
  const QString plain = QStringLiteral("text/plain");
  auto contents = [&](std::optional<PasteboardReadStatus> hintStatus, PasteboardReadStatus textStatus) {
    PasteboardContents c;
    c.types = {plain};
    c.data[plain] = {textStatus, textStatus == PasteboardReadStatus::ok ? QByteArray("hunter2") : QByteArray()};
    if (hintStatus) {
      c.types.append(hint);
      c.data[hint] = {*hintStatus, *hintStatus == PasteboardReadStatus::ok ? QByteArray("secret") : QByteArray()};
    }
    return c;
  };
  const TextPaster::SavedPasteboard marked{{{plain, QByteArray("hunter2")}, {hint, QByteArray("secret")}}};
  struct Case {
    const char* name;
    PasteboardContents read;
    std::optional<TextPaster::SavedPasteboard> saved;
  };
  PasteboardContents silentOwner = contents(PasteboardReadStatus::ok, PasteboardReadStatus::ok);
  silentOwner.status = PasteboardReadStatus::timedOut;
  const std::vector<Case> cases = {
      {"a mark that was read", contents(PasteboardReadStatus::ok, PasteboardReadStatus::ok), marked},
      {"a mark its owner refused", contents(PasteboardReadStatus::refused, PasteboardReadStatus::ok), marked},
      {"a mark its owner never sent", contents(PasteboardReadStatus::timedOut, PasteboardReadStatus::ok), marked},
      {"no mark", contents(std::nullopt, PasteboardReadStatus::ok),
       TextPaster::SavedPasteboard{{{plain, QByteArray("hunter2")}}}},
      {"a mark and no text that was read", contents(PasteboardReadStatus::ok, PasteboardReadStatus::timedOut),
       std::nullopt},
      {"an owner that did not say what it holds", silentOwner, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextPaster::snapshotPasteboard(c.read), c.saved);
  }
}

// The clipboard changes owner while the paste reads it: what the first owner held is not what
// the user has any more, so the new owner is read in turn, on the reader's side as the first was.
TEST_F(TextPasterTest, AnOwnerChangeDuringTheReadReadsTheNewOwnerAndRestoresIt) {
  pasteboard.holdReads = true;
  ++pasteboard.count;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  const QList<FakePasteboard::Item> copiedMeanwhile = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied meanwhile")}}};
  pasteboard.items = copiedMeanwhile;
  ++pasteboard.count;
  pasteboard.releaseReads();
  EXPECT_EQ(pasteboard.reads, 2);
  EXPECT_EQ(pasteboard.writes, 0) << "nothing written before the new owner answered";

  pasteboard.releaseReads();
  advanceTo(0.01);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  advanceTo(0.1);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  advanceTo(5.0);
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(pasteboard.items, copiedMeanwhile);
  EXPECT_EQ(ends, 1);
}

// The clipboard changes owner again while the new owner is read: whatever that read found may be
// older than what the clipboard holds now, so nothing is put back over it; the words stay, and
// the user is told their copy was not kept.
TEST_F(TextPasterTest, TwoOwnerChangesDuringTheReadPutNoOlderCopyBack) {
  pasteboard.holdReads = true;
  ++pasteboard.count;
  auto paster = makePaster();
  int notKept = 0;
  paster->onCopyNotKept = [&](quint64) { ++notKept; };
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  for (const char* copy : {"second copy", "newest copy"}) {
    pasteboard.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray(copy)}}};
    ++pasteboard.count;
    pasteboard.releaseReads();
  }
  EXPECT_EQ(pasteboard.reads, 2);
  expectNothingPutBackAfterAChangingOwnersRead(notKept, "never the second copy over the newest");
}

// The reader itself saw the owner change twice while it read: it knows nothing whole, so nothing
// is put back, and the user is told their copy was not kept, as when the paste sees it.
TEST_F(TextPasterTest, AReadThatSawTheOwnerKeepChangingPutsNothingBackAndSaysSo) {
  pasteboard.ownerChanging = true;
  auto paster = makePaster();
  int notKept = 0;
  paster->onCopyNotKept = [&](quint64) { ++notKept; };
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  expectNothingPutBackAfterAChangingOwnersRead(notKept, "nothing of the changing owners put back");
}

// A clipboard manager that takes every copy over serves the words of a target that is slow to
// read: they are where the pill says, and that dictation owes nothing more. A copy the user makes
// after it comes back after the next dictation, as any copy does.
TEST_F(TextPasterTest, ADictationAManagerTookOverKeepsNoLaterCopyFromComingBack) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(0.01);
  pasteboard.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("hello")}}};
  ++pasteboard.count;
  advanceTo(5.1);
  ASSERT_EQ(events.back(), QStringLiteral("end at 5010"));
  EXPECT_EQ(events[events.size() - 2], QStringLiteral("fallback (Ctrl+V, not taken) at 5010"));

  pasteboard.items = originalContents();
  ++pasteboard.count;
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("again")));
  advanceTo(5.2);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("again"));
  advanceTo(5.75);
  EXPECT_EQ(pasteboard.items, originalContents()) << "the copy made after the manager's is back";
  EXPECT_EQ(ends, 2);
}

TEST_F(TextPasterTest, EmptyClipboardKeepsTheTextAfterAPaste) {
  pasteboard.items.clear();
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(0.1);
  EXPECT_EQ(pasteboard.simulateRead(clipboardManagerPID), QStringLiteral("hello"));
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  scheduler.runAll();
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  EXPECT_EQ(ends, 1);
}

TEST_F(TextPasterTest, LeavesTheTextOnTheClipboardWhenNothingCanTakeIt) {
  struct Case {
    const char* name;
    Decision decision;
    bool keyboardAvailable;
    QString fallback;  // empty: pasted
  };
  const std::vector<Case> cases = {
      {"no window to paste into", Decision{false, Keystroke::controlV, std::nullopt}, true, "fallback (Ctrl+V) at 10"},
      {"a terminal's button", Decision{false, Keystroke::controlShiftV, targetPID}, true,
       "fallback (Ctrl+Shift+V) at 10"},
      {"no keystroke possible", Decision{true, Keystroke::controlV, targetPID}, false, "fallback (Ctrl+V) at 10"},
      {"a target", Decision{true, Keystroke::controlV, targetPID}, true, ""},
  };
  for (const Case& c : cases) {
    pasteboard.items = originalContents();
    events.clear();
    logged.clear();
    ends = 0;
    scheduler = test::FakeScheduler();
    decision = c.decision;
    keyboard.available = c.keyboardAvailable;
    keyboard.requested = 0;
    auto paster = makePaster();
    EXPECT_EQ(paster->paste(QStringLiteral("hello")), Outcome::pasting) << c.name;
    advanceTo(0.01);
    if (c.fallback.isEmpty()) {
      EXPECT_EQ(ends, 0) << c.name;
      scheduler.runAll();
      EXPECT_EQ(keyboard.requested, 1) << c.name;
      continue;
    }
    const std::vector<QString> expected = {"start", "decide at 0", c.fallback, "end at 10"};
    EXPECT_EQ(events, expected) << c.name;
    EXPECT_EQ(logged.size(), 1u) << c.name << ": the reason is logged";
    // A clipboard manager's read, however soon, takes nothing away.
    EXPECT_EQ(pasteboard.simulateRead(clipboardManagerPID), QStringLiteral("hello")) << c.name;
    scheduler.runAll();
    EXPECT_EQ(keyboard.requested, 0) << c.name;
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << c.name;
    EXPECT_EQ(pasteboard.items.size(), 1) << c.name;
  }
}

// Words for a password field carry the mark password managers put on their copies from their first
// showing: they wait for the decision, whether it comes before the user's copy has been read or
// after. The target gets them as any words; left on the clipboard they stay marked, and at quit
// they are cleared rather than handed over.
TEST_F(TextPasterTest, WordsForAPasswordFieldAreMarkedFromTheirFirstShowing) {
  const auto marked = [](const FakePasteboard& board) {
    return board.items.size() == 1 && board.items[0].contains(QPair<QString, std::optional<QByteArray>>(
                                          QStringLiteral("x-kde-passwordManagerHint"), QByteArray("secret")));
  };
  struct Case {
    const char* name;
    bool slowOwner;    // the user's copy is read after the decision came
    bool targetReads;  // otherwise nothing takes a paste: the words stay as a copy
  };
  for (const Case& c :
       {Case{"decided before the user's copy was read", true, true},
        Case{"decided after the user's copy was read", false, true}, Case{"left as a copy", false, false}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    logged.clear();
    keyboard.requested = 0;
    scheduler = test::FakeScheduler();
    decision = Decision{c.targetReads, Keystroke::controlV, targetPID, true};
    decisionDelay = 0.2;
    pasteboard.holdReads = c.slowOwner;
    ++pasteboard.count;  // somebody else's copy: read anew
    pasteboard.writes = 0;
    auto paster = makePaster();
    std::vector<bool> decidedSecret;
    paster->onPasteDecided = [&](quint64, const Decision& d) { decidedSecret.push_back(d.secret); };
    EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hunter2")));
    advanceTo(0.1);
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("copied earlier")) << "the words wait for the decision";
    advanceTo(c.slowOwner ? 0.3 : 0.2);
    EXPECT_EQ(decidedSecret, std::vector<bool>{true});
    if (c.slowOwner) {
      EXPECT_EQ(pasteboard.plainText(), QStringLiteral("copied earlier")) << "still the user's, being read";
      pasteboard.releaseReads();
      advanceTo(0.31);
    }
    EXPECT_EQ(pasteboard.writes, 1) << "shown once, marked";
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hunter2"));
    EXPECT_TRUE(marked(pasteboard));
    if (!c.targetReads) {
      scheduler.runAll();
      EXPECT_EQ(keyboard.requested, 0);
      EXPECT_TRUE(marked(pasteboard)) << "left as a copy, still marked";
      paster->handOverAtQuit();
      EXPECT_TRUE(pasteboard.items.isEmpty()) << "a clipboard manager is not handed the words at exit";
      continue;
    }
    EXPECT_EQ(pasteboard.simulateRead(clipboardManagerPID), QStringLiteral("hunter2"));
    EXPECT_EQ(keyboard.requested, 1);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hunter2"));
    scheduler.runAll();
    EXPECT_EQ(pasteboard.items, originalContents()) << "the user's copy back after the paste";
  }

  // Left unread, then the user's copy back after a dictation landed in another program: served from
  // its owed entry, the words still carry the mark; nobody else is owed them.
  SetUp();
  restartTime();
  decisionDelay = 0.01;
  decision = Decision{true, Keystroke::controlV, targetPID, true};
  auto paster = pasteLeftUnread(QStringLiteral("hunter2"));
  constexpr qint32 secondPID = 43;
  pasteboard.focused = secondPID;
  decision = Decision{true, Keystroke::controlV, secondPID};
  paster->paste(QStringLiteral("elsewhere"));
  advanceTo(6.05);
  EXPECT_EQ(pasteboard.simulateRead(secondPID), QStringLiteral("elsewhere"));
  advanceTo(7.0);
  ASSERT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(pasteboard.owedSecretTo(targetPID), std::optional<bool>(true)) << "the mark, from its owed entry";
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hunter2"));
  EXPECT_EQ(pasteboard.owedSecretTo(otherAppPID), std::nullopt);
  EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("copied earlier"));
  scheduler.runAll();
  decision = Decision{true, Keystroke::controlV, targetPID};
}

// The clipboard is written once the decision is known: a write that fails then ends the paste as
// failed, with no keystroke.
TEST_F(TextPasterTest, FailedClipboardWriteIsNoPaste) {
  pasteboard.failWrites = true;
  ++pasteboard.count;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(0.01);
  EXPECT_EQ(keyboard.requested, 0) << "a keystroke now would paste the old contents";
  EXPECT_EQ(pasteboard.writes, 1) << "and nothing is restored";
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(events, (std::vector<QString>{"start", "decide at 0", "failed at 10", "end at 10"}));
  scheduler.runAll();
  EXPECT_EQ(keyboard.requested, 0);
  EXPECT_EQ(events.size(), 4u);
}

TEST_F(TextPasterTest, AKeystrokeThatDoesNotGoOutLeavesTheTextAndSaysWhy) {
  struct Case {
    const char* name;
    bool postSucceeds;
    bool keyboardHeld;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases = {
      {"the keystroke failed",
       false,
       false,
       {"start", "decide at 0", "Ctrl+V at 10", "fallback (Ctrl+V) at 10", "end at 10"}},
      // Nothing is typed: the window holding the keyboard (a password prompt) would get it.
      {"another window holds the keyboard",
       true,
       true,
       {"start", "decide at 0", "fallback (Ctrl+V, keyboard held) at 10", "end at 10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pasteboard.items = originalContents();
    events.clear();
    sessions.clear();
    scheduler = test::FakeScheduler();
    keyboard.postSucceeds = c.postSucceeds;
    keyboard.keyboardHeld = c.keyboardHeld;
    auto paster = makePaster();
    EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
    scheduler.runAll();
    EXPECT_EQ(events, c.expected);
    EXPECT_TRUE(sessions.empty());
    EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "the old contents are not put back over it";
    EXPECT_EQ(pasteboard.items.size(), 1);
    EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  }
}

// A copy the user makes after the paste began is theirs, and is never pasted in place of the words
// nor lost under them. Made while where the paste goes is decided (before the words showed), it is
// the copy that comes back after the words landed; with no keystroke to come it stays, the words not
// left over it. Made once the words showed, before the keystroke, the keystroke would paste it: none
// goes. A clipboard manager that took the words, or the user's copy, over is no such copy: the
// keystroke goes.
TEST_F(TextPasterTest, ACopyMadeBeforeTheKeystrokeIsNeitherPastedNorWrittenOver) {
  const QList<FakePasteboard::Item> copiedMeanwhile = plainCopy("copied meanwhile");
  const QList<FakePasteboard::Item> takenOver = plainCopy("hello");
  struct Case {
    const char* name;
    Decision decision;
    bool keyboardHeld;
    // Made once the words showed, before the keystroke into a window known to read at every owner
    // change (which waits for it); otherwise made while the decision is awaited.
    bool afterTheWordsShowed;
    QList<FakePasteboard::Item> meanwhile;
    int keystrokes;
    int fallbackAfterMs;  // from the paste; 0: none
    QString clipboardAfter;
    QList<FakePasteboard::Item> itemsAfter;
    bool targetReads = false;
  };
  const Decision target{true, Keystroke::controlV, targetPID};
  const std::vector<Case> cases = {
      {"a target", target, false, false, copiedMeanwhile, 1, 0, "copied meanwhile", copiedMeanwhile, true},
      {"a target, once the words showed", target, false, true, copiedMeanwhile, 0, 100, "copied meanwhile",
       copiedMeanwhile},
      {"no window to paste into", Decision{false, Keystroke::controlV, std::nullopt}, false, false, copiedMeanwhile, 0,
       10, "copied meanwhile", copiedMeanwhile},
      // The keystroke is refused: the copy stays, the words are not left over it.
      {"a window holds the keyboard", target, true, false, copiedMeanwhile, 1, 10, "copied meanwhile", copiedMeanwhile},
      {"a manager took the words over", target, false, true, takenOver, 1, 0, "hello", takenOver},
      // It serves the text alone: the copy that comes back is the user's as its owner had it.
      {"a manager took the user's copy over while the decision was awaited", target, false, false,
       plainCopy("copied earlier"), 1, 0, "copied earlier", originalContents(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pasteboard.items = originalContents();
    ++pasteboard.count;  // somebody else's copy: read anew
    restartTime();
    decision = c.decision;
    auto paster = makePaster();
    keyboard.keyboardHeld = false;
    if (c.afterTheWordsShowed) {
      // The keystroke waits for its read, which does not come, up to the bound.
      paster->keystrokeDelay = 0.09;
      learnReadsAtOwnerChange(*paster, 0.02);
    }
    pasteboard.items = originalContents();
    ++pasteboard.count;
    events.clear();
    logged.clear();
    keyboard.keyboardHeld = c.keyboardHeld;
    keyboard.requested = 0;
    const double t0 = scheduler.now;
    EXPECT_EQ(paster->paste(QStringLiteral("hello")), Outcome::pasting);
    if (c.afterTheWordsShowed) {
      advanceTo(t0 + 0.03);
      ASSERT_EQ(pasteboard.plainText(), QStringLiteral("hello")) << "the words show at the decision";
    } else {
      ASSERT_EQ(pasteboard.items, originalContents()) << "the words wait for the decision";
    }
    pasteboard.items = c.meanwhile;
    ++pasteboard.count;
    advanceTo(t0 + 0.2);
    EXPECT_EQ(keyboard.requested, c.keystrokes);
    if (c.targetReads) {
      EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
    }
    if (c.fallbackAfterMs > 0) {
      const int at = qRound(t0 * 1000) + c.fallbackAfterMs;
      EXPECT_EQ(events,
                (std::vector<QString>{QStringLiteral("start"), QStringLiteral("decide at %1").arg(qRound(t0 * 1000)),
                                      QStringLiteral("fallback (Ctrl+V, not taken, copied over) at %1").arg(at),
                                      QStringLiteral("end at %1").arg(at)}));
      // The wait for the window's read ran out first: that is said too, before.
      ASSERT_EQ(logged.size(), c.afterTheWordsShowed ? 2u : 1u);
      EXPECT_TRUE(logged.back().contains(QStringLiteral("no paste keystroke was sent"))) << logged.back().toStdString();
    }
    scheduler.runAll();
    EXPECT_EQ(pasteboard.plainText(), c.clipboardAfter);
    EXPECT_EQ(pasteboard.items, c.itemsAfter) << "nothing written over it";
  }
  keyboard.keyboardHeld = false;
}

// A clipboard manager that takes every copy over may take the last dictation's words over while the
// next paste waits for where its words go: that is no copy of the user's. The next words land, and
// the user's copy, every format, comes back after them.
TEST_F(TextPasterTest, AManagerTakingTheLastWordsOverDuringTheDecisionIsNoCopyOfTheUsers) {
  auto paster = makePaster();
  paster->paste(QStringLiteral("one"));
  advanceTo(0.02);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  advanceTo(0.1);
  // Into another program: one still taking its paste would make it wait.
  pasteboard.focused = otherAppPID;
  decision.targetProcessID = otherAppPID;
  paster->paste(QStringLiteral("two"));
  advanceTo(0.105);
  pasteboard.items = plainCopy("one");
  ++pasteboard.count;
  advanceTo(0.11);
  EXPECT_EQ(keyboard.requested, 2) << "no \"Not pasted\"";
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("two"));
  advanceTo(0.12);
  EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("two"));
  scheduler.runAll();
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(pasteboard.items, originalContents());
}

// Text left on the clipboard stays there like any copy: nobody's read brings back what the user
// had. Only a target that did not read in time and takes its text at last does; a copy made
// meanwhile is left alone; a second dictation that lands leaves the clipboard as it found it.
TEST_F(TextPasterTest, TextLeftOnTheClipboardStaysUntilItsTargetTakesIt) {
  const QList<FakePasteboard::Item> selected = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected in a terminal")}}};
  const QList<FakePasteboard::Item> copiedMeanwhile = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("copied meanwhile")}}};
  struct Cause {
    const char* name;
    bool keyboardHeld;
    Decision decision;
    QString fallback;
    bool owed;  // the target still gets the text when it asks
  };
  const std::vector<Cause> causes = {
      {"a window holds the keyboard", true, Decision{true, Keystroke::controlV, targetPID},
       "fallback (Ctrl+V, keyboard held) at 10", false},
      {"nothing takes a paste", false, Decision{false, Keystroke::controlV, std::nullopt}, "fallback (Ctrl+V) at 10",
       false},
      {"the target did not read in time", false, Decision{true, Keystroke::controlV, targetPID},
       "fallback (Ctrl+V, not taken) at 5010", true},
      {"a terminal did not read in time", false, Decision{true, Keystroke::shiftInsert, targetPID},
       "fallback (Shift+Insert, not taken) at 5010", true},
  };
  enum class Then { userPastes, userCopiesFirst, secondDictation };
  for (const Cause& cause : causes) {
    for (const Then then : {Then::userPastes, Then::userCopiesFirst, Then::secondDictation}) {
      SCOPED_TRACE(std::string(cause.name) + ", then case " + std::to_string(static_cast<int>(then)));
      SetUp();
      primary.items = selected;
      events.clear();
      ends = 0;
      scheduler = test::FakeScheduler();
      keyboard.keyboardHeld = cause.keyboardHeld;
      decision = cause.decision;
      const bool terminal = cause.decision.keystroke == Keystroke::shiftInsert;
      FakePasteboard& read = terminal ? primary : pasteboard;
      auto paster = makePaster();
      paster->paste(QStringLiteral("first"));
      advanceTo(6.0);
      ASSERT_EQ(ends, 1);
      EXPECT_EQ(events.at(events.size() - 2), cause.fallback);
      EXPECT_EQ(pasteboard.plainText(), QStringLiteral("first")) << "what the user is told is on the clipboard";
      if (terminal) {
        EXPECT_EQ(primary.plainText(), QStringLiteral("first"));
      }

      QList<FakePasteboard::Item> expected;
      QList<FakePasteboard::Item> expectedPrimary = terminal ? QList<FakePasteboard::Item>{} : selected;
      switch (then) {
        case Then::userPastes:
          EXPECT_EQ(read.simulateRead(otherAppPID), QStringLiteral("first"));
          break;
        case Then::userCopiesFirst:
          pasteboard.items = copiedMeanwhile;
          ++pasteboard.count;
          expected = copiedMeanwhile;
          break;
        case Then::secondDictation:
          break;
      }
      if (then != Then::userPastes) {
        // A dictation that lands; a target still owed the first text takes that first.
        keyboard.keyboardHeld = false;
        decision = Decision{true, cause.decision.keystroke, targetPID};
        // A window stopped or busy, not one that let the first keystroke go.
        pingAnswer = FrontmostApplication::PingAnswer::silent;
        paster->paste(QStringLiteral("second"));
        advanceTo(6.1);
        // Owed no more once somebody else copied (its request may have gone to them); a terminal's
        // primary selection was not copied to. The second waits until the first is through.
        if (cause.owed && (then == Then::secondDictation || terminal)) {
          EXPECT_EQ(read.simulateRead(targetPID), QStringLiteral("first"));
          advanceTo(6.7);
        }
        EXPECT_EQ(read.simulateRead(targetPID), QStringLiteral("second"));
        pingAnswer = FrontmostApplication::PingAnswer::notSupported;
      }
      scheduler.runAll();
      if (expected.isEmpty()) {
        // The user's copy is back where the target took what it was owed; otherwise the text stays.
        if (cause.owed && then == Then::secondDictation) {
          EXPECT_EQ(pasteboard.items, originalContents());
          if (terminal) {
            EXPECT_EQ(primary.items, selected);
          }
        } else {
          EXPECT_EQ(pasteboard.plainText(), QStringLiteral("first"));
        }
      } else {
        EXPECT_EQ(pasteboard.items, expected);
      }
      if (!terminal) {
        EXPECT_EQ(primary.items, expectedPrimary);
      }
      EXPECT_EQ(scheduler.pendingCount(), 0u);
    }
  }
}

TEST_F(TextPasterTest, ShiftInsertPastesThePrimarySelectionAndPutsBothBack) {
  const QList<FakePasteboard::Item> selected = {
      FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected in a terminal")}}};
  primary.items = selected;
  decision = Decision{true, Keystroke::shiftInsert, targetPID};
  auto paster = makePaster();
  paster->paste(QStringLiteral("hello"));
  advanceTo(0.05);
  EXPECT_EQ(keyboard.keystrokes, std::vector<Keystroke>{Keystroke::shiftInsert});
  EXPECT_EQ(events.at(2), QStringLiteral("Shift+Insert at 10"));
  EXPECT_EQ(primary.plainText(), QStringLiteral("hello")) << "whoever reads for the terminal gets the words";
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));

  // xterm reads the primary selection: that is the target's read.
  advanceTo(0.3);
  EXPECT_EQ(primary.simulateRead(targetPID), QStringLiteral("hello"));
  advanceTo(0.81);
  EXPECT_EQ(primary.items, selected);
  EXPECT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(ends, 1);

  // A selection somebody else took since that could not be written: the keystroke would paste theirs.
  decision = Decision{true, Keystroke::shiftInsert, targetPID};
  ++primary.count;
  primary.failWrites = true;
  events.clear();
  paster->paste(QStringLiteral("again"));
  scheduler.runAll();
  EXPECT_EQ(keyboard.keystrokes.size(), 1u);
  EXPECT_EQ(events[2], QStringLiteral("fallback (Shift+Insert) at 820"));
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("again"));
  EXPECT_EQ(primary.items, selected);
}

// No clipboard manager keeps the primary selection once the app is gone: at quit what it shows there
// is left where terminals still paste it from, unless it is meant for a password field or is not
// the app's any more.
TEST_F(TextPasterTest, AtQuitThePrimarySelectionIsLeftWhereTerminalsFindIt) {
  struct Case {
    const char* name;
    bool targetReads;
    bool secret;
    bool selectedSince;
    std::optional<QString> leftBehind;
  };
  for (const Case& c : {Case{"the user's selection, back after the paste", true, false, false, "selected"},
                        Case{"words a terminal has not taken yet", false, false, false, "hello"},
                        Case{"words for a password field", false, true, false, std::nullopt},
                        Case{"a selection made since", true, false, true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    primary = FakePasteboard();
    scheduler = test::FakeScheduler();
    SetUp();
    primary.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
    decision = Decision{true, Keystroke::shiftInsert, targetPID, c.secret};
    auto paster = makePaster();
    paster->paste(QStringLiteral("hello"));
    advanceTo(0.05);
    if (c.targetReads) {
      EXPECT_EQ(primary.simulateRead(targetPID), QStringLiteral("hello"));
    }
    advanceTo(1.0);
    if (c.selectedSince) ++primary.count;
    paster->handOverAtQuit();
    EXPECT_EQ(primary.leftBehind, c.leftBehind);
  }
}

TEST_F(TextPasterTest, AFallbackThatNamesShiftInsertLeavesTheTextInThePrimarySelectionToo) {
  primary.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
  keyboard.postSucceeds = false;
  decision = Decision{true, Keystroke::shiftInsert, targetPID};
  auto paster = makePaster();
  paster->paste(QStringLiteral("hello"));
  scheduler.runAll();
  EXPECT_EQ(events.back(), QStringLiteral("end at 10"));
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));
  EXPECT_EQ(primary.plainText(), QStringLiteral("hello")) << "Shift+Insert pastes what the user was told of";

  // Nothing to paste into in a terminal: the same.
  keyboard.postSucceeds = true;
  keyboard.requested = 0;
  primary.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
  decision = Decision{false, Keystroke::shiftInsert, targetPID};
  paster->paste(QStringLiteral("again"));
  scheduler.runAll();
  EXPECT_EQ(keyboard.requested, 0);
  EXPECT_EQ(primary.plainText(), QStringLiteral("again"));
}

// A second paste waits only for the first one's keystroke; each text goes to its own keystroke.
TEST_F(TextPasterTest, TwoPastesCloseTogetherPasteTheirOwnTextsAndRestoreTheOriginal) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("one")));
  advanceTo(0.005);
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("two")));
  advanceTo(0.06);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  // Into the same window: the second goes once the first is through, 0.5 s after its read.
  advanceTo(0.6);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("two"));
  advanceTo(2.0);

  const std::vector<QString> expected = {
      "start",         "decide at 0",   "start",   "decide at 5",        "Ctrl+V at 10", "session one at 110",
      "end at 110",    "decide at 560", "Ctrl+V at 570", "session two at 670", "end at 670"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(pasteboard.items, originalContents()) << "the contents from before the first paste";
  EXPECT_EQ(pasteboard.writes, 4) << "each text, and the user's copy back after each";
}

TEST_F(TextPasterTest, APasteDuringTheSessionReadKeepsWhatTheUserHad) {
  // The record of the first paste takes a while.
  sessionReadDelay = 0.2;
  auto paster = makePaster();
  paster->paste(QStringLiteral("one"));
  advanceTo(0.07);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  advanceTo(0.16);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("one")) << "its target may still be reading";
  EXPECT_EQ(ends, 0);
  // Into another program: one still taking its paste would make it wait.
  pasteboard.focused = otherAppPID;
  decision.targetProcessID = otherAppPID;
  paster->paste(QStringLiteral("two"));
  advanceTo(0.35);
  EXPECT_EQ(ends, 1);
  advanceTo(0.42);
  EXPECT_EQ(pasteboard.simulateRead(otherAppPID), QStringLiteral("two"));
  scheduler.runAll();
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(pasteboard.items, originalContents());
}

TEST_F(TextPasterTest, ClipboardFallbackDuringAPasteStaysOnTheClipboard) {
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("one")));
  advanceTo(0.015);
  // The second one finds nothing to paste into.
  decision = Decision{false, Keystroke::controlV, std::nullopt};
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("two")));
  advanceTo(0.06);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  scheduler.runAll();
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(ends, 2);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("two"));
  EXPECT_EQ(pasteboard.items.size(), 1);

  // A later paste behind a failed keystroke leaves the text the pill spoke of.
  decision = Decision{true, Keystroke::controlV, targetPID};
  keyboard.holdKeystrokes = true;
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("three")));
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("four")));
  advanceTo(scheduler.now + 0.05);
  keyboard.complete(false);
  advanceTo(scheduler.now + 0.05);
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("four")) << "the paste under way shows its words";
  keyboard.complete(true);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("four"));
  scheduler.runAll();
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("three"));
}

TEST_F(TextPasterTest, APasteWaitingBehindAnotherThatCannotWriteTheClipboardFails) {
  auto paster = makePaster();
  std::vector<std::pair<QString, quint64>> named;
  paster->onPasteStart = [&](quint64 id) { named.emplace_back("start", id); };
  paster->onPasteEnd = [&](quint64 id) { named.emplace_back("end", id); };
  paster->onPasteFailed = [&](quint64 id) { named.emplace_back("failed", id); };
  paster->onPasteFallback = [&](quint64 id, Keystroke, TextPaster::FallbackReason) {
    named.emplace_back("fallback", id);
  };
  const quint64 first = paster->nextPasteID();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("one")));
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("two")));
  // The clipboard cannot be written once the second one starts.
  advanceTo(0.01);
  pasteboard.failWrites = true;
  advanceTo(0.05);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("one"));
  scheduler.runAll();

  // The second, into the same program, waits until the first one's target is through with it.
  const std::vector<std::pair<QString, quint64>> expected = {
      {"start", first}, {"start", first + 1}, {"end", first}, {"failed", first + 1}, {"end", first + 1}};
  EXPECT_EQ(named, expected);
  EXPECT_EQ(keyboard.posted, 1) << "no keystroke for a text that is not on the clipboard";
}

TEST_F(TextPasterTest, ThePasterGoneBeforeTheEndStopsAfterTheKeystroke) {
  auto paster = makePaster();
  // A window that reads at every owner change: the keystroke waits for it.
  paster->keystrokeDelay = 0.05;
  learnReadsAtOwnerChange(*paster, 0.02);
  keyboard.posted = 0;
  ends = 0;
  sessions.clear();
  pasteboard.count += 1;
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(scheduler.now + 0.02);
  paster.reset();
  scheduler.runAll();
  EXPECT_EQ(keyboard.posted, 1);
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(pasteboard.plainText(), QStringLiteral("hello"));

  // Shift+Insert would paste whatever the primary selection holds, which is no longer ours to set.
  decision = Decision{true, Keystroke::shiftInsert, targetPID};
  primary.items = {FakePasteboard::Item{{QStringLiteral("text/plain"), QByteArray("selected")}}};
  paster = makePaster();
  paster->keystrokeDelay = 0.05;
  learnReadsAtOwnerChange(*paster, 0.02);
  keyboard.requested = 0;
  paster->paste(QStringLiteral("again"));
  advanceTo(scheduler.now + 0.02);
  paster.reset();
  scheduler.runAll();
  EXPECT_EQ(keyboard.requested, 0) << "no keystroke for the second paste";
  EXPECT_EQ(primary.plainText(), QStringLiteral("selected"));
}

TEST_F(TextPasterTest, NoSessionStillRestoresAndEnds) {
  sessionAvailable = false;
  auto paster = makePaster();
  EXPECT_EQ(Outcome::pasting, paster->paste(QStringLiteral("hello")));
  advanceTo(0.07);
  EXPECT_EQ(pasteboard.simulateRead(targetPID), QStringLiteral("hello"));
  scheduler.runAll();
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(pasteboard.items, originalContents());
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace wendril
