// The paste into Debian's own browsers, Chromium and Firefox ESR, through the product's paster,
// accessibility thread, clipboard and XTest. The browsers load a page of page_logger.py, which
// reports what its fields hold and what its paste listener saw. What the user had copied is owned
// by another process and must be back, byte for byte, after every paste. Run under
// tests/support/with-x11.sh.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "support/DesktopPasteFixture.h"

namespace wendril {
namespace {

using test::Child;

enum class Browser { chromium, firefox };

// How long a page is kept busy, from just before a dictation's keystroke.
constexpr int busyMs = 4500;

const char* nameOf(Browser browser) { return browser == Browser::chromium ? "Chromium" : "Firefox"; }

// The process and every process below it.
std::set<pid_t> processTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!number || !stat.open(QIODevice::ReadOnly)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 1) children[static_cast<pid_t>(fields[1].toInt())].push_back(pid);
  }
  std::set<pid_t> tree{root};
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    for (const pid_t child : children[pid]) {
      if (tree.insert(child).second) pending.push_back(child);
    }
  }
  return tree;
}

class BrowserPasteX11Test : public test::DesktopPasteFixture {
 protected:
  void SetUp() override {
    DesktopPasteFixture::SetUp();
    if (HasFatalFailure()) return;
    page = std::make_unique<Child>(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(PAGE_LOGGER)},
                                   environment);
    ASSERT_TRUE(test::spinUntil([&] { return !page->lines.isEmpty(); }, 60000)) << "the page's server never started";
    ASSERT_TRUE(page->lines.first().startsWith(QStringLiteral("PORT "))) << page->lines.first().toStdString();
    port = page->lines.first().mid(5);
  }

  void TearDown() override {
    // A row that failed while the browser was stopped still lets it quit.
    continueBrowser();
    if (HasFailure() && page) std::printf("What the page saw:\n%s\n", qPrintable(page->lines.join('\n')));
    DesktopPasteFixture::TearDown();
  }

  // Starts `browser` on the page (`query` after its "?") with a profile of its own, and waits until
  // its window is the active one, the page has been drawn and says `field` has the focus; none if it
  // never does.
  std::unique_ptr<Child> open(Browser browser, const QString& query, const QString& field) {
    const QString url = QStringLiteral("http://127.0.0.1:%1/?%2").arg(port, query);
    const QString profile = home.filePath(QStringLiteral("%1-%2").arg(nameOf(browser)).arg(++profiles));
    QDir().mkpath(profile);
    lastProfile = profile;
    QProcessEnvironment browserEnvironment = environment;
    std::unique_ptr<Child> child;
    if (browser == Browser::chromium) {
      child = std::make_unique<Child>(
          QStringLiteral("chromium"),
          QStringList{QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                      QStringLiteral("--no-default-browser-check"), QStringLiteral("--password-store=basic"),
                      QStringLiteral("--disable-component-update"), QStringLiteral("--disable-background-networking"),
                      QStringLiteral("--disable-sync"), QStringLiteral("--user-data-dir=") + profile, url},
          browserEnvironment);
    } else {
      QFile prefs(profile + QStringLiteral("/user.js"));
      EXPECT_TRUE(prefs.open(QIODevice::WriteOnly));
      // No welcome page, default-browser question, telemetry notice, update or session restore.
      prefs.write(
          "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
          "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
          "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
          "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
          "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
          "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
          "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
          "user_pref(\"app.update.auto\", false);\n"
          "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
          "user_pref(\"signon.rememberSignons\", false);\n");
      prefs.close();
      // Firefox puts its tree on the accessibility bus only when asked to.
      browserEnvironment.insert(QStringLiteral("GNOME_ACCESSIBILITY"), QStringLiteral("1"));
      browserEnvironment.insert(QStringLiteral("MOZ_CRASHREPORTER_DISABLE"), QStringLiteral("1"));
      child = std::make_unique<Child>(
          QStringLiteral("firefox-esr"),
          QStringList{QStringLiteral("--no-remote"), QStringLiteral("--profile"), profile, url}, browserEnvironment);
    }
    const pid_t root = static_cast<pid_t>(child->processID());
    browserRoot = root;
    const bool shown = test::spinUntil(
        [&] {
          const auto app = frontmost.frontmostApplication();
          return app && processTree(root).contains(static_cast<pid_t>(app->processID)) &&
                 reported(QStringLiteral("focus")) == QJsonValue(field) &&
                 !reports(QStringLiteral("painted")).isEmpty();
        },
        120000);
    EXPECT_TRUE(shown) << nameOf(browser) << " never showed the page with " << field.toStdString()
                       << " focused in the active window";
    return shown ? std::move(child) : nullptr;
  }

  // The page's reports of `what`, oldest first; of the page named `window` alone, when given.
  QList<QJsonValue> reports(const QString& what, const QString& window = {}) const {
    QList<QJsonValue> values;
    for (const QString& line : page->lines) {
      const QJsonObject report = QJsonDocument::fromJson(line.toUtf8()).object();
      if (report.value(QStringLiteral("what")).toString() != what) continue;
      if (!window.isEmpty() && report.value(QStringLiteral("w")).toString() != window) continue;
      values.append(report.value(QStringLiteral("v")));
    }
    return values;
  }
  QJsonValue reported(const QString& what, const QString& window = {}) const {
    const QList<QJsonValue> values = reports(what, window);
    return values.isEmpty() ? QJsonValue() : values.last();
  }

  // Waits until the page shows `field` holding `text`; if it never does, says where the desktop
  // stood then.
  bool fieldHolds(const QString& field, const QString& text, const QString& window = {}) {
    if (test::spinUntil([&] { return reported(field, window) == QJsonValue(text); }, 60000)) return true;
    describeDesktop();
    return false;
  }

  // Opens the page (`query`, which names it `window`) in a second window of the Chromium open()
  // started last, and waits until that window is the active one with `field` focused.
  bool openAnotherChromiumWindow(const QString& query, const QString& window, const QString& field) {
    const QString url = QStringLiteral("http://127.0.0.1:%1/?%2").arg(port, query);
    // It hands the address to the running browser and leaves; without --new-window it would be a tab.
    Child opener(QStringLiteral("chromium"),
                 {QStringLiteral("--no-sandbox"), QStringLiteral("--user-data-dir=") + lastProfile,
                  QStringLiteral("--new-window"), url},
                 environment);
    const bool shown = test::spinUntil(
        [&] {
          const auto app = frontmost.frontmostApplication();
          return app && processTree(browserRoot).contains(static_cast<pid_t>(app->processID)) &&
                 reported(QStringLiteral("focus"), window) == QJsonValue(field) &&
                 !reports(QStringLiteral("painted"), window).isEmpty();
        },
        120000);
    EXPECT_TRUE(shown) << "Chromium never showed its second window with " << field.toStdString() << " focused";
    return shown;
  }

  // Makes the browser window of the page named `window` the active one, without holding the event
  // loop.
  static bool activate(const QString& window) {
    QProcess xdotool;
    xdotool.setProcessChannelMode(QProcess::MergedChannels);
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                   QStringLiteral("paste page ") + window, QStringLiteral("windowactivate"), QStringLiteral("--sync")});
    const bool done = test::spinUntil([&] { return xdotool.state() == QProcess::NotRunning; }, 60000);
    const bool activated = done && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
    if (!activated) std::printf("xdotool: %s\n", xdotool.readAll().constData());
    return activated;
  }

  // Keeps the main thread of the page named `window` busy for `ms` from within a tenth of a second;
  // true once it is.
  bool makeBusy(const QString& window, int ms) {
    page->send(QStringLiteral("busy %1 %2").arg(window).arg(ms).toUtf8().constData());
    return test::spinUntil([&] { return reported(QStringLiteral("busy"), window) == QJsonValue(true); }, 60000);
  }

  // Each value the page reported of `field` is a beginning of `text`: nothing else was ever in it.
  void expectOnlyBeginningsOf(const QString& field, const QString& window, const QString& text) {
    for (const QJsonValue& value : reports(field, window)) {
      EXPECT_TRUE(text.startsWith(value.toString())) << window.toStdString() << "'s " << field.toStdString()
                                                     << " held \"" << value.toString().toStdString() << '"';
    }
  }

  // Where X's focus and the window manager's active window were, and what each of the browser's
  // processes was doing: a page that never saw the keystroke is told from one that hung.
  void describeDesktop() const {
    const auto ask = [](const QStringList& arguments) {
      QProcess xdotool;
      xdotool.start(QStringLiteral("xdotool"), arguments);
      if (!xdotool.waitForFinished(5000)) return QStringLiteral("(no answer)");
      return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
    };
    std::printf("X focus: %s\nActive window: %s\n",
                qPrintable(ask({QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")})),
                qPrintable(ask({QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")})));
    if (browserRoot <= 0) return;
    for (const pid_t pid : processTree(browserRoot)) {
      QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
      QFile channel(QStringLiteral("/proc/%1/wchan").arg(pid));
      QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray line = stat.readAll();
      const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
      const QByteArray waits = channel.open(QIODevice::ReadOnly) ? channel.readAll() : QByteArray();
      const QByteArray type = command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ') : QByteArray();
      const qsizetype at = type.indexOf("--type=");
      std::printf("  %d %s %s %s\n", pid, state.constData(), waits.constData(),
                  at < 0 ? "browser" : type.mid(at, type.indexOf(' ', at) - at).constData());
    }
  }

  // Nothing the page saw in `field` or in a paste event was the user's older copy.
  void expectNeverTheOlderCopy(const QString& field) {
    for (const QJsonValue& value : reports(field)) {
      EXPECT_FALSE(value.toString().contains(QStringLiteral("previous"))) << value.toString().toStdString();
    }
    for (const QJsonValue& event : reports(QStringLiteral("paste"))) {
      EXPECT_FALSE(QJsonDocument(event.toObject()).toJson().contains("previous"))
          << "the paste event saw the older copy";
    }
  }

  // The page's paste listener ran once and saw `words` as text.
  void expectOnePasteEventWith(const QString& words) {
    ASSERT_EQ(reports(QStringLiteral("paste")).size(), 1);
    EXPECT_EQ(reported(QStringLiteral("paste")).toObject().value(QStringLiteral("text")).toString().toStdString(),
              words.toStdString());
  }

  // Stops every process of the browser, as a busy machine holds it; until continueBrowser().
  void stopBrowser(pid_t root) {
    // A process started meanwhile is stopped on the next pass.
    for (std::set<pid_t> tree = processTree(root); tree != stopped; tree = processTree(root)) {
      for (const pid_t pid : tree) {
        if (stopped.insert(pid).second) ::kill(pid, SIGSTOP);
      }
    }
  }
  void continueBrowser() {
    for (const pid_t pid : stopped) ::kill(pid, SIGCONT);
    stopped.clear();
  }

  // Dictates `first` with the page named `window` busy from before its keystroke on, for `busyMs`;
  // `afterMs` after that keystroke runs `between` and dictates `second`.
  void twoDictationsIntoABusyPage(const QString& window, int busyMs, const QString& first, int afterMs,
                                  const std::function<void()>& between, const QString& second) {
    paster.onPasteHeld = [this](quint64 id, bool waiting) {
      held.emplace_back(id, waiting);
      pasterLog.append(QStringLiteral("%1 ms: held %2: %3").arg(since.elapsed()).arg(id).arg(waiting));
    };
    ASSERT_TRUE(makeBusy(window, busyMs)) << "the page never began its busy loop";
    pasterLog.append(QStringLiteral("%1 ms: the page is busy").arg(since.elapsed()));
    bool secondDue = false;
    bool armed = true;
    QObject rowTimers;
    keyboard.beforeKeystroke = [&] {
      pasterLog.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed()));
      if (std::exchange(armed, false)) QTimer::singleShot(afterMs, &rowTimers, [&] { secondDue = true; });
    };
    QElapsedTimer busyFor;
    busyFor.start();
    secondID = paster.nextPasteID() + 1;
    ASSERT_EQ(paster.paste(first), TextPaster::Outcome::pasting);
    ASSERT_TRUE(test::spinUntil([&] { return secondDue; }, 60000)) << "the first keystroke never went";
    if (between) between();
    ASSERT_EQ(paster.paste(second), TextPaster::Outcome::pasting);
    // A machine too loaded to get there within the busy time tells nothing of the wait.
    secondWhileBusy = busyFor.elapsed() < busyMs - 1000;
    if (!secondWhileBusy)
      std::printf("The second dictation came %lld ms into the page's busy time\n", busyFor.elapsed());
    keyboard.beforeKeystroke = [this] { pasterLog.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed())); };
  }
  // The second dictation, dictated while the page was busy, waited for the first, once.
  void expectSecondHeldOnce() {
    if (!secondWhileBusy) return;
    EXPECT_EQ(held, (std::vector<std::pair<quint64, bool>>{{secondID, true}, {secondID, false}}))
        << "the second dictation waited for the first";
  }

  std::unique_ptr<Child> page;
  QString port;
  int profiles = 0;
  QString lastProfile;
  pid_t browserRoot = 0;
  std::set<pid_t> stopped;
  std::vector<std::pair<quint64, bool>> held;
  quint64 secondID = 0;
  bool secondWhileBusy = false;
  // Its timers go with the row.
  QObject timers;
};

// Chromium shows only its frames on the accessibility bus without a screen reader: nothing
// describes its focus, and the words are pasted anyway.
TEST_F(BrowserPasteX11Test, ChromiumStartedAfterThePasterTakesTheWords) {
  const auto chromium = open(Browser::chromium, QStringLiteral("focus=area"), QStringLiteral("area"));
  ASSERT_TRUE(chromium);
  const QString words = QStringLiteral("dictated into Chromium");
  EXPECT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
  EXPECT_TRUE(fieldHolds(QStringLiteral("area"), words)) << "the words never landed";
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the paste never ended";
  EXPECT_EQ(keyboard.keystrokes, std::vector<Keystroke>{Keystroke::controlV});
  EXPECT_EQ(fallbacks, 0);
  expectSelectionsRestored();
  expectNeverTheOlderCopy(QStringLiteral("area"));
}

// Every process of the browser stopped just before the keystroke and woken 3 s later, well within
// the read bound: the words land, never the user's older copy, which is back afterwards.
TEST_F(BrowserPasteX11Test, ABrowserStoppedAtTheKeystrokeStillGetsTheWords) {
  struct Case {
    Browser browser;
    bool listener;  // the page listens to paste events
  };
  for (const Case c : {Case{Browser::chromium, false}, Case{Browser::firefox, true}}) {
    SCOPED_TRACE(nameOf(c.browser));
    page->lines = page->lines.mid(0, 1);
    const int endsBefore = ends;
    const int fallbacksBefore = fallbacks;
    const auto browser =
        open(c.browser, c.listener ? QStringLiteral("focus=area&listen=1") : QStringLiteral("focus=area"),
             QStringLiteral("area"));
    ASSERT_TRUE(browser);
    const pid_t root = static_cast<pid_t>(browser->processID());
    keyboard.beforeKeystroke = [&] {
      stopBrowser(root);
      QTimer::singleShot(3000, &timers, [this] { continueBrowser(); });
    };
    const QString words = QStringLiteral("dictated into a stopped %1").arg(nameOf(c.browser));
    EXPECT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
    EXPECT_TRUE(fieldHolds(QStringLiteral("area"), words)) << "the words never landed";
    keyboard.beforeKeystroke = nullptr;
    ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000)) << "the paste never ended";
    EXPECT_EQ(fallbacks, fallbacksBefore) << "read in time";
    if (c.listener) {
      // A textarea's paste event offers text alone.
      expectOnePasteEventWith(words);
    }
    expectSelectionsRestored();
    expectNeverTheOlderCopy(QStringLiteral("area"));
  }
}

