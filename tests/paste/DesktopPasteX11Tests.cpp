// The paste into programs users run, under a window manager: Debian's mousepad (a GTK3 text
// view), xterm, VTE terminals and a GTK3 password entry, through the real accessibility thread,
// clipboard, primary selection and XTest. What the user had copied is owned by another process
// and must be back, byte for byte, after every paste. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"
#include "support/DesktopPasteFixture.h"
#include "support/X11TestDesktop.h"

namespace wendril {
namespace {

using Keystroke = KeyboardSynthesizer::PasteKeystroke;
using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;

// The main thread's scheduler, counting the works it has run after each delay: a test waits for
// a paster's timer to have fired, not for a time.
class CountingScheduler final : public Scheduler {
 public:
  void schedule(double delaySeconds, std::function<void()> work) override {
    ++(*scheduled)[delaySeconds];
    Scheduler::main().schedule(delaySeconds, [counts = fired, delaySeconds, work = std::move(work)] {
      work();
      ++(*counts)[delaySeconds];
    });
  }
  // Whether every work scheduled so far after `delaySeconds` has run.
  bool allRun(double delaySeconds) const { return (*fired)[delaySeconds] == (*scheduled)[delaySeconds]; }

 private:
  // Shared with the works, which may run after the scheduler is gone.
  std::shared_ptr<std::map<double, int>> scheduled = std::make_shared<std::map<double, int>>();
  std::shared_ptr<std::map<double, int>> fired = std::make_shared<std::map<double, int>>();
};

using test::binaryFormat;
using test::Child;

class DesktopPasteX11Test : public test::DesktopPasteFixture {
 protected:
  // The focused element's text in a process, read over AT-SPI.
  std::optional<QString> focusedText(qint32 processID) {
    return test::askAccessibility<std::optional<QString>>(
               accessibility,
               [processID](Accessibility& ax) {
                 const AXElement element = FocusedElementLocator::focusedElement(ax, processID, Clock::system(), 5);
                 return element ? FocusedElementLocator::elementText(ax, element) : std::nullopt;
               })
        .value_or(std::nullopt);
  }

  static void report(const char* target, qint64 ms) {
    std::printf("[ timing   ] paste() to text in %s: %lld ms\n", target, static_cast<long long>(ms));
  }
};

TEST_F(DesktopPasteX11Test, LandsInMousepadsTextView) {
  const auto mousepad = launch(QStringLiteral("mousepad"), {});
  ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "mousepad's text view never showed on the bus";

  const qint32 processID = mousepad->processID();
  const qint64 ms = pasteAndTime(QStringLiteral("dictated into mousepad"),
                                 [&] { return focusedText(processID) == QStringLiteral("dictated into mousepad"); });
  report("mousepad (GTK3 text view)", ms);
  EXPECT_EQ(keyboard.keystrokes, std::vector<Keystroke>{Keystroke::controlV});
  EXPECT_EQ(fallbacks, 0);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].frontmostAppBundleIdentifier, QStringLiteral("Mousepad"));
  EXPECT_EQ(sessions[0].focusedElementText, QStringLiteral("dictated into mousepad"));
  expectSelectionsRestored();
}

TEST_F(DesktopPasteX11Test, LandsInXtermThroughThePrimarySelection) {
  const QString out = home.filePath(QStringLiteral("xterm.txt"));
  const auto xterm = launch(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                      QStringLiteral("stty -icanon; exec cat > \"$0\""), out});
  // xterm is not on the accessibility bus: nothing describes its focus, and it is pasted into anyway.
  ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(out); }, 60000)) << "xterm's program never started";
  EXPECT_EQ(test::askCanPaste(locator).verdict, Verdict::undescribed);

  const auto landed = [&] {
    QFile file(out);
    return file.open(QIODevice::ReadOnly) && file.readAll() == "dictated into xterm";
  };
  report("xterm", pasteAndTime(QStringLiteral("dictated into xterm"), landed));
  EXPECT_EQ(keyboard.keystrokes, std::vector<Keystroke>{Keystroke::shiftInsert});
  EXPECT_EQ(fallbacks, 0);
  expectSelectionsRestored();
}

TEST_F(DesktopPasteX11Test, LandsInVteTerminalsKnownByClassOrByAccessibility) {
  struct Case {
    const char* name;
    QString windowClass;  // "-": the program's own, which names no terminal
  };
  for (const Case& c : {Case{"xfce4-terminal's class", QStringLiteral("Xfce4-terminal")},
                        Case{"a terminal role on the bus", QStringLiteral("-")}}) {
    SCOPED_TRACE(c.name);
    const QString out = home.filePath(QStringLiteral("vte-%1.txt").arg(c.windowClass == "-" ? "role" : "class"));
    auto terminal = launch(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(GTK_TARGET), QStringLiteral("terminal"), out, c.windowClass});
    ASSERT_TRUE(terminal->waitFor(QStringLiteral("READY")));
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(out); }, 60000)) << "the terminal's program never started";
    if (c.windowClass == "-") {
      ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).isTerminal; }, 60000))
          << "the terminal never showed on the bus";
    }
    keyboard.keystrokes.clear();
    const auto landed = [&] {
      QFile file(out);
      return file.open(QIODevice::ReadOnly) && file.readAll() == "dictated into a terminal";
    };
    report(c.windowClass == "-" ? "VTE (by role)" : "VTE (by class)",
           pasteAndTime(QStringLiteral("dictated into a terminal"), landed));
    EXPECT_EQ(keyboard.keystrokes, std::vector<Keystroke>{Keystroke::shiftInsert});
    expectSelectionsRestored();
  }
  EXPECT_EQ(fallbacks, 0);
}

TEST_F(DesktopPasteX11Test, APasswordEntryTakesThePasteButItsTextIsNeverRead) {
  auto entry = launch(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("password")});
  ASSERT_TRUE(entry->waitFor(QStringLiteral("READY")));
  ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the password entry never showed on the bus";
  const qint32 processID = entry->processID();
  EXPECT_EQ(test::askAccessibility<bool>(accessibility,
                                         [processID](Accessibility& ax) {
                                           const AXElement element =
                                               FocusedElementLocator::focusedElement(ax, processID, Clock::system(), 5);
                                           return element && ax.isSecureTextField(element) && !ax.stringValue(element);
                                         }),
            true);

  pasteAndTime(QStringLiteral("correct horse"),
               [&] { return entry->lines.contains(QStringLiteral("TEXT correct horse")); });
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].focusedElementFrame);
  EXPECT_EQ(sessions[0].focusedElementText, std::nullopt) << "the record of the paste carries no password";
  expectSelectionsRestored();
}

