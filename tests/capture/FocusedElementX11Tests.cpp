// The paste decision beside a real GTK3 window that stops answering accessibility, as a busy
// application does: it still gets the keystroke and, once awake, the text; a focus that really
// takes no paste still gets none. Calls to an application wait 300 ms at most, as on a desktop.
// Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <csignal>
#include <optional>
#include <utility>
#include <vector>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"
#include "support/TestProgram.h"
#include "support/X11TestDesktop.h"

namespace wendril {
namespace {

using Keystroke = KeyboardSynthesizer::PasteKeystroke;
using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;
using Status = PasteTargetObservation::Status;

// The GTK3 window, driven line by line.
class GtkWindow : public test::TestProgram {
 public:
  explicit GtkWindow(const char* firstFocus)
      : TestProgram(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(GTK_FOCUS_WINDOW), QString::fromLatin1(firstFocus)}) {}
  pid_t pid() const { return static_cast<pid_t>(processID()); }
};

class FocusedElementX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    windowManager = new test::TestWindowManager;
    ASSERT_TRUE(windowManager->runs()) << "openbox never came up";
  }
  static void TearDownTestSuite() {
    delete windowManager;
    windowManager = nullptr;
  }

  void SetUp() override {
    // The decision is given all the time it needs: what it answers is what the calls found.
    locator.timeLimit = 30;
    locator.setDebugLogger([this](DebugLogCategory, const QString& line) { logged.append(line); });
  }

  std::optional<TextPaster::Decision> decide() {
    auto requester = std::make_shared<bool>(true);
    std::optional<TextPaster::Decision> decision;
    TextPaster::decidePaste(locator, requester, [&](TextPaster::Decision d) { decision = d; });
    test::spinUntil([&] { return decision.has_value(); }, 60000);
    return decision;
  }

  bool observed(const GtkWindow& window, Status status) {
    return test::spinUntil(
        [&] {
          return monitor.observation && monitor.observation->processID == window.pid() &&
                 monitor.observation->status == status;
        },
        60000);
  }

  static inline test::TestWindowManager* windowManager = nullptr;
  AtSpiThread accessibility{300};
  X11FrontmostApplication frontmost;
  XTestKeyboardSynthesizer keyboard;
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
  QStringList logged;
};

TEST_F(FocusedElementX11Test, ABusyWindowGetsTheKeystrokeAndTheTextOnceAwake) {
  enum class Busy {
    no,
    stoppedBeforeRelease,  // the test stops it, as at the chord's release
    stopsAsItFocusesEntry  // it moves the focus into its entry and stops right then
  };
  struct Row {
    const char* name;
    const char* firstFocus;
    Verdict describedAs;  // while it answers
    Busy busy;
    bool keystroke;
    bool logsNoAnswer;
  };
  const std::vector<Row> rows = {
      {"an entry stopped before the release", "entry", Verdict::pasteTarget, Busy::stoppedBeforeRelease, true, false},
      {"a window that stops as it focuses its entry", "button", Verdict::notPasteTarget, Busy::stopsAsItFocusesEntry,
       true, true},
      {"a focused button that answers", "button", Verdict::notPasteTarget, Busy::no, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GtkWindow window(row.firstFocus);
    ASSERT_TRUE(window.waitFor(QStringLiteral("READY")));
    ASSERT_TRUE(test::spinUntil(
        [&] {
          const auto app = frontmost.frontmostApplication();
          return app && app->processID == window.pid();
        },
        60000))
        << "the window never became the active one";
    ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == row.describedAs; }, 60000))
        << "the focus never showed on the bus";

    if (row.busy == Busy::stopsAsItFocusesEntry) {
      // The focus was last seen, for certain, on the button.
      window.send("entry");
      ASSERT_TRUE(observed(window, Status::editable));
      window.send("button");
      ASSERT_TRUE(observed(window, Status::nonEditable));
    }
    const QString text = QStringLiteral("said while the window was busy");
    QGuiApplication::clipboard()->setText(text);
    if (row.busy == Busy::stoppedBeforeRelease) ::kill(window.pid(), SIGSTOP);
    if (row.busy == Busy::stopsAsItFocusesEntry) {
      window.send("entry-then-stop");
      ASSERT_TRUE(window.waitFor(QStringLiteral("STOPPING")));
    }
    if (row.busy != Busy::no) {
      ASSERT_TRUE(test::spinUntil([&] { return window.stopped(); }, 60000));
    }

    logged.clear();
    const std::optional<TextPaster::Decision> decision = decide();
    ASSERT_TRUE(decision) << "the decision never came";
    EXPECT_EQ(decision->paste, row.keystroke);
    EXPECT_EQ(decision->keystroke, Keystroke::controlV);
    if (row.logsNoAnswer) {
      EXPECT_EQ(logged.join('\n').toStdString(),
                "Accessibility did not answer in time about the focused element of "
                "Gtk_focus_window.py; the paste keystroke is sent anyway.");
    }
    if (!decision->paste) continue;

    std::optional<KeyboardSynthesizer::KeystrokeResult> posted;
    keyboard.postPasteKeystroke(decision->keystroke, [&](KeyboardSynthesizer::KeystrokeResult r) { posted = r; });
    ASSERT_TRUE(test::spinUntil([&] { return posted.has_value(); }, 60000));
    EXPECT_EQ(*posted, KeyboardSynthesizer::KeystrokeResult::posted);
    ::kill(window.pid(), SIGCONT);
    EXPECT_TRUE(window.waitFor(QStringLiteral("TEXT ") + text)) << window.lines.join('\n').toStdString();
  }
}