// A page whose paste listener keeps Chromium busy 1.5 s after it read: Chromium reads again for its
// editor only then, and drops a paste whose clipboard changed owner meanwhile. The words land.
TEST_F(BrowserPasteX11Test, ChromiumBusyInAPasteListenerStillGetsTheWords) {
  const auto chromium =
      open(Browser::chromium, QStringLiteral("focus=area&listen=1&busy=1500"), QStringLiteral("area"));
  ASSERT_TRUE(chromium);
  const QString words = QStringLiteral("dictated into a busy page");
  EXPECT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
  EXPECT_TRUE(fieldHolds(QStringLiteral("area"), words)) << "the words never landed";
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the paste never ended";
  EXPECT_EQ(fallbacks, 0);
  expectOnePasteEventWith(words);
  expectSelectionsRestored();
  expectNeverTheOlderCopy(QStringLiteral("area"));
}

// Lines, a tab and runs of spaces into a contenteditable div: the page shows them as dictated.
TEST_F(BrowserPasteX11Test, FirefoxContentEditableShowsTheWordsAsDictated) {
  const auto firefox = open(Browser::firefox, QStringLiteral("focus=rich&listen=1"), QStringLiteral("rich"));
  ASSERT_TRUE(firefox);
  const QString words = QStringLiteral("first line\n\tindented  two   three\nlast line");
  EXPECT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
  EXPECT_TRUE(fieldHolds(QStringLiteral("rich"), words))
      << "the page shows "
      << QJsonDocument(QJsonObject{{"rich", reported(QStringLiteral("rich"))}}).toJson().toStdString();
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the paste never ended";
  EXPECT_EQ(fallbacks, 0);
  expectOnePasteEventWith(words);
  expectSelectionsRestored();
  expectNeverTheOlderCopy(QStringLiteral("rich"));
}