TEST_F(DesktopPasteX11Test, AWindowHoldingTheKeyboardGetsNoKeystrokeAndTheFieldBeneathStaysEmpty) {
  auto entry = launch(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("entry")});
  ASSERT_TRUE(entry->waitFor(QStringLiteral("READY")));
  ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the entry never showed on the bus";

  // A password prompt's way: it grabs the keyboard without taking the focus from the entry.
  Child prompt(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("grab")}, environment);
  ASSERT_TRUE(prompt.waitFor(QStringLiteral("GRABBED")));
  ASSERT_EQ(frontmost.frontmostApplication()->processID, entry->processID()) << "the entry still has the focus";

  const QString text = QStringLiteral("dictated under a grab");
  ASSERT_EQ(paster.paste(text), TextPaster::Outcome::pasting);
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the paste never ended";
  EXPECT_EQ(fallbackReasons, std::vector<TextPaster::FallbackReason>{TextPaster::FallbackReason::keyboardHeld});
  EXPECT_TRUE(sessions.empty());
  // The text waits on the clipboard for the user, like any copy: pasting it elsewhere leaves it
  // there. The primary selection is untouched.
  const QString left = QStringLiteral("FORMAT text/plain ") + text.toUtf8().toHex();
  EXPECT_TRUE(test::spinUntil([&] { return selections->dump("clip-dump").contains(left); }, 60000));
  EXPECT_EQ(test::pasteInAnotherProcess(), text.toUtf8());
  EXPECT_TRUE(selections->dump("clip-dump").contains(left));
  EXPECT_EQ(test::pasteInAnotherProcess("primary"), QByteArray("previous selection"));
  // Keys would have reached the prompt by now: a round trip through it says none did.
  prompt.send("ungrab");
  ASSERT_TRUE(prompt.waitFor(QStringLiteral("UNGRABBED")));
  EXPECT_FALSE(std::any_of(prompt.lines.cbegin(), prompt.lines.cend(), [](const QString& line) {
    return line.startsWith(QStringLiteral("KEY "));
  })) << prompt.lines.join('\n').toStdString();
  EXPECT_FALSE(std::any_of(entry->lines.cbegin(), entry->lines.cend(), [](const QString& line) {
    return line.startsWith(QStringLiteral("TEXT"));
  })) << entry->lines.join('\n').toStdString();

  // Again under the grab; this time the user copies something else before pasting. The copy is
  // theirs, and stays through the next dictation.
  prompt.lines.clear();
  prompt.send("grab");
  ASSERT_TRUE(prompt.waitFor(QStringLiteral("GRABBED")));
  ASSERT_EQ(paster.paste(QStringLiteral("dictated under the grab again")), TextPaster::Outcome::pasting);
  ASSERT_TRUE(test::spinUntil([&] { return ends == 2; }, 60000)) << "the paste never ended";
  const qint64 beforeCopy = clipboard.changeCount();
  QProcess copy;
  copy.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
  ASSERT_TRUE(copy.waitForStarted(10000));
  copy.write("copied meanwhile");
  copy.closeWriteChannel();
  ASSERT_TRUE(copy.waitForFinished(10000));
  // xclip's child takes the clipboard after its parent has gone.
  ASSERT_TRUE(test::spinUntil([&] { return clipboard.changeCount() != beforeCopy; }, 60000));
  prompt.send("ungrab");
  ASSERT_TRUE(prompt.waitFor(QStringLiteral("UNGRABBED")));

  // Without the grab the dictation lands as before. What is read of xclip's copy first is not what
  // this is about: a loaded machine may hold xclip's answer past the 0.3 s an answer has.
  clipboard.setReadTimeouts(60000, 120000);
  pasteAndTime(QStringLiteral("dictated after the grab"),
               [&] { return entry->lines.contains(QStringLiteral("TEXT dictated after the grab")); });
  EXPECT_EQ(fallbacks, 2) << "the last one: " << (fallbackReasons.empty() ? -1 : int(fallbackReasons.back()));
  EXPECT_EQ(sessions.size(), 1u);
  QByteArray pasted;
  EXPECT_TRUE(test::spinUntil(
      [&] {
        pasted = test::pasteInAnotherProcess().value_or(QByteArrayLiteral("(nothing: the read failed)"));
        return pasted == QByteArray("copied meanwhile");
      },
      60000))
      << "a copy made meanwhile was overwritten: the clipboard holds \"" << pasted.toStdString() << '"';
}

TEST_F(DesktopPasteX11Test, AStoppedApplicationCostsThePasteItsTimeLimitAndTheMainThreadNothing) {
  auto entry = launch(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("entry")});
  ASSERT_TRUE(entry->waitFor(QStringLiteral("READY")));
  ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the entry never showed on the bus";

  // The application hangs: every accessibility call to it waits for its time-out.
  ::kill(static_cast<pid_t>(entry->processID()), SIGSTOP);
  locator.timeLimit = 1;
  int turns = 0;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++turns; });
  heartbeat.start(1);
  ASSERT_EQ(paster.paste(QStringLiteral("said while it hung")), TextPaster::Outcome::pasting);
  ASSERT_TRUE(test::spinUntil([&] { return !keyboard.keystrokes.empty(); }, 60000))
      << "the decision never came: a hung application held the paste";
  EXPECT_GT(turns, 10) << "the main thread kept serving its event loop";
  EXPECT_EQ(keyboard.keystrokes, std::vector<Keystroke>{Keystroke::controlV}) << "nothing described: pasted anyway";

  // It wakes up, takes the keystroke and reads the text before the clipboard is put back.
  ::kill(static_cast<pid_t>(entry->processID()), SIGCONT);
  EXPECT_TRUE(entry->waitFor(QStringLiteral("TEXT said while it hung")));
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000));
  expectSelectionsRestored();
}

// The targets the table runs against; a terminal pastes the primary selection and writes what it
// gets to `out`.
struct Target {
  const char* name;
  QString program;
  QStringList arguments;
  bool terminal;
  // Whether it is woken past the owed text's bound too: toolkits whose late request carries the
  // time of its key event, which the clipboard's owner may refuse.
  bool wokenPastTheOwedBound;
};

std::vector<Target> tableTargets(const QString& out) {
  return {
      {"a Qt line edit", QStringLiteral(PASTE_TARGET_APP), {}, false, false},
      {"a GTK3 entry",
       QStringLiteral("/usr/bin/python3"),
       {QStringLiteral(GTK_TARGET), QStringLiteral("entry")},
       false,
       true},
      {"xterm",
       QStringLiteral("xterm"),
       {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("stty -icanon; exec cat > \"$0\""), out},
       true,
       true},
  };
}

