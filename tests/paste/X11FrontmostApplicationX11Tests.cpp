// The frontmost application as the X server tells it, with the window manager's hints played
// by the test itself; whether a process is at work, with real processes of the test's; how a
// window answers a ping. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <csignal>
#include <memory>

#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11PasteSupport.h"
#include "support/Await.h"

// Xlib defines macros (Status, Bool, None...) that clash with Qt: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wendril {
namespace {

constexpr qint32 editorPID = 4242;
constexpr qint32 viewerPID = 4343;

class X11FrontmostApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    root = DefaultRootWindow(display);
    editor = makeWindow(50, 60, 300, 200, editorPID, "Editor");
    viewer = makeWindow(400, 100, 200, 150, viewerPID, nullptr);
  }
  void TearDown() override {
    XDeleteProperty(display, root, atom("_NET_ACTIVE_WINDOW"));
    XDeleteProperty(display, root, atom("_NET_CLIENT_LIST_STACKING"));
    XDestroyWindow(display, viewer);
    if (editor) XDestroyWindow(display, editor);
    XCloseDisplay(display);
  }

  Atom atom(const char* name) { return XInternAtom(display, name, False); }

  Window makeWindow(int x, int y, int width, int height, long pid, const char* windowClass) {
    const Window w = XCreateSimpleWindow(display, root, x, y, width, height, 0, 0, 0);
    XChangeProperty(display, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    if (windowClass) {
      XClassHint hint{const_cast<char*>("app"), const_cast<char*>(windowClass)};
      XSetClassHint(display, w, &hint);
    }
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }

  void setWindows(const char* property, std::vector<long> windows) {
    XChangeProperty(display, root, atom(property), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(windows.data()), static_cast<int>(windows.size()));
    XSync(display, False);
  }

  Display* display = nullptr;
  Window root = 0;
  Window editor = 0;
  Window viewer = 0;
  X11FrontmostApplication frontmost;
};

TEST_F(X11FrontmostApplicationTest, FollowsTheWindowManagersActiveWindow) {
  int activations = 0;
  frontmost.addActivationObserver([&] { ++activations; });

  setWindows("_NET_ACTIVE_WINDOW", {static_cast<long>(editor)});
  ASSERT_TRUE(test::spinUntil([&] { return activations >= 1; }, 30000)) << "activations >= 1";
  EXPECT_EQ(frontmost.frontmostApplication(), (RunningApplication{editorPID, QStringLiteral("Editor")}));
  EXPECT_EQ(frontmost.frontWindow(editorPID), (FrontWindow{static_cast<quint32>(editor), QRect(50, 60, 300, 200)}));

  // Another process's window: the topmost of its windows in the stacking order.
  EXPECT_EQ(frontmost.frontWindow(viewerPID), std::nullopt);
  setWindows("_NET_CLIENT_LIST_STACKING", {static_cast<long>(viewer), static_cast<long>(editor)});
  EXPECT_EQ(frontmost.frontWindow(viewerPID), (FrontWindow{static_cast<quint32>(viewer), QRect(400, 100, 200, 150)}));

  // Decorations count towards the bounds.
  long extents[4] = {2, 3, 20, 4};  // left, right, top, bottom
  XChangeProperty(display, editor, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(extents), 4);
  XSync(display, False);
  EXPECT_EQ(frontmost.frontWindow(editorPID)->bounds, QRect(48, 40, 305, 224));

  const int before = activations;
  setWindows("_NET_ACTIVE_WINDOW", {static_cast<long>(viewer)});
  ASSERT_TRUE(test::spinUntil([&] { return activations > before; }, 30000)) << "activations > before";
  const auto viewerApp = frontmost.frontmostApplication();
  ASSERT_TRUE(viewerApp);
  EXPECT_EQ(viewerApp->processID, viewerPID);
}

TEST_F(X11FrontmostApplicationTest, WithoutWindowManagerTheFocusDecidesAndVanishedWindowsAreNone) {
  XSetInputFocus(display, viewer, RevertToParent, CurrentTime);
  XSync(display, False);
  const auto app = frontmost.frontmostApplication();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processID, viewerPID);

  setWindows("_NET_ACTIVE_WINDOW", {static_cast<long>(editor)});
  XDestroyWindow(display, editor);
  editor = 0;
  XSync(display, False);
  EXPECT_EQ(frontmost.frontmostApplication(), std::nullopt);
  EXPECT_EQ(frontmost.frontWindow(editorPID), std::nullopt);
}