// A clipboard history reads every new owner; Firefox's tree says the focus is a password input, so
// the words carry the password managers' mark whenever the history looks.
TEST_F(BrowserPasteX11Test, APasswordInputsWordsAreNeverReadByAClipboardHistory) {
  const auto firefox = open(Browser::firefox, QStringLiteral("focus=pw"), QStringLiteral("pw"));
  ASSERT_TRUE(firefox);
  ASSERT_TRUE(test::spinUntil([&] { return test::askCanPaste(locator).isSecure; }, 60000))
      << "Firefox's tree never showed the password input";
  Child history(QStringLiteral(MANAGER_STAND_IN), {QStringLiteral("--read-at-owner-change")}, environment);
  ASSERT_TRUE(history.waitFor(QStringLiteral("READY")));
  // When the words went out and when they were known to be a password's, beside the paster's log.
  paster.onPasteStart = [&](quint64) { pasterLog.append(QStringLiteral("%1 ms: paste").arg(since.elapsed())); };
  paster.onPasteDecided = [&](quint64, const TextPaster::Decision& decision) {
    pasterLog.append(QStringLiteral("%1 ms: decided, secret: %2").arg(since.elapsed()).arg(decision.secret));
  };
  keyboard.beforeKeystroke = [&] { pasterLog.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed())); };
  const QString words = QStringLiteral("correct horse battery");
  EXPECT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
  EXPECT_TRUE(fieldHolds(QStringLiteral("pw"), words)) << "the words never landed";
  ASSERT_TRUE(test::spinUntil([&] { return ends == 1; }, 60000)) << "the paste never ended";
  EXPECT_EQ(fallbacks, 0);
  expectSelectionsRestored();
  // The history has looked at the words and at the user's copy, back: it read only the latter.
  const QString readBack = QStringLiteral("READ ") + QByteArray("previous clipboard").toHex();
  EXPECT_TRUE(history.waitFor(readBack)) << history.lines.join('\n').toStdString();
  EXPECT_TRUE(history.lines.contains(QStringLiteral("PASSED OVER"))) << history.lines.join('\n').toStdString();
  EXPECT_FALSE(history.lines.contains(QStringLiteral("READ ") + words.toUtf8().toHex()))
      << "the history read the words:\n"
      << history.lines.join('\n').toStdString();
  expectNeverTheOlderCopy(QStringLiteral("pw"));
}