// Two windows of one program, the program stopped 4 s from the first dictation's keystroke on, and
// a second window of it activated and dictated into a second after that keystroke. An X request
// does not say which window asks: the second dictation waits until the program has taken the first,
// then each window has its own words, once, in order, and what the user had is back.
TEST_F(DesktopPasteX11Test, TwoWindowsOfOneStoppedProgramEachGetTheirOwnWords) {
  // A loaded machine wakes the program late: the rows are about the turns, not the bounds.
  paster.busyWaitBound = 30;
  std::vector<std::pair<quint64, bool>> held;
  paster.onPasteHeld = [&](quint64 id, bool waiting) {
    held.emplace_back(id, waiting);
    pasterLog.append(QStringLiteral("%1 ms: held %2: %3").arg(since.elapsed()).arg(id).arg(waiting));
  };
  auto windows =
      launch(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("two-entries")});
  ASSERT_TRUE(windows->waitFor(QStringLiteral("READY")));
  const auto activate = [](const char* name) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                              QStringLiteral("^GTK entry %1$").arg(QLatin1String(name)),
                                              QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    return test::spinUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 60000) &&
           xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
  };
  // The window manager may have given the focus to the window mapped first only now: A takes it
  // again, and the program has seen that.
  ASSERT_TRUE(activate("A"));
  ASSERT_TRUE(test::spinUntil(
      [&] {
        const QStringList focus = windows->lines.filter(QStringLiteral("FOCUS "));
        return !focus.isEmpty() && focus.last() == QStringLiteral("FOCUS A");
      },
      60000))
      << windows->lines.join('\n').toStdString();
  ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the entry never showed on the bus";
  const pid_t pid = static_cast<pid_t>(windows->processID());
  const auto wake = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
  bool secondDue = false;
  bool stopOver = false;
  QObject timers;
  bool armed = true;
  keyboard.beforeKeystroke = [&] {
    pasterLog.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed()));
    if (!std::exchange(armed, false)) return;
    ::kill(pid, SIGSTOP);
    QTimer::singleShot(1000, &timers, [&] { secondDue = true; });
    QTimer::singleShot(4000, &timers, [&] { stopOver = true; });
  };
  const QString first = QStringLiteral("[words for A]");
  const QString second = QStringLiteral("[words for B]");
  const quint64 secondID = paster.nextPasteID() + 1;
  ASSERT_EQ(paster.paste(first), TextPaster::Outcome::pasting);
  ASSERT_TRUE(test::spinUntil([&] { return secondDue; }, 60000)) << "the first keystroke never went";
  ASSERT_TRUE(activate("B")) << "window B was never activated";
  ASSERT_EQ(paster.paste(second), TextPaster::Outcome::pasting);
  // The program wakes once it was stopped 4 s, and the second dictation has been held or has gone.
  ASSERT_TRUE(test::spinUntil([&] { return stopOver && (!held.empty() || keyboard.keystrokes.size() == 2); }, 60000));
  ::kill(pid, SIGCONT);
  EXPECT_TRUE(windows->waitFor(QStringLiteral("TEXT A ") + first)) << windows->lines.join('\n').toStdString();
  EXPECT_TRUE(windows->waitFor(QStringLiteral("TEXT B ") + second)) << windows->lines.join('\n').toStdString();
  ASSERT_TRUE(test::spinUntil([&] { return ends == 2; }, 60000)) << "the pastes never ended";
  EXPECT_EQ(fallbacks, 0);
  EXPECT_EQ(held, (std::vector<std::pair<quint64, bool>>{{secondID, true}, {secondID, false}}))
      << "the second dictation waited for the first";
  EXPECT_EQ(keyboard.keystrokes, (std::vector<Keystroke>{Keystroke::controlV, Keystroke::controlV}));
  expectSelectionsRestored();
  // Each window its own words, once, the first window's first.
  EXPECT_EQ(windows->lines.filter(QStringLiteral("TEXT ")),
            (QStringList{QStringLiteral("TEXT A ") + first, QStringLiteral("TEXT B ") + second}));
}

// Two windows of one program stopped from the first keystroke on, the user moving between them and
// dictating meanwhile. Each window gets only its own words, once: a newer dictation that cannot go
// within its bound is not typed, said; a password dictated into B is never typed into A.
TEST_F(DesktopPasteX11Test, TwoWindowsOfOneStoppedProgramNeverGetEachOthersWords) {
  struct Dictation {
    int atMs;  // from the first keystroke
    const char* window;
    QString words;
  };
  struct Case {
    const char* name;
    bool passwordB;
    int stoppedMs;
    std::vector<Dictation> dictations;
  };
  const std::vector<Case> cases = {
      {"A, B a password entry, A again; stopped 3 s",
       true,
       3000,
       {{0, "A", QStringLiteral("[one]")}, {1000, "B", QStringLiteral("[hunter2]")},
        {1600, "A", QStringLiteral("[three]")}}},
      {"A, then B 1 s later; stopped 8 s",
       false,
       8000,
       {{0, "A", QStringLiteral("[words for A]")}, {1000, "B", QStringLiteral("[words for B]")}}},
  };
  // A program stopped does not answer accessibility: its field is not known then.
  locator.timeLimit = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pasterLog.append(QString::fromUtf8(c.name));
    std::map<quint64, TextPaster::FallbackReason> said;
    paster.onPasteFallback = [&](quint64 id, Keystroke, TextPaster::FallbackReason reason) {
      ++fallbacks;
      said[id] = reason;
      pasterLog.append(QStringLiteral("%1 ms: fallback %2: %3").arg(since.elapsed()).arg(id).arg(int(reason)));
    };
    QStringList args{QStringLiteral(GTK_TARGET), QStringLiteral("two-entries")};
    if (c.passwordB) args << QStringLiteral("password");
    auto windows = launch(QStringLiteral("/usr/bin/python3"), args);
    ASSERT_TRUE(windows->waitFor(QStringLiteral("READY")));
    const auto activate = [](const char* name) {
      QProcess xdotool;
      xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                QStringLiteral("^GTK entry %1$").arg(QLatin1String(name)),
                                                QStringLiteral("windowactivate"), QStringLiteral("--sync")});
      return test::spinUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 60000) &&
             xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    };
    ASSERT_TRUE(activate("A"));
    ASSERT_TRUE(test::spinUntil(
        [&] {
          const QStringList focus = windows->lines.filter(QStringLiteral("FOCUS "));
          return !focus.isEmpty() && focus.last() == QStringLiteral("FOCUS A");
        },
        60000))
        << windows->lines.join('\n').toStdString();
    ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the entry never showed on the bus";
    const pid_t pid = static_cast<pid_t>(windows->processID());
    const auto wake = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
    QElapsedTimer sinceKeystroke;
    bool armed = true;
    keyboard.beforeKeystroke = [&] {
      pasterLog.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed()));
      if (!std::exchange(armed, false)) return;
      ::kill(pid, SIGSTOP);
      sinceKeystroke.start();
    };
    const int endsBefore = ends;
    std::map<QString, quint64> ids;
    for (const Dictation& d : c.dictations) {
      if (d.atMs > 0) {
        ASSERT_TRUE(test::spinUntil([&] { return sinceKeystroke.isValid() && sinceKeystroke.elapsed() >= d.atMs; },
                                    60000));
        ASSERT_TRUE(activate(d.window));
      }
      ids[d.words] = paster.nextPasteID();
      ASSERT_EQ(paster.paste(d.words), TextPaster::Outcome::pasting);
    }
    ASSERT_TRUE(test::spinUntil([&] { return sinceKeystroke.elapsed() >= c.stoppedMs; }, 60000));
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(test::spinUntil([&] { return ends - endsBefore == int(c.dictations.size()); }, 60000))
        << "the pastes never ended";
    // What each window holds at the end, and every text it held on the way.
    QStringList seenIn[2];
    for (const QString& line : windows->lines.filter(QStringLiteral("TEXT "))) {
      seenIn[line.startsWith(QStringLiteral("TEXT B")) ? 1 : 0].append(line.mid(7));
    }
    const QString inA = seenIn[0].isEmpty() ? QString() : seenIn[0].last();
    const QString inB = seenIn[1].isEmpty() ? QString() : seenIn[1].last();
    QString expectedA;
    QString expectedB;
    for (const Dictation& d : c.dictations) {
      QString& expected = QLatin1String(d.window) == QLatin1String("A") ? expectedA : expectedB;
      const bool notTyped = said.count(ids[d.words]) != 0;
      if (!notTyped) expected += d.words;
      // Its own window or nowhere; never the other.
      for (const QString& text : seenIn[QLatin1String(d.window) == QLatin1String("A") ? 1 : 0]) {
        EXPECT_FALSE(text.contains(d.words)) << d.words.toStdString() << " in the other window";
      }
    }
    EXPECT_EQ(inA, expectedA) << windows->lines.join('\n').toStdString();
    EXPECT_EQ(inB, expectedB) << windows->lines.join('\n').toStdString();
    EXPECT_EQ(said.count(ids[c.dictations.front().words]), 0u) << "the first one always lands";
    if (c.passwordB) {
      const auto password = said.find(ids[QStringLiteral("[hunter2]")]);
      if (password != said.end()) {
        EXPECT_EQ(password->second, TextPaster::FallbackReason::secretNotTyped) << "never sent to Copy History";
      }
    }
    expectSelectionsRestored();
    keyboard.beforeKeystroke = {};
    windows.reset();
  }
}