// A process of the test's: a shell running `script`, its output read line by line.
class ShellProcess {
 public:
  explicit ShellProcess(const QString& script) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).trimmed());
    });
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    process.waitForStarted();
  }
  ~ShellProcess() {
    for (const qint32 pid : stopped) ::kill(pid, SIGCONT);
    for (const qint32 pid : started) ::kill(pid, SIGKILL);
    process.kill();
    process.waitForFinished(5000);
  }
  qint32 pid() const { return static_cast<qint32>(process.processId()); }
  // The next line it prints, as a process it started.
  qint32 startedChild() {
    const qsizetype before = lines.size();
    if (!test::spinUntil([&] { return lines.size() > before; }, 30000)) return 0;
    started.push_back(lines.at(before).toInt());
    return started.back();
  }
  void stop(qint32 child) {
    ::kill(child, SIGSTOP);
    stopped.push_back(child);
  }

  QProcess process;
  QStringList lines;
  std::vector<qint32> started;
  std::vector<qint32> stopped;
};

char stateOf(qint32 pid) {
  const std::optional<x11paste::ProcessStatus> status = x11paste::processStatus(pid);
  return status ? status->state : 0;
}

std::optional<bool> askAtWork(X11FrontmostApplication& frontmost, qint32 pid, double startedWithinSeconds) {
  std::optional<bool> answer;
  frontmost.lookAtWork(pid, startedWithinSeconds, [&](bool atWork) { answer = atWork; });
  test::spinUntil([&] { return answer.has_value(); }, 30000);
  return answer;
}

// At work is the target's own threads, its session's children, its own program's and what it started
// since the keystroke: never a stopped process, nor an older job of another program and session (a
// shell's stopped job, a busy sibling).
TEST(X11FrontmostApplicationWorkTest, AtWorkIsItsOwnThreadsAndWhatItStartedSinceStoppedOnesAndOlderOnesNot) {
  struct Case {
    const char* name;
    const char* script;  // the target; a child it starts prints its number
    bool startsChild;
    bool stopChild;
    bool stopTarget;
    double clockAheadSeconds;  // how long ago the child started, as far as the look knows
    bool atWork;
  };
  // The shell waits on its input (idle) until told to start a busy child, then waits again.
  const char* withChild = "read go; yes > /dev/null & echo $!; read never";
  // As a terminal's shell job: a session of its own.
  const char* withJob = "read go; setsid yes > /dev/null & echo $!; read never";
  // As a sandboxed browser's page: its own program again, in a session of its own.
  const char* withOwnProgram = "read go; setsid /bin/sh -c 'while :; do :; done' & echo $!; read never";
  const std::vector<Case> cases = {
      {"an idle target", "exec sleep 600", false, false, false, 0, false},
      {"a busy thread of its own", "exec yes > /dev/null", false, false, false, 0, true},
      {"a stopped target", "exec yes > /dev/null", false, false, true, 0, false},
      {"a busy child started after the keystroke", withChild, true, false, false, 0, true},
      {"a busy job of another session started before the keystroke", withJob, true, false, false, 10, false},
      {"a busy child of its own session started before the keystroke (a browser's page)", withChild, true, false, false,
       10, true},
      {"a busy process of its own program and another session started before the keystroke", withOwnProgram, true,
       false, false, 10, true},
      {"a stopped child", withChild, true, true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    X11FrontmostApplication frontmost;
    frontmost.secondsSinceBoot = [ahead = c.clockAheadSeconds] { return x11paste::secondsSinceBoot() + ahead; };
    ShellProcess target(QString::fromLatin1(c.script));
    ASSERT_GT(target.pid(), 0);
    qint32 child = 0;
    if (c.startsChild) {
      target.process.write("go\n");
      child = target.startedChild();
      ASSERT_GT(child, 0);
      if (c.script == withJob || c.script == withOwnProgram) {
        // Its session is its own only once setsid has run in it.
        const auto sessionOf = [](qint32 pid) {
          const std::optional<x11paste::ProcessStatus> status = x11paste::processStatus(pid);
          return status ? status->session : 0;
        };
        ASSERT_TRUE(test::spinUntil([&] { return sessionOf(child) == child; }, 30000));
      }
      if (c.script == withOwnProgram) {
        // setsid runs the shell only after it made the session.
        const auto programOf = [](qint32 pid) { return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)); };
        ASSERT_TRUE(test::spinUntil([&] { return programOf(child) == programOf(target.pid()); }, 30000));
      }
      if (c.stopChild) {
        target.stop(child);
        ASSERT_TRUE(test::spinUntil([&] { return stateOf(child) == 'T'; }, 30000));
      }
    }
    if (c.stopTarget) {
      target.stop(target.pid());
      ASSERT_TRUE(test::spinUntil([&] { return stateOf(target.pid()) == 'T'; }, 30000));
    }
    // A target whose own threads must not count is waiting for its input before it is asked about.
    if (!c.stopTarget && (c.startsChild || !c.atWork)) {
      ASSERT_TRUE(test::spinUntil([&] { return stateOf(target.pid()) == 'S'; }, 30000)) << stateOf(target.pid());
    }
    EXPECT_EQ(askAtWork(frontmost, target.pid(), 5.0), std::optional<bool>(c.atWork));
  }
}