// A page of Chromium busy 4.5 s from just before a dictation's keystroke into its textarea; half a
// second after that keystroke a second window of the same Chromium is activated and a password is
// dictated into its password input. Chromium reads for both windows through one connection, and
// once at each keystroke while the page is still busy: the password waits until the busy page has
// taken its own words, and never shows in the first window.
TEST_F(BrowserPasteX11Test, ChromiumsSecondWindowsPasswordNeverLandsInTheBusyFirstWindow) {
  // A loaded machine wakes the page late: the row is about the turns, not the bounds.
  paster.busyWaitBound = 30;
  const auto chromium = open(Browser::chromium, QStringLiteral("focus=area&name=w1"), QStringLiteral("area"));
  ASSERT_TRUE(chromium);
  ASSERT_TRUE(
      openAnotherChromiumWindow(QStringLiteral("focus=pw&name=w2"), QStringLiteral("w2"), QStringLiteral("pw")));
  ASSERT_TRUE(activate(QStringLiteral("w1")));
  ASSERT_TRUE(test::spinUntil(
      [&] { return reported(QStringLiteral("focus"), QStringLiteral("w1")) == QJsonValue(QStringLiteral("area")); },
      60000))
      << "the first window never had the focus back";
  const QString words = QStringLiteral("dictated into the busy window");
  const QString password = QStringLiteral("correct horse battery staple");
  twoDictationsIntoABusyPage(
      QStringLiteral("w1"), busyMs, words, 500, [&] { ASSERT_TRUE(activate(QStringLiteral("w2"))); }, password);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fieldHolds(QStringLiteral("area"), words, QStringLiteral("w1"))) << "the first window's words";
  EXPECT_TRUE(fieldHolds(QStringLiteral("pw"), password, QStringLiteral("w2"))) << "the second window's password";
  ASSERT_TRUE(test::spinUntil([&] { return ends == 2; }, 60000)) << "the pastes never ended";
  EXPECT_EQ(fallbacks, 0);
  expectSecondHeldOnce();
  expectSelectionsRestored();
  expectOnlyBeginningsOf(QStringLiteral("area"), QStringLiteral("w1"), words);
  expectOnlyBeginningsOf(QStringLiteral("pw"), QStringLiteral("w2"), password);
  for (const QString& line : page->lines) {
    if (QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("w")).toString() != "w1") continue;
    EXPECT_FALSE(line.contains(password)) << "the password showed in the first window: " << line.toStdString();
  }
  expectNeverTheOlderCopy(QStringLiteral("area"));
}