// Targets stopped from the first paste keystroke on, as a busy application is, and dictated into
// again while stopped (a user who sees nothing happen dictates again): for no time, for less than
// the read bound and for more. A program has one unfinished paste at a time: each next dictation
// waits until the target has taken the last one. Within the read bound every text lands, in order,
// never what the user had copied before; what they had is back byte for byte afterwards. Past it
// the first is left on the clipboard, as the pill says, and keeps its words for its owed time: each
// newer dictation gives way at its bound, not typed, and the target, woken, pastes the first words
// once; they are the clipboard for everyone,
// and a middle-click elsewhere pastes what the user selected and leaves it there. The bound is shortened so that the rows are short. Two rows go on past it: a copy that
// came back at a late take is the user's again, so once the hold bound has passed a plain dictation
// still gives it back; and a target woken past the owed text's bound pastes what the clipboard
// holds, the last words, although its requests carry the time of their keystrokes.
TEST_F(DesktopPasteX11Test, DictationsIntoABusyTargetAllLandInOrderAndTheUserGetsTheirClipboardBack) {
  // A stopped application answers no accessibility call, which is the decision's business (tested
  // above): here every dictation is pasted with the keystroke its target takes.
  Keystroke keystroke = Keystroke::controlV;
  double decisionDelay = 0;
  TextPaster::Steps steps = TextPaster::defaultSteps(locator, keyboard, &primarySelection);
  steps.decide = [&keystroke, &decisionDelay](std::function<void(TextPaster::Decision)> done) {
    Scheduler::main().schedule(decisionDelay,
                               [done, keystroke] { done(TextPaster::Decision{true, keystroke, std::nullopt}); });
  };
  CountingScheduler scheduler;
  TextPaster busy(clipboard, scheduler, steps);
  watch(busy);
  std::vector<quint64> held;
  busy.onPasteHeld = [&held](quint64 id, bool waiting) {
    if (waiting) held.push_back(id);
  };
  busy.readTimeout = 2;
  const double owedBound = busy.owedBound;
  const double holdBound = busy.holdBound;
  // What the paster did, with when, for a row that fails.
  QStringList logged;
  QElapsedTimer since;
  since.start();
  busy.debugLogger = [&](const QString& line) { logged.append(QStringLiteral("%1 ms: %2").arg(since.elapsed()).arg(line)); };
  const QString out = home.filePath(QStringLiteral("xterm-busy.txt"));
  for (const Target& t : tableTargets(out)) {
    SCOPED_TRACE(t.name);
    // Each target starts from what the user had: the last row leaves the words.
    selections->lines.clear();
    selections->send("clip-set");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("CLIP-SET")));
    selections->send("prim-set");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("PRIM-SET")));
    keystroke = t.terminal ? Keystroke::shiftInsert : Keystroke::controlV;
    auto target = launch(t.program, t.arguments);
    if (t.terminal) {
      ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(out); }, 60000)) << "xterm's program never started";
    } else {
      ASSERT_TRUE(target->waitFor(QStringLiteral("READY")));
      ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the field never showed on the bus";
    }
    const pid_t pid = static_cast<pid_t>(target->processID());
    // All the field has been given so far.
    QString field;
    const auto fieldText = [&] {
      if (!t.terminal) {
        QString last;
        for (const QString& line : target->lines) {
          if (line.startsWith(QStringLiteral("TEXT "))) last = line.mid(5);
        }
        return last;
      }
      QFile file(out);
      return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    enum class Then { nothing, plainDictationPastTheHold, owedBoundPasses };
    struct Row {
      int dictations;
      double stall;
      Then then = Then::nothing;
      double decision = 0;  // seconds from the paste to its keystroke
    };
    // The single dictation past the read bound is the first half of the hold's row.
    for (const Row row : {Row{1, 0.0}, Row{2, 1.0}, Row{3, 1.0}, Row{2, 3.0}, Row{3, 3.0},
                          Row{1, 3.0, Then::plainDictationPastTheHold}, Row{2, 3.0, Then::owedBoundPasses, 0.4}}) {
      if (row.then == Then::owedBoundPasses && !t.wokenPastTheOwedBound) continue;
      const QString tag = row.then == Then::plainDictationPastTheHold ? QStringLiteral(", then past the hold")
                          : row.then == Then::owedBoundPasses         ? QStringLiteral(", past the owed bound")
                          : row.decision > 0 ? QStringLiteral(", keystroke at %1 s").arg(row.decision)
                                             : QString();
      SCOPED_TRACE(std::to_string(row.dictations) + " after " + std::to_string(row.stall) + " s" + tag.toStdString());
      const bool pastBound = row.stall > busy.readTimeout;
      decisionDelay = row.decision;
      // Shortened for their own rows; distinct from the read bound, so that their timers are told apart.
      busy.owedBound = row.then == Then::owedBoundPasses ? 3.0 : owedBound;
      busy.holdBound = row.then == Then::plainDictationPastTheHold ? 2.5 : holdBound;
      const qsizetype loggedBefore = logged.size();
      const QString fieldBefore = field;
      const int endsBefore = ends;
      const int fallbacksBefore = fallbacks;
      bool armed = row.stall > 0;
      keyboard.beforeKeystroke = [&armed, row, pastBound, pid] {
        if (!std::exchange(armed, false)) return;
        ::kill(pid, SIGSTOP);
        if (!pastBound) QTimer::singleShot(static_cast<int>(row.stall * 1000), [pid] { ::kill(pid, SIGCONT); });
      };
      QString words;
      held.clear();
      std::vector<quint64> waited;
      for (int i = 1; i <= row.dictations; ++i) {
        words = QStringLiteral("[%1 of %2 after %3 s%4]").arg(i).arg(row.dictations).arg(row.stall).arg(tag);
        field += words;
        const size_t keystrokes = keyboard.keystrokes.size();
        if (i > 1) waited.push_back(busy.nextPasteID());
        const size_t heldBefore = held.size();
        ASSERT_EQ(busy.paste(words), TextPaster::Outcome::pasting);
        // Past the read bound a newer one waits for the stopped target until it gives way.
        const bool waits = pastBound && i > 1 && row.then != Then::owedBoundPasses;
        ASSERT_TRUE(test::spinUntil(
            [&] { return waits ? held.size() > heldBefore : keyboard.keystrokes.size() > keystrokes; }, 60000))
            << "the keystroke never went";
      }
      // Each next one waited until the target had taken the last one (or gave way).
      EXPECT_EQ(held, waited);
      const bool newerGiveWay = pastBound && row.dictations > 1 && row.then != Then::owedBoundPasses;
      if (newerGiveWay) {
        // A keystroke that went is never given up for a newer one: the newer ones are not typed, and
        // the target, woken, pastes the first words once.
        words = QStringLiteral("[1 of %1 after %2 s%3]").arg(row.dictations).arg(row.stall).arg(tag);
        field = fieldBefore + words;
      }
      if (pastBound) {
        ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + row.dictations; }, 60000)) << "never ended";
        ASSERT_EQ(fallbacks, fallbacksBefore + row.dictations);
        EXPECT_EQ(*(fallbackReasons.cend() - row.dictations), TextPaster::FallbackReason::notTaken)
            << "the Copied pill shows";
        EXPECT_EQ(std::count(fallbackReasons.cend() - row.dictations, fallbackReasons.cend(),
                             TextPaster::FallbackReason::givenUp),
                  newerGiveWay ? row.dictations - 1 : 0)
            << "each newer one said as not pasted, once";
      }
      // The hold's row wakes its target at once: its shortened hold bound counts from the fallback.
      if (pastBound && row.then != Then::plainDictationPastTheHold) {
        // Another program pastes the last words; a middle-click pastes the selection the user made.
        EXPECT_EQ(test::pasteInAnotherProcess(t.terminal ? "primary" : "clipboard"), words.toUtf8());
        if (!t.terminal) {
          EXPECT_EQ(test::pasteInAnotherProcess("primary"), QByteArray("previous selection"));
          EXPECT_EQ(test::pasteInAnotherProcess("clipboard"), words.toUtf8()) << "the dictation stays";
        }
        if (row.then == Then::owedBoundPasses) {
          ASSERT_TRUE(test::spinUntil(
              [&] {
                // The first one's owed time passed, then the second, which went then, had its own.
                return std::count_if(logged.cbegin() + loggedBefore, logged.cend(), [](const QString& line) {
                         return line.contains(QStringLiteral("not asked for"));
                       }) == row.dictations;
              },
              60000))
              << logged.join('\n').toStdString();
          // Nothing is owed any more: each of its pastes gets what the clipboard holds, the last
          // words, although the first one's request is older than their write.
          field = fieldBefore + words.repeated(row.dictations);
        }
      }
      if (pastBound) ::kill(pid, SIGCONT);
      EXPECT_TRUE(test::spinUntil([&] { return fieldText() == field; }, 60000))
          << "the field holds \"" << fieldText().toStdString() << "\"\n"
          << logged.join('\n').toStdString();
      if (pastBound && row.then != Then::owedBoundPasses) {
        // Its late read counts: the log says so for the last dictation, the only one still owed.
        EXPECT_TRUE(test::spinUntil(
            [&] {
              return std::count_if(logged.cbegin() + loggedBefore, logged.cend(), [](const QString& line) {
                       return line.contains(QStringLiteral("asked for the dictated text"));
                     }) == 1;
            },
            60000))
            << logged.join('\n').toStdString();
      }
      ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + row.dictations; }, 60000)) << "never ended";
      if (!pastBound) {
        EXPECT_EQ(fallbacks, fallbacksBefore) << "read in time";
      }
      if (row.then == Then::owedBoundPasses) {
        // Nothing is owed any more: the words stay where the pill said they are.
        EXPECT_EQ(test::pasteInAnotherProcess(t.terminal ? "primary" : "clipboard"), words.toUtf8());
      } else {
        expectSelectionsRestored();
      }
      EXPECT_FALSE(fieldText().contains(QStringLiteral("previous"))) << "never the older clipboard's";
      keyboard.beforeKeystroke = nullptr;
      if (row.then != Then::plainDictationPastTheHold) continue;

      // The copy came back: the hold bound passing drops nothing, and the next dictation, with
      // no copy between, gives every format back once more.
      ASSERT_TRUE(test::spinUntil([&] { return scheduler.allRun(busy.holdBound); }, 60000))
          << "the hold bound never passed";
      words = QStringLiteral("[plain past the hold]");
      field += words;
      ASSERT_EQ(busy.paste(words), TextPaster::Outcome::pasting);
      EXPECT_TRUE(test::spinUntil([&] { return fieldText() == field; }, 60000))
          << "the field holds \"" << fieldText().toStdString() << "\"\n"
          << logged.join('\n').toStdString();
      ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 2; }, 60000)) << "never ended";
      EXPECT_EQ(fallbacks, fallbacksBefore + 1) << "read in time";
      expectSelectionsRestored();
      EXPECT_FALSE(std::any_of(logged.cbegin() + loggedBefore, logged.cend(),
                               [](const QString& line) { return line.contains(QStringLiteral("no longer kept")); }))
          << logged.join('\n').toStdString();
    }
  }
}