// What the decision rests on: the accessibility layer tells a window that answers "no" from one
// that does not answer.
TEST_F(FocusedElementX11Test, TheAccessibilityLayerTellsSilenceFromNo) {
  GtkWindow window("button");
  ASSERT_TRUE(window.waitFor(QStringLiteral("READY")));
  ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == Verdict::notPasteTarget; }, 60000))
      << "the button never showed on the bus";
  const AXElement button = test::askFocusedElement(locator, window.pid());
  ASSERT_TRUE(button);
  struct Read {
    std::optional<bool> editable;
    std::optional<QString> role;
    quint64 unanswered = 0;
  };
  const auto read = [&] {
    return test::askAccessibility<Read>(accessibility, [button](Accessibility& ax) {
      const quint64 before = ax.unansweredReads();
      Read r{ax.isEditable(button), ax.role(button), 0};
      r.unanswered = ax.unansweredReads() - before;
      return r;
    });
  };
  const std::optional<Read> answering = read();
  ASSERT_TRUE(answering);
  EXPECT_EQ(answering->editable, false);
  EXPECT_EQ(answering->role, QStringLiteral("AXButton"));
  EXPECT_EQ(answering->unanswered, 0u) << "a real answer";

  ::kill(window.pid(), SIGSTOP);
  ASSERT_TRUE(test::spinUntil([&] { return window.stopped(); }, 60000));
  const std::optional<Read> silent = read();
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->editable, std::nullopt);
  EXPECT_EQ(silent->role, std::nullopt);
  EXPECT_GE(silent->unanswered, 2u) << "each read that got no answer is counted";
  ::kill(window.pid(), SIGCONT);
}