// As above with the first window's page busy past the read bound: Chromium may drop its keystroke
// then. The password lands in the second window, never in the first; the first window's words land
// or the user is told to check the text.
TEST_F(BrowserPasteX11Test, ChromiumsSecondWindowsPasswordNeverLandsInAFirstWindowBusyPastTheBound) {
  paster.busyWaitBound = 30;
  paster.readTimeout = 5;
  std::vector<quint64> told;
  paster.onPasteMayNotHaveLanded = [&](quint64 id, bool) { told.push_back(id); };
  const auto chromium = open(Browser::chromium, QStringLiteral("focus=area&name=w1"), QStringLiteral("area"));
  ASSERT_TRUE(chromium);
  ASSERT_TRUE(
      openAnotherChromiumWindow(QStringLiteral("focus=pw&name=w2"), QStringLiteral("w2"), QStringLiteral("pw")));
  ASSERT_TRUE(activate(QStringLiteral("w1")));
  ASSERT_TRUE(test::spinUntil(
      [&] { return reported(QStringLiteral("focus"), QStringLiteral("w1")) == QJsonValue(QStringLiteral("area")); },
      60000))
      << "the first window never had the focus back";
  const QString words = QStringLiteral("dictated into the busy window");
  const QString password = QStringLiteral("correct horse battery staple");
  const quint64 first = paster.nextPasteID();
  twoDictationsIntoABusyPage(
      QStringLiteral("w1"), 5500, words, 500, [&] { ASSERT_TRUE(activate(QStringLiteral("w2"))); }, password);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(fieldHolds(QStringLiteral("pw"), password, QStringLiteral("w2"))) << "the second window's password";
  ASSERT_TRUE(test::spinUntil([&] { return ends == 2; }, 60000)) << "the pastes never ended";
  const auto landed = [&] { return reported(QStringLiteral("area"), QStringLiteral("w1")) == QJsonValue(words); };
  EXPECT_TRUE(test::spinUntil([&] { return landed() || !told.empty(); }, 60000)) << "the first dictation went silent";
  EXPECT_TRUE(told.empty() || told == std::vector<quint64>{first});
  EXPECT_EQ(fallbacks, 0);
  expectSelectionsRestored();
  expectOnlyBeginningsOf(QStringLiteral("area"), QStringLiteral("w1"), words);
  expectOnlyBeginningsOf(QStringLiteral("pw"), QStringLiteral("w2"), password);
  for (const QString& line : page->lines) {
    if (QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("w")).toString() != "w1") continue;
    EXPECT_FALSE(line.contains(password)) << "the password showed in the first window: " << line.toStdString();
  }
  expectNeverTheOlderCopy(QStringLiteral("area"));
}