// A dictation whose window never reads it (the focus on a button, which takes no Ctrl+V) keeps the
// user's copy away only while its words are what the clipboard shows: once a later dictation landed
// in another window, the copy comes back, long before the first one's read bound.
TEST_F(DesktopPasteX11Test, AnUnreadDictationThenOneLandedElsewhereGiveTheUsersCopyBack) {
  TextPaster::Steps steps = TextPaster::defaultSteps(locator, keyboard, &primarySelection);
  steps.decide = [this](std::function<void(TextPaster::Decision)> done) {
    const std::optional<RunningApplication> app = frontmost.frontmostApplication();
    const qint32 pid = app ? app->processID : 0;
    Scheduler::main().schedule(0, [done, pid] { done(TextPaster::Decision{true, Keystroke::controlV, pid}); });
  };
  TextPaster twoTargets(clipboard, Scheduler::main(), steps);
  watch(twoTargets);
  // Far beyond what the copy may take to come back: the old paster brought it back never.
  twoTargets.readTimeout = 40;
  auto silent = launch(QStringLiteral(PASTE_TARGET_APP), {});
  ASSERT_TRUE(silent->waitFor(QStringLiteral("READY")));
  silent->send("focus-button");
  ASSERT_TRUE(silent->waitFor(QStringLiteral("FOCUS button")));
  ASSERT_EQ(twoTargets.paste(QStringLiteral("[never read]")), TextPaster::Outcome::pasting);
  ASSERT_TRUE(test::spinUntil([&] { return keyboard.keystrokes.size() == 1; }, 60000));

  auto field = launch(QStringLiteral(PASTE_TARGET_APP), {});
  ASSERT_TRUE(field->waitFor(QStringLiteral("READY")));
  QElapsedTimer timer;
  timer.start();
  ASSERT_EQ(twoTargets.paste(QStringLiteral("[landed]")), TextPaster::Outcome::pasting);
  ASSERT_TRUE(field->waitFor(QStringLiteral("TEXT [landed]")));
  const qint64 landed = timer.elapsed();
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the landed paste never ended";
  expectSelectionsRestored();
  const qint64 back = timer.elapsed();
  std::printf("[ timing   ] the second paste to its text: %lld ms, to the user's copy back: %lld ms\n",
              static_cast<long long>(landed), static_cast<long long>(back));
  EXPECT_LT(back, 20000) << "back within the first dictation's read bound";
  EXPECT_EQ(fallbacks, 0) << "the first one is still owed";
  EXPECT_FALSE(silent->lines.join('\n').contains(QStringLiteral("[landed]")));
  EXPECT_FALSE(field->lines.join('\n').contains(QStringLiteral("[never read]")));
}