TEST(X11FrontmostApplicationWorkTest, AProcessThatIsGoneIsNotAtWork) {
  X11FrontmostApplication frontmost;
  QProcess ended;
  ended.start(QStringLiteral("/bin/true"));
  ASSERT_TRUE(ended.waitForFinished(30000));
  EXPECT_EQ(askAtWork(frontmost, static_cast<qint32>(ended.processId()), 5.0), std::optional<bool>(false));
}

// A GTK window answers the ping its client gets; stopped, it is silent; a window that does not list
// the ping among its protocols, or is gone, tells nothing.
TEST(X11FrontmostApplicationPingTest, AGtkWindowAnswersStoppedItIsSilentAWindowWithoutThePingTellsNothing) {
  using Answer = FrontmostApplication::PingAnswer;
  X11FrontmostApplication frontmost;
  ShellProcess gtk(
      QStringLiteral("exec /usr/bin/python3 -c 'import gi\n"
                     "gi.require_version(\"Gtk\", \"3.0\")\n"
                     "from gi.repository import Gtk, GLib\n"
                     "w = Gtk.Window(title=\"ping\")\n"
                     "w.connect(\"destroy\", Gtk.main_quit)\n"
                     "w.show_all()\n"
                     "GLib.idle_add(lambda: print(w.get_window().get_xid(), flush=True))\n"
                     "Gtk.main()'"));
  ASSERT_TRUE(test::spinUntil([&] { return !gtk.lines.isEmpty(); }, 60000)) << "the GTK window never came up";
  const quint32 window = gtk.lines.first().toUInt();
  ASSERT_NE(window, 0u);

  const auto ping = [&](quint32 w, double timeout) {
    std::optional<Answer> answer;
    frontmost.pingWindow(w, timeout, [&](Answer a) { answer = a; });
    test::spinUntil([&] { return answer.has_value(); }, 60000);
    return answer;
  };
  EXPECT_EQ(ping(window, 30), std::optional(Answer::answered));
  EXPECT_EQ(ping(window, 30), std::optional(Answer::answered)) << "a second ping is told apart from the first";

  gtk.stop(gtk.pid());
  ASSERT_TRUE(test::spinUntil([&] { return stateOf(gtk.pid()) == 'T'; }, 30000));
  EXPECT_EQ(ping(window, 0.3), std::optional(Answer::silent));

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window bare = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(display, bare);
  XSync(display, False);
  EXPECT_EQ(ping(static_cast<quint32>(bare), 0.3), std::optional(Answer::notSupported));
  XDestroyWindow(display, bare);
  XSync(display, False);
  EXPECT_EQ(ping(static_cast<quint32>(bare), 0.3), std::optional(Answer::notSupported)) << "a window that is gone";
  XCloseDisplay(display);
}

}  // namespace
}  // namespace wendril