// One page busy 4.5 s from just before a dictation's keystroke, dictated into again 0.4 s after that
// keystroke: both dictations land in turn, once each, and what the user had is back.
TEST_F(BrowserPasteX11Test, ABusyPageDictatedIntoTwiceGetsBothInOrderOnce) {
  paster.busyWaitBound = 30;
  for (const Browser browser : {Browser::chromium, Browser::firefox}) {
    SCOPED_TRACE(nameOf(browser));
    page->lines = page->lines.mid(0, 1);
    held.clear();
    const int endsBefore = ends;
    const int fallbacksBefore = fallbacks;
    const auto opened = open(browser, QStringLiteral("focus=area&name=w1"), QStringLiteral("area"));
    ASSERT_TRUE(opened);
    const QString first = QStringLiteral("[first words]");
    const QString second = QStringLiteral("[the second dictation, a longer one]");
    twoDictationsIntoABusyPage(QStringLiteral("w1"), busyMs, first, 400, nullptr, second);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(fieldHolds(QStringLiteral("area"), first + second, QStringLiteral("w1")));
    ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 2; }, 60000)) << "the pastes never ended";
    EXPECT_EQ(fallbacks, fallbacksBefore);
    expectSecondHeldOnce();
    expectSelectionsRestored();
    expectOnlyBeginningsOf(QStringLiteral("area"), QStringLiteral("w1"), first + second);
    expectNeverTheOlderCopy(QStringLiteral("area"));
  }
}