// Every way a window reads its paste, each from the user's text, HTML and binary copy and a
// primary selection, with the keystroke at once through the real decision and 0.4 s after the
// paste starts: the window gets the words, never the older copy; a clipboard manager never ends a
// dictation, and one that takes every copy over is no "Not pasted". What the user had is back
// afterwards, save beside a manager that took it over (as text alone, its own way), a long copy
// its owner serves piece by piece included.
TEST_F(DesktopPasteX11Test, EveryWayAWindowReadsItsPasteGetsTheWords) {
  double stubbedDecision = 0;  // none: the real decision
  qint32 targetProcess = 0;     // what a late decision names, as the real one does
  TextPaster::Steps steps = TextPaster::defaultSteps(locator, keyboard, &primarySelection);
  const TextPaster::Decide real = steps.decide;
  steps.decide = [&stubbedDecision, &targetProcess, real](std::function<void(TextPaster::Decision)> done) {
    if (stubbedDecision == 0) return real(std::move(done));
    Scheduler::main().schedule(stubbedDecision, [done, process = targetProcess] {
      done(TextPaster::Decision{true, Keystroke::controlV, process});
    });
  };
  TextPaster readers(clipboard, Scheduler::main(), steps);
  watch(readers);
  readers.readTimeout = 3;
  // What the paster did, with when, for a row that fails.
  QStringList logged;
  QElapsedTimer since;
  since.start();
  readers.debugLogger = [&](const QString& line) { logged.append(QStringLiteral("%1 ms: %2").arg(since.elapsed()).arg(line)); };
  readers.onPasteStart = [&](quint64) { logged.append(QStringLiteral("%1 ms: paste").arg(since.elapsed())); };
  keyboard.beforeKeystroke = [&] { logged.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed())); };
  int copiesNotKept = 0;
  readers.onCopyNotKept = [&](quint64) { ++copiesNotKept; };
  // A long copy, which xclip serves piece by piece, one reader at a time.
  QByteArray longCopy;
  for (int line = 0; longCopy.size() < 2 * 1024 * 1024; ++line) {
    longCopy += QByteArray::number(line).rightJustified(8, '0') + " of a long copy\n";
  }
  longCopy.truncate(2 * 1024 * 1024);
  const QString python = QStringLiteral("/usr/bin/python3");
  struct Row {
    const char* name;
    QString program;
    QStringList arguments;
    const char* manager;  // a manager's way beside it (gtk_target.py manager ...), or none
    bool restored;
    // A window that reads on the owner change and pastes what it read then. Until the paster has
    // seen it read at an owner change, its keystroke does not wait, and the first dictation into
    // it may miss, as the paster's log says; from the second on, the keystroke waits for its read.
    bool readsAtOwnerChange = false;
    // What the user had is the long copy, owned by xclip, instead of text, HTML and binary.
    bool longCopyByXclip = false;
  };
  const std::vector<Row> rows = {
      {"a Qt rich-text field that looks at the formats", QStringLiteral(PASTE_TARGET_APP), {"--rich"}, nullptr, true},
      {"a GTK3 window whose Ctrl+V runs xclip -o", python, {GTK_TARGET, "xclip-entry"}, nullptr, true},
      {"a window that pastes what it read at the last owner change",
       python,
       {GTK_TARGET, "cached-entry"},
       nullptr,
       true,
       true},
      {"a window that reads 200 ms after each owner change",
       python,
       {GTK_TARGET, "cached-entry", "200"},
       nullptr,
       true,
       true},
      {"a window that reads at each owner change, busy 0.15 s at its Ctrl+V",
       python,
       {GTK_TARGET, "cached-entry", "0", "150"},
       nullptr,
       true,
       true},
      {"a window that reads at each owner change, busy 0.3 s at its Ctrl+V",
       python,
       {GTK_TARGET, "cached-entry", "0", "300"},
       nullptr,
       true,
       true},
      {"a GTK3 entry beside a manager that only reads", python, {GTK_TARGET, "entry"}, "poll", true},
      {"a GTK3 entry beside a manager that takes every copy over", python, {GTK_TARGET, "entry"}, "take", false},
      {"a Qt line edit, the user's copy served piece by piece",
       QStringLiteral(PASTE_TARGET_APP),
       {},
       nullptr,
       true,
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    selections->lines.clear();
    selections->send("clip-set");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("CLIP-SET")));
    std::unique_ptr<Child> manager;
    if (row.manager) {
      manager = std::make_unique<Child>(python, QStringList{GTK_TARGET, "manager", row.manager}, environment);
      ASSERT_TRUE(manager->waitFor(QStringLiteral("READY")));
    }
    auto target = launch(row.program, row.arguments);
    ASSERT_TRUE(target->waitFor(QStringLiteral("READY")));
    ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the field never showed on the bus";
    targetProcess = static_cast<qint32>(target->processID());
    const auto fieldText = [&] {
      QString last;
      for (const QString& line : target->lines) {
        if (line.startsWith(QStringLiteral("TEXT "))) last = line.mid(5);
      }
      return last;
    };
    QString field;
    for (const double decision : {0.0, 0.4}) {
      SCOPED_TRACE(decision);
      stubbedDecision = decision;
      const int endsBefore = ends;
      const int fallbacksBefore = fallbacks;
      const QString words = QStringLiteral("[read %1]").arg(decision);
      field += words;
      const int notKeptBefore = copiesNotKept;
      if (row.longCopyByXclip) {
        const qint64 beforeCopy = clipboard.changeCount();
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
        ASSERT_TRUE(xclip.waitForStarted(10000));
        xclip.write(longCopy);
        xclip.closeWriteChannel();
        ASSERT_TRUE(xclip.waitForFinished(10000));
        // xclip's child takes the clipboard after its parent has gone.
        ASSERT_TRUE(test::spinUntil([&] { return clipboard.changeCount() != beforeCopy; }, 60000))
            << "xclip never took the clipboard";
        // Copy History's look at every new copy, limited to far less than this one, comes first.
        bool looked = false;
        clipboard.readContents({{QStringLiteral("text/plain")}, false, 1024 * 1024}, nullptr,
                               [&](const PasteboardContents&) { looked = true; });
        ASSERT_TRUE(test::spinUntil([&] { return looked; }, 60000));
      }
      const qsizetype loggedBefore = logged.size();
      ASSERT_EQ(readers.paste(words), TextPaster::Outcome::pasting);
      if (row.readsAtOwnerChange && decision == 0.0) {
        // Not known yet to read at owner changes: where the words missed, the log says so once its
        // read of the user's copy, offered back, shows what it is.
        ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000)) << "never ended";
        const QString said = QStringLiteral("it may have pasted what it held before");
        const bool landed = test::spinUntil([&] { return fieldText() == field; }, 2000);
        if (!landed) {
          EXPECT_TRUE(test::spinUntil(
              [&] {
                return std::any_of(logged.cbegin() + loggedBefore, logged.cend(),
                                   [&](const QString& line) { return line.contains(said); });
              },
              60000))
              << logged.join('\n').toStdString();
        }
        const QString got = fieldText();
        EXPECT_TRUE(got == field || got == field.chopped(words.size())) << "the field holds \"" << got.toStdString();
        field = got;
        EXPECT_FALSE(fieldText().contains(QStringLiteral("previous"))) << "never the older copy";
        continue;
      }
      EXPECT_TRUE(test::spinUntil([&] { return fieldText() == field; }, 60000))
          << "the field holds \"" << fieldText().toStdString() << "\"\n"
          << logged.join('\n').toStdString() << "\n"
          << target->lines.join('\n').toStdString();
      ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000)) << "never ended";
      if (fallbacks > fallbacksBefore) {
        EXPECT_NE(fallbackReasons.back(), TextPaster::FallbackReason::notTakenClipboardChanged) << "no \"Not pasted\"";
      }
      if (row.manager && std::string(row.manager) == "poll") {
        EXPECT_EQ(fallbacks, fallbacksBefore) << "the manager never ends the dictation";
      }
      if (row.longCopyByXclip) {
        EXPECT_EQ(copiesNotKept, notKeptBefore) << "the copy was kept";
        EXPECT_TRUE(test::spinUntil([&] { return test::pasteInAnotherProcess() == longCopy; }, 60000))
            << "the long copy is not back byte for byte";
        EXPECT_EQ(test::pasteInAnotherProcess("primary"), QByteArray("previous selection"));
        EXPECT_FALSE(fieldText().contains(QStringLiteral("of a long copy"))) << "never the older copy";
      } else if (row.restored) {
        expectSelectionsRestored();
      }
      EXPECT_FALSE(fieldText().contains(QStringLiteral("previous"))) << "never the older copy";
    }
  }
}