// gnome-text-editor (GTK4) focused before accessibility is first read here: no focus event is seen,
// and only a walk of its window finds the text view, 14 levels down, below containers that never
// say SHOWING.
TEST(FocusedElementGtk4X11Test, ItsTextViewIsFoundByAWalkBeforeAnyFocusEventIsSeen) {
  const QString editorProgram = QStringLiteral("/usr/bin/gnome-text-editor");
  if (!QFile::exists(editorProgram)) GTEST_SKIP() << "gnome-text-editor is not installed (scripts/deps.sh)";
  test::TestWindowManager windowManager;
  ASSERT_TRUE(windowManager.runs()) << "openbox never came up";
  X11FrontmostApplication frontmost;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
  test::TestProgram editor(editorProgram, {QStringLiteral("--standalone")}, environment);
  const qint32 pid = editor.processID();
  ASSERT_TRUE(test::spinUntil(
      [&] {
        const auto app = frontmost.frontmostApplication();
        return app && app->processID == pid;
      },
      60000))
      << "the editor never became the active one";

  AtSpiThread accessibility{300};
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
  locator.timeLimit = 30;
  ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == Verdict::pasteTarget; }, 60000))
      << "the text view was never found";
  // What the walk found is the text view (asked again until a walk ends in time on a loaded machine).
  std::optional<QString> role;
  EXPECT_TRUE(test::spinUntil(
      [&] {
        role = test::askAccessibility<std::optional<QString>>(
                   accessibility,
                   [pid, &locator](Accessibility& ax) -> std::optional<QString> {
                     const AXElement view =
                         FocusedElementLocator::focusedElement(ax, pid, locator.clock(), locator.walkTimeLimit);
                     return view ? ax.role(view) : std::nullopt;
                   })
                   .value_or(std::nullopt);
        return role.has_value();
      },
      60000));
  EXPECT_EQ(role, QStringLiteral("AXTextArea"));
}

// gnome-text-editor (GTK4) draws its text view 14 levels below its window, it and its 13 ancestors
// without SHOWING. Found by a walk before any focus event was seen and through the focus events
// after; once it was stopped 3 s, as a busy editor is, two more dictations still land in it.
TEST_F(FocusedElementX11Test, AGtk4EditorTakesDictationsBeforeAndAfterItWasBusy) {
  const QString editorProgram = QStringLiteral("/usr/bin/gnome-text-editor");
  if (!QFile::exists(editorProgram)) GTEST_SKIP() << "gnome-text-editor is not installed (scripts/deps.sh)";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Its own settings, in the test's home: no session restored from another run.
  environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
  test::TestProgram editor(editorProgram, {QStringLiteral("--standalone")}, environment);
  const qint32 pid = editor.processID();
  ASSERT_TRUE(test::spinUntil(
      [&] {
        const auto app = frontmost.frontmostApplication();
        return app && app->processID == pid;
      },
      60000))
      << "the editor never became the active one";
  ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).verdict == Verdict::pasteTarget; }, 60000))
      << "the text view was never found";

  const auto dictate = [&](const QString& words) {
    QGuiApplication::clipboard()->setText(words);
    const std::optional<TextPaster::Decision> decision = decide();
    ASSERT_TRUE(decision) << "the decision never came";
    ASSERT_TRUE(decision->paste) << logged.join('\n').toStdString();
    std::optional<KeyboardSynthesizer::KeystrokeResult> posted;
    keyboard.postPasteKeystroke(decision->keystroke, [&](KeyboardSynthesizer::KeystrokeResult r) { posted = r; });
    ASSERT_TRUE(test::spinUntil([&] { return posted.has_value(); }, 60000));
    ASSERT_EQ(*posted, KeyboardSynthesizer::KeystrokeResult::posted);
    EXPECT_TRUE(test::spinUntil(
        [&] {
          const AXElement field = test::askFocusedElement(locator, pid);
          if (!field) return false;
          const auto text = test::askAccessibility<std::optional<QString>>(
              accessibility, [field](Accessibility& ax) { return FocusedElementLocator::elementText(ax, field); });
          return text && *text && (*text)->endsWith(words);
        },
        60000))
        << "the words never showed in the editor";
  };
  dictate(QStringLiteral("first words"));

  ::kill(pid, SIGSTOP);
  ASSERT_TRUE(test::spinUntil([&] { return editor.stopped(); }, 60000));
  // Asked while it is busy, as a dictation then does; the answer does not matter here.
  (void)test::askCanPaste(locator);
  QElapsedTimer busy;
  busy.start();
  test::spinUntil([&] { return busy.elapsed() >= 3000; }, 60000);
  ::kill(pid, SIGCONT);

  dictate(QStringLiteral(" second words"));
  dictate(QStringLiteral(" third words"));
}

}  // namespace
}  // namespace wendril