// A page of Chromium busy from just before a dictation's keystroke into its textarea, for less than
// the read bound and for more. Chromium's own process reads at the keystroke; the page pastes once it
// wakes, or, past about five seconds, drops the keystroke: the words land, or the user is told to
// check the text. Never silent, never the user's older copy, which is back afterwards.
TEST_F(BrowserPasteX11Test, AChromiumPageBusyAfterTheKeystrokeGetsTheWordsOrTheUserIsTold) {
  // The bound the app has: the page's time is measured against it.
  paster.readTimeout = 5;
  for (const int busyMs : {2500, 3000, 5500}) {
    SCOPED_TRACE(busyMs);
    page->lines = page->lines.mid(0, 1);
    const int endsBefore = ends;
    const int fallbacksBefore = fallbacks;
    std::vector<std::pair<quint64, bool>> told;
    paster.onPasteMayNotHaveLanded = [&](quint64 id, bool secret) {
      told.emplace_back(id, secret);
      pasterLog.append(QStringLiteral("%1 ms: check the text").arg(since.elapsed()));
    };
    keyboard.beforeKeystroke = [this] { pasterLog.append(QStringLiteral("%1 ms: keystroke").arg(since.elapsed())); };
    const auto chromium = open(Browser::chromium, QStringLiteral("focus=area&name=w1"), QStringLiteral("area"));
    ASSERT_TRUE(chromium);
    ASSERT_TRUE(makeBusy(QStringLiteral("w1"), busyMs)) << "the page never began its busy loop";
    pasterLog.append(QStringLiteral("%1 ms: the page is busy").arg(since.elapsed()));
    const QString words = QStringLiteral("dictated into a page busy %1 ms").arg(busyMs);
    const quint64 id = paster.nextPasteID();
    ASSERT_EQ(paster.paste(words), TextPaster::Outcome::pasting);
    ASSERT_TRUE(test::spinUntil(
        [&] { return reported(QStringLiteral("busy"), QStringLiteral("w1")) == QJsonValue(false); }, 60000))
        << "the page never woke";
    pasterLog.append(QStringLiteral("%1 ms: the page is awake").arg(since.elapsed()));
    const auto landed = [&] { return reported(QStringLiteral("area"), QStringLiteral("w1")) == QJsonValue(words); };
    ASSERT_TRUE(test::spinUntil([&] { return ends == endsBefore + 1; }, 60000)) << "the paste never ended";
    EXPECT_TRUE(test::spinUntil([&] { return landed() || !told.empty(); }, 60000)) << "silent";
    if (busyMs < 4000) {
      EXPECT_TRUE(fieldHolds(QStringLiteral("area"), words, QStringLiteral("w1"))) << "within the bound it lands";
      EXPECT_TRUE(told.empty());
    }
    if (!told.empty()) {
      EXPECT_EQ(told, (std::vector<std::pair<quint64, bool>>{{id, false}}));
    }
    EXPECT_EQ(fallbacks, fallbacksBefore);
    expectSelectionsRestored();
    expectOnlyBeginningsOf(QStringLiteral("area"), QStringLiteral("w1"), words);
    expectNeverTheOlderCopy(QStringLiteral("area"));
  }
}

}  // namespace
}  // namespace wendril