// Clipboard managers beside every way a dictation ends (one reads every new owner, the other
// polls as well): they never end a dictation or bring what the user copied back early; they may
// record a dictation, as with any copy, and see what the user had once it is back. Where the pill
// says "Copied", the clipboard holds the words two seconds (four polls) later.
TEST_F(DesktopPasteX11Test, ClipboardManagersNeverEndADictationOrBringTheOlderCopyBack) {
  paster.readTimeout = 2;
  auto target = launch(QStringLiteral(PASTE_TARGET_APP), {});
  ASSERT_TRUE(target->waitFor(QStringLiteral("READY")));
  ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget)) << "the field never showed on the bus";
  const pid_t pid = static_cast<pid_t>(target->processID());
  Child onOwnerChange(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("manager")},
                      environment);
  Child polling(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(GTK_TARGET), QStringLiteral("manager"), QStringLiteral("poll")}, environment);
  ASSERT_TRUE(onOwnerChange.waitFor(QStringLiteral("READY")));
  ASSERT_TRUE(polling.waitFor(QStringLiteral("READY")));
  const auto readsOf = [](const Child& manager, const QString& words) {
    return static_cast<int>(manager.lines.count(QStringLiteral("READ ") + words));
  };

  enum class Way { lands, stalls, keyboardHeld, noPasteTarget };
  std::unique_ptr<Child> prompt;
  for (const Way way : {Way::lands, Way::stalls, Way::keyboardHeld, Way::noPasteTarget}) {
    SCOPED_TRACE(static_cast<int>(way));
    const QString words = QStringLiteral("managed %1").arg(static_cast<int>(way));
    const int endsBefore = ends;
    const int fallbacksBefore = fallbacks;
    if (way == Way::stalls) {
      keyboard.beforeKeystroke = [pid] { ::kill(pid, SIGSTOP); };
    } else if (way == Way::keyboardHeld) {
      prompt = std::make_unique<Child>(QStringLiteral("/usr/bin/python3"),
                                       QStringList{QStringLiteral(GTK_TARGET), QStringLiteral("grab")}, environment);
      ASSERT_TRUE(prompt->waitFor(QStringLiteral("GRABBED")));
    } else if (way == Way::noPasteTarget) {
      prompt.reset();
      target->send("focus-button");
      ASSERT_TRUE(target->waitFor(QStringLiteral("FOCUS button")));
      target->send("disable-paste");
      ASSERT_TRUE(target->waitFor(QStringLiteral("PASTE disabled")));
      ASSERT_TRUE(focusDescribedAs(Verdict::notPasteTarget));
    }
    ASSERT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
    if (way == Way::lands) {
      EXPECT_TRUE(target->waitFor(QStringLiteral("TEXT ") + words));
      ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000));
      EXPECT_EQ(fallbacks, fallbacksBefore);
      expectSelectionsRestored();
      // Four polls on, neither has seen the words.
      const int polls = static_cast<int>(polling.lines.size());
      ASSERT_TRUE(test::spinUntil([&] { return polling.lines.size() >= polls + 4; }, 60000));
      EXPECT_EQ(polling.lines.last(), QStringLiteral("READ previous clipboard")) << "the copy is back";
      continue;
    }
    ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000)) << "never ended";
    ASSERT_EQ(fallbacks, fallbacksBefore + 1);
    EXPECT_EQ(fallbackReasons.back(), way == Way::stalls         ? TextPaster::FallbackReason::notTaken
                                      : way == Way::keyboardHeld ? TextPaster::FallbackReason::keyboardHeld
                                                                 : TextPaster::FallbackReason::noPasteTarget);
    // Both managers read the words once they are the clipboard; four polls on, they still are.
    ASSERT_TRUE(
        test::spinUntil([&] { return readsOf(onOwnerChange, words) > 0 && readsOf(polling, words) > 0; }, 60000));
    ASSERT_TRUE(test::spinUntil([&] { return readsOf(polling, words) >= 5; }, 60000))
        << polling.lines.join('\n').toStdString();
    EXPECT_EQ(test::pasteInAnotherProcess(), words.toUtf8()) << "what the pill said";
    EXPECT_FALSE(polling.lines.last() == QStringLiteral("READ previous clipboard"));
    if (way == Way::stalls) {
      keyboard.beforeKeystroke = nullptr;
      ::kill(pid, SIGCONT);
      EXPECT_TRUE(target->waitFor(QStringLiteral("TEXT managed 0") + words)) << "the late target still gets it";
      // It took its text: what the user had is back.
      expectSelectionsRestored();
    }
  }
}

