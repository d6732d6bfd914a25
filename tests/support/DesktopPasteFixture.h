#pragma once
// The desktop the X11 paste tests run on: a window manager for the suite, what the user had copied
// and selected (owned by another process, PASTE_TARGET_APP --selections-only), and the product's
// paster over the real accessibility thread, clipboard, primary selection and XTest. Needs
// PASTE_TARGET_APP defined; run under tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"
#include "support/AccessibilityAwait.h"
#include "support/Await.h"
#include "support/PasterLog.h"
#include "support/X11TestDesktop.h"

namespace wendril::test {

// A program of the test, its output read line by line.
class Child {
 public:
  Child(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).chopped(1));
    });
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
  }
  ~Child() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }
  void send(const char* command) {
    process.write(QByteArray(command) + '\n');
    process.waitForBytesWritten(1000);
  }
  bool waitFor(const QString& line, int timeoutMs = 60000) {
    return test::spinUntil([&] { return lines.contains(line); }, timeoutMs);
  }
  // The lines a command prints up to its "END".
  QStringList dump(const char* command) {
    lines.clear();
    send(command);
    if (!waitFor(QStringLiteral("END"))) return {};
    return lines;
  }
  qint32 processID() const { return static_cast<qint32>(process.processId()); }

  QProcess process;
  QStringList lines;
};

// Passes the keystrokes on and notes which ones were asked for; `beforeKeystroke` runs just
// before one is sent.
class RecordingKeyboard final : public KeyboardSynthesizer {
 public:
  bool canPostPasteKeystroke(PasteKeystroke keystroke) override { return inner.canPostPasteKeystroke(keystroke); }
  void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(KeystrokeResult)> done) override {
    keystrokes.push_back(keystroke);
    if (beforeKeystroke) beforeKeystroke();
    inner.postPasteKeystroke(keystroke, std::move(done));
  }
  XTestKeyboardSynthesizer inner;
  std::vector<PasteKeystroke> keystrokes;
  std::function<void()> beforeKeystroke;
};

inline QStringList formatLines(const QList<QPair<QString, QByteArray>>& formats) {
  QStringList lines;
  for (const auto& [type, bytes] : formats) lines.append(QStringLiteral("FORMAT ") + type + ' ' + bytes.toHex());
  return lines;
}

inline QByteArray binaryFormat() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  return bytes;
}

class DesktopPasteFixture : public ::testing::Test {
 protected:
  using Keystroke = KeyboardSynthesizer::PasteKeystroke;
  using Verdict = FocusedElementLocator::PasteTargetAnswer::Verdict;

  static void SetUpTestSuite() {
    windowManager = new QProcess;
    windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(test::spinUntil([] { return windowManagerRuns(); }, 60000)) << "openbox never came up";
  }
  static void TearDownTestSuite() {
    windowManager->terminate();
    if (!windowManager->waitForFinished(5000)) windowManager->kill();
    windowManager->waitForFinished(5000);
    delete windowManager;
    windowManager = nullptr;
    // The tests after these ones run without a window manager.
    test::removeWindowManagerHints();
  }

  void SetUp() override {
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // What the user had copied and selected, owned by a program without a window.
    selections =
        std::make_unique<Child>(QStringLiteral(PASTE_TARGET_APP), QStringList{"--selections-only"}, environment);
    ASSERT_TRUE(selections->waitFor(QStringLiteral("READY")));
    selections->send("clip-set");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("CLIP-SET")));
    selections->send("prim-set");
    ASSERT_TRUE(selections->waitFor(QStringLiteral("PRIM-SET")));

    // A loaded test machine answers slower than a desktop.
    locator.timeLimit = 30;
    locator.walkTimeLimit = 5;
    paster.readTimeout = 10;
    watch(paster);
  }

  // Counts the ends and fallbacks of a paster's pastes.
  void watch(TextPaster& watched) {
    watched.onPaste = [this](const PasteSession& session) { sessions.push_back(session); };
    watched.onPasteEnd = [this](quint64) { ++ends; };
    watched.onPasteFallback = [this](quint64, Keystroke, TextPaster::FallbackReason reason) {
      ++fallbacks;
      fallbackReasons.push_back(reason);
    };
    logPasterInto(watched, since, pasterLog);
  }

  // What the paster did, with when, for a row that fails.
  void TearDown() override { printPasterLogIfFailed(pasterLog); }

  // Starts a program and waits until its window is the active one.
  std::unique_ptr<Child> launch(const QString& program, const QStringList& arguments) {
    auto child = std::make_unique<Child>(program, arguments, environment);
    const bool front = test::spinUntil(
        [&] {
          const auto app = frontmost.frontmostApplication();
          return app && app->processID == child->processID();
        },
        60000);
    EXPECT_TRUE(front) << program.toStdString() << " never became the active window";
    return child;
  }

  // Waits until accessibility describes the focused element as `verdict`.
  bool focusDescribedAs(Verdict verdict) {
    return test::spinUntil([&] { return test::askCanPaste(locator).verdict == verdict; }, 60000);
  }

  // Pastes and waits for `landed`; the milliseconds from the paste to the text being there.
  qint64 pasteAndTime(const QString& text, const std::function<bool()>& landed) {
    const int endsBefore = ends;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(paster.paste(text), TextPaster::Outcome::pasting);
    EXPECT_TRUE(test::spinUntil(landed, 60000)) << "the text never landed";
    const qint64 elapsed = timer.elapsed();
    EXPECT_TRUE(test::spinUntil([&] { return ends > endsBefore; }, 60000)) << "the paste never ended";
    return elapsed;
  }

  // The clipboard and the primary selection as another program sees them: what the user had.
  void expectSelectionsRestored() {
    const QStringList clipboard = formatLines({{QStringLiteral("text/plain"), "previous clipboard"},
                                               {QStringLiteral("text/html"), "<i>previous</i> clipboard"},
                                               {QStringLiteral("application/x-wendril-test"), binaryFormat()}});
    const QStringList primary = formatLines({{QStringLiteral("text/plain"), "previous selection"}});
    // Another program learns of a new owner from an X event of its own, which on a loaded
    // machine can come after the question: ask until it has caught up.
    QStringList seen;
    const auto holds = [&](const char* command, const QStringList& expected) {
      return test::spinUntil(
          [&] {
            seen = selections->dump(command);
            return std::all_of(expected.cbegin(), expected.cend(), [&](const QString& l) { return seen.contains(l); });
          },
          60000);
    };
    EXPECT_TRUE(holds("clip-dump", clipboard)) << seen.join('\n').toStdString();
    EXPECT_TRUE(holds("prim-dump", primary)) << seen.join('\n').toStdString();
  }

  static inline QProcess* windowManager = nullptr;
  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Child> selections;
  AtSpiThread accessibility{3000};
  X11FrontmostApplication frontmost;
  RecordingKeyboard keyboard;
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
  QtPasteboard clipboard;
  QtPasteboard primarySelection{nullptr, QClipboard::Selection};
  TextPaster paster{clipboard, Scheduler::main(), TextPaster::defaultSteps(locator, keyboard, &primarySelection)};
  std::vector<PasteSession> sessions;
  int ends = 0;
  int fallbacks = 0;
  std::vector<TextPaster::FallbackReason> fallbackReasons;
  QElapsedTimer since;
  QStringList pasterLog;
};

}  // namespace wendril::test