// Rows of one dictation each into a Qt line edit, with the bounds shortened: the focus moves to
// another window right after the release, a copy is made while the target is busy, the owed text's
// bound passes, and the user's copy was a password.
TEST_F(DesktopPasteX11Test, FocusMovesCopiesMadeMeanwhileAndTheBounds) {
  paster.readTimeout = 1.5;
  paster.owedBound = 3;
  std::vector<QString> logged;
  paster.debugLogger = [&](const QString& line) { logged.push_back(line); };
  auto first = launch(QStringLiteral(PASTE_TARGET_APP), {});
  ASSERT_TRUE(first->waitFor(QStringLiteral("READY")));
  auto entry = launch(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("entry")});
  ASSERT_TRUE(entry->waitFor(QStringLiteral("READY")));
  const auto activate = [](const char* title) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--name"), QString::fromLatin1(title),
                              QStringLiteral("windowactivate"), QStringLiteral("--sync")}) == 0;
  };

  {
    SCOPED_TRACE("the focus moves to another window right after the release");
    ASSERT_TRUE(activate("^Paste target$"));
    ASSERT_TRUE(
        test::spinUntil([&] { return frontmost.frontmostApplication()->processID == first->processID(); }, 60000));
    ASSERT_TRUE(focusDescribedAs(Verdict::pasteTarget));
    keyboard.beforeKeystroke = [&] { activate("^GTK paste target$"); };
    pasteAndTime(QStringLiteral("moved"), [&] { return entry->lines.contains(QStringLiteral("TEXT moved")); });
    keyboard.beforeKeystroke = nullptr;
    EXPECT_EQ(fallbacks, 0) << "no \"did not take it\" pill";
    EXPECT_EQ(entry->lines.filter(QStringLiteral("TEXT ")).size(), 1) << "the words land once";
    EXPECT_TRUE(first->lines.filter(QStringLiteral("TEXT ")).isEmpty());
    // The next dictation goes straight in.
    pasteAndTime(QStringLiteral("moved again"),
                 [&] { return entry->lines.contains(QStringLiteral("TEXT movedmoved again")); });
    EXPECT_EQ(fallbacks, 0);
    expectSelectionsRestored();
  }
  const pid_t pid = static_cast<pid_t>(entry->processID());
  // A paste into the entry, stopped from its keystroke on; `meanwhile` runs once the keystroke is out.
  const auto stalledPaste = [&](const QString& words, const std::function<void()>& meanwhile) {
    const int endsBefore = ends;
    bool armed = true;
    keyboard.beforeKeystroke = [&armed, pid] {
      if (std::exchange(armed, false)) ::kill(pid, SIGSTOP);
    };
    const size_t keystrokes = keyboard.keystrokes.size();
    EXPECT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
    EXPECT_TRUE(test::spinUntil([&] { return keyboard.keystrokes.size() > keystrokes; }, 60000));
    if (meanwhile) meanwhile();
    EXPECT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000)) << "never ended";
    keyboard.beforeKeystroke = nullptr;
  };
  QString field = QStringLiteral("movedmoved again");
  {
    SCOPED_TRACE("a copy made while the target is busy");
    stalledPaste(QStringLiteral(" busy"), [] {
      QProcess copy;
      copy.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
      ASSERT_TRUE(copy.waitForStarted(10000));
      copy.write("copied meanwhile");
      copy.closeWriteChannel();
      ASSERT_TRUE(copy.waitForFinished(10000));
    });
    // The pill does not invite a paste: that would paste the copy.
    EXPECT_EQ(fallbackReasons.back(), TextPaster::FallbackReason::notTakenClipboardChanged);
    ::kill(pid, SIGCONT);
    field += QStringLiteral("copied meanwhile");
    EXPECT_TRUE(entry->waitFor(QStringLiteral("TEXT ") + field)) << "the busy target pastes what the clipboard holds";
    EXPECT_EQ(test::pasteInAnotherProcess(), QByteArray("copied meanwhile")) << "the copy is kept";
  }
  {
    SCOPED_TRACE("the owed text's bound passes");
    logged.clear();
    stalledPaste(QStringLiteral(" late"), nullptr);
    EXPECT_EQ(fallbackReasons.back(), TextPaster::FallbackReason::notTaken);
    ASSERT_TRUE(test::spinUntil(
        [&] {
          return std::any_of(logged.cbegin(), logged.cend(),
                             [](const QString& line) { return line.contains(QStringLiteral("not asked for")); });
        },
        60000));
    ::kill(pid, SIGCONT);
    field += QStringLiteral(" late");
    EXPECT_TRUE(entry->waitFor(QStringLiteral("TEXT ") + field)) << "what the clipboard holds: the words";
    EXPECT_EQ(test::pasteInAnotherProcess(), QByteArray(" late")) << "and they stay: nothing is owed any more";
  }
  {
    SCOPED_TRACE("the user's copy was a password");
    selections->lines.clear();
    selections->send("clip-set-secret");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("CLIP-SET")));
    stalledPaste(QStringLiteral(" secret"), nullptr);
    EXPECT_EQ(fallbackReasons.back(), TextPaster::FallbackReason::notTaken);
    ::kill(pid, SIGCONT);
    field += QStringLiteral(" secret");
    EXPECT_TRUE(entry->waitFor(QStringLiteral("TEXT ") + field));
    EXPECT_EQ(test::pasteInAnotherProcess(), QByteArray(" secret")) << "the password is not back after the bound";
  }
}

// Quit (SIGTERM) right after a dictation's keystroke, and the quit ends with status 0. Where the
// target is busy, its words are what the clipboard holds at exit, and a clipboard manager that
// takes SAVE_TARGETS receives them, never the older copy a window waking later would paste.
// Where the words landed, the manager receives every format of what the user had copied.
TEST_F(DesktopPasteX11Test, QuitHandsAClipboardManagerTheWordsOrTheUsersCopy) {
  auto target = launch(QStringLiteral(PASTE_TARGET_APP), {});
  ASSERT_TRUE(target->waitFor(QStringLiteral("READY")));
  const pid_t pid = static_cast<pid_t>(target->processID());
  for (const bool busy : {true, false}) {
    SCOPED_TRACE(busy ? "a busy target" : "the words landed");
    selections->lines.clear();
    selections->send("clip-set");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("CLIP-SET")));
    Child manager(QStringLiteral(MANAGER_STAND_IN), {}, environment);
    ASSERT_TRUE(manager.waitFor(QStringLiteral("READY")));
    Child app(QStringLiteral(QUIT_HARNESS), {}, environment);
    ASSERT_TRUE(app.waitFor(QStringLiteral("READY")));
    const QString words = busy ? QStringLiteral("said before quitting") : QStringLiteral(" and landed");
    if (busy) ::kill(pid, SIGSTOP);
    app.send(("paste " + words).toUtf8().constData());
    ASSERT_TRUE(app.waitFor(QStringLiteral("KEYSTROKE")));
    if (!busy) {
      ASSERT_TRUE(test::spinUntil(
          [&] {
            return std::any_of(target->lines.cbegin(), target->lines.cend(), [&](const QString& line) {
              return line.startsWith(QStringLiteral("TEXT ")) && line.endsWith(words);
            });
          },
          60000));
    }
    ::kill(static_cast<pid_t>(app.processID()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(30000));
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    ASSERT_TRUE(manager.waitFor(QStringLiteral("DONE")));
    const QString saved = manager.lines.join('\n');
    if (busy) {
      EXPECT_TRUE(manager.lines.contains(QStringLiteral("SAVED text/plain ") + words.toUtf8().toHex())) << saved.toStdString();
      EXPECT_FALSE(saved.contains(QByteArray("previous clipboard").toHex())) << "never the older copy";
      ::kill(pid, SIGCONT);
      continue;
    }
    EXPECT_TRUE(manager.lines.contains(QStringLiteral("SAVED text/plain ") + QByteArray("previous clipboard").toHex()));
    EXPECT_TRUE(
        manager.lines.contains(QStringLiteral("SAVED text/html ") + QByteArray("<i>previous</i> clipboard").toHex()));
    EXPECT_TRUE(manager.lines.contains(QStringLiteral("SAVED application/x-wendril-test ") + binaryFormat().toHex()))
        << saved.toStdString();
  }
}

}  // namespace
}  // namespace wendril
