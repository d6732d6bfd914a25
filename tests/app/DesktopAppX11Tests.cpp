// The whole app beside accessible GTK3 programs, as users run it: mousepad is open before the
// app starts and another GTK3 window opens while it runs; the app must reach ready, take a
// push-to-talk dictation into that window and end cleanly on SIGTERM. The speech model is the
// engine host's stand-in recogniser (no network, no model weights): its files only have to be
// there. A second launch from another runtime folder takes the data folder over from a running
// app that still owes a paste. A data folder on a read-only disk: the app starts, says on stderr and
// in its pill that nothing can be saved there, and ends cleanly. Run under tests/support/with-x11.sh.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/OversizedSettingsCap.h"
#include "speech/SpeechModelDescriptor.h"
#include "speech/SpeechModelStore.h"
#include "support/Await.h"
#include "support/ClipboardOwnerProcess.h"
#include "support/SmallDisk.h"
#include "support/X11TestDesktop.h"

namespace {

// Runs `process` `niceness` steps nicer than the test itself.
void startNiced(QProcess& process, int niceness) {
  if (niceness == 0) return;
  process.setChildProcessModifier(
      [niceness] { ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + niceness); });
}

// A program of the test; its output read line by line, its errors kept and passed on.
class Program {
 public:
  Program(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
          int niceness = 0) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).chopped(1));
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, [this] {
      const QByteArray bytes = process.readAllStandardError();
      errors += QString::fromUtf8(bytes);
      std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    });
    process.setProcessEnvironment(environment);
    startNiced(process, niceness);
    process.start(program, arguments);
  }
  ~Program() {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
  }
  bool sawLineStartingWith(const QString& prefix) const {
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(prefix); });
  }

  QProcess process;
  QStringList lines;
  QString errors;
};

// Every core this process may run on kept busy while it lives, one shell loop each: a desktop under
// load, where people dictate too. The loops run at `niceness`, and so do the row's own programs:
// they compete on equal terms, while tests that run beside this one keep their share of the machine.
class BusyCores {
 public:
  static constexpr int niceness = 10;
  BusyCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : QThread::idealThreadCount();
    for (int i = 0; i < cores; ++i) {
      loops.push_back(std::make_unique<QProcess>());
      startNiced(*loops.back(), niceness);
      loops.back()->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
    }
  }
  ~BusyCores() {
    for (const auto& loop : loops) {
      loop->kill();
      loop->waitForFinished(5000);
    }
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;
  bool running() {
    return std::all_of(loops.begin(), loops.end(), [](const auto& loop) { return loop->waitForStarted(10000); });
  }

 private:
  std::vector<std::unique_ptr<QProcess>> loops;
};

// The entry's text as it printed it last.
QString lastText(const Program& field) {
  for (auto line = field.lines.crbegin(); line != field.lines.crend(); ++line) {
    if (line->startsWith(QStringLiteral("TEXT "))) return line->mid(5);
  }
  return {};
}

// What a row of the paste beside a real window starts with: the user's copy, owned by another
// program; the app, ready; and the window the words go to, ready and focused.
struct Scene {
  std::unique_ptr<wendril::test::ClipboardOwnerProcess> usersCopy;
  std::unique_ptr<Program> app;
  std::unique_ptr<Program> target;
};

using wendril::test::pressKeys;
using wendril::test::removeWindowManagerHints;
using wendril::test::windowManagerRuns;

class DesktopAppX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("xdg-data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("WENDRIL_DATA_DIR"), home.filePath(QStringLiteral("data")));
    // A recogniser that writes one word per 0.4 s of audio, whatever its files hold.
    environment.insert(QStringLiteral("WENDRIL_STAND_IN_RECOGNIZER"),
                       QStringLiteral("{\"secondsPerAudioSecond\":0.01}"));
    // Where this process looks for the app's files and settings, too.
    for (const QString& key : {QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("WENDRIL_DATA_DIR")}) {
      qputenv(key.toUtf8(), environment.value(key).toUtf8());
    }

    // The default speech model is on disk, so nothing is downloaded.
    const auto row = wendril::SpeechModelDescriptor::descriptor(wendril::SpeechModelDescriptor::defaultModelName);
    ASSERT_TRUE(row);
    const auto source = wendril::SpeechModelStore::source(*row);
    ASSERT_TRUE(source);
    const QString folder = wendril::SpeechModelStore::filesFolder(*row);
    for (const QString& file : source->files) {
      const QString path = QDir(folder).filePath(file);
      QDir().mkpath(QFileInfo(path).path());
      QFile stub(path);
      ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
      stub.write("stand-in");
    }
    ASSERT_TRUE(wendril::SpeechModelStore::hasAllFiles(*row));
    // A user past the setup window, offline: the model hub is a port nobody listens on.
    QSettings settings(wendril::OversizedSettingsCap::defaultSettingsPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("onboardingCompleted"), true);
    settings.setValue(QStringLiteral("modelHubBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    settings.sync();
    ASSERT_EQ(settings.status(), QSettings::NoError);

    windowManager = std::make_unique<Program>(QStringLiteral("openbox"), QStringList{"--sm-disable"}, environment);
    ASSERT_TRUE(wendril::test::spinUntil([] { return windowManagerRuns(); }, 60000)) << "openbox never came up";
  }

  void TearDown() override {
    windowManager.reset();
    // The tests after this one run without a window manager.
    removeWindowManagerHints();
  }

  // The app's debug log as it is on disk.
  QString debugLog() const {
    QFile file(QDir(environment.value(QStringLiteral("WENDRIL_DATA_DIR"))).filePath(QStringLiteral("debug-log.json")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  bool logged(const QString& line, int times = 1, int timeoutMs = 120000) const {
    return wendril::test::spinUntil([&] { return debugLog().count(line) >= times; }, timeoutMs);
  }

  // Push to talk (Right Super + Right Alt), held while the user speaks: the microphone is the
  // test server's sine source, the words are the stand-in's. The milliseconds from letting go
  // to `landed`, or -1 when it never did.
  // `atRelease` runs right as the chord is let go.
  qint64 dictate(const std::function<bool()>& landed, const std::function<void()>& atRelease = {}) {
    ++dictations;
    pressKeys({134, 108}, true);
    if (!logged(QStringLiteral("Recording started."), dictations)) return -1;
    QElapsedTimer speaking;
    speaking.start();
    wendril::test::spinUntil([&] { return speaking.elapsed() >= 1500; }, 10000);
    pressKeys({108, 134}, false);
    if (atRelease) atRelease();
    QElapsedTimer released;
    released.start();
    if (!wendril::test::spinUntil(landed, 60000)) return -1;
    return released.elapsed();
  }

  QString dataFolder() const { return environment.value(QStringLiteral("WENDRIL_DATA_DIR")); }

  // Starts `scene` in that order; the target is a python3 program of the test, given with its
  // arguments. WENDRIL_APP_UNDER_TEST runs another build of the app in the same scene.
  // The app and the target run `niceness` steps nicer than the test.
  void start(Scene& scene, const QStringList& target, int niceness = 0) {
    scene.usersCopy = std::make_unique<wendril::test::ClipboardOwnerProcess>(
        QStringLiteral(CLIPBOARD_OWNER), QStringList{QStringLiteral("text/plain=the user's own copy")});
    ASSERT_TRUE(scene.usersCopy->ready);
    scene.app = std::make_unique<Program>(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)),
                                          QStringList{}, environment, niceness);
    ASSERT_TRUE(logged(QStringLiteral("Hotkey monitor is ready."))) << debugLog().toStdString();
    scene.target = std::make_unique<Program>(QStringLiteral("/usr/bin/python3"), target, environment, niceness);
    ASSERT_TRUE(wendril::test::spinUntil([&] { return scene.target->lines.contains(QStringLiteral("READY")); }, 60000));
  }

  // The environment of a launch by another login of the same user: a runtime folder of its own;
  // its sound server is the one of the test's display.
  void otherLogin(QProcessEnvironment& elsewhere) {
    const QString otherRuntime = home.filePath(QStringLiteral("other-runtime"));
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(otherRuntime).constData(), 0700), 0);
    elsewhere = environment;
    elsewhere.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime);
    elsewhere.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") +
                                                         environment.value(QStringLiteral("XDG_RUNTIME_DIR")) +
                                                         QStringLiteral("/pulse/native"));
  }

  // The older app stopped, its lock removed, a newer one from another runtime folder stopped too:
  // the older waits, and hands its copies over once the newer answers; `quitWhileWaiting`: the user
  // quits the older one before that.
  void waitForAStoppedNewerApp(bool quitWhileWaiting);

  QTemporaryDir home;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  std::unique_ptr<Program> windowManager;
  int dictations = 0;
};

// Whether the pill's dot shows, low in the middle of the screen: 20 pixels or more of its colour.
bool pillDotShows(const std::function<bool(QRgb)>& ofItsColour) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QImage shot =
      QGuiApplication::primaryScreen()
          ->grabWindow(0, screen.width() / 4, screen.height() / 2, screen.width() / 2, screen.height() / 2)
          .toImage();
  int seen = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      if (ofItsColour(shot.pixel(x, y))) ++seen;
    }
  }
  return seen >= 20;
}

TEST_F(DesktopAppX11Test, ReachesReadyBesideGtkProgramsTakesADictationAndQuitsOnSigterm) {
  Program mousepad(QStringLiteral("mousepad"), {}, environment);
  // mousepad's tree is on the accessibility bus before the app starts.
  ASSERT_TRUE(wendril::test::spinUntil(
      [&] {
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-c"), QStringLiteral("import gi; gi.require_version('Atspi','2.0');"
                                                          "from gi.repository import Atspi;"
                                                          "d=Atspi.get_desktop(0);"
                                                          "print(any(d.get_child_at_index(i).get_name()=='mousepad' "
                                                          "for i in range(d.get_child_count())))")});
        return probe.waitForFinished(30000) && probe.readAllStandardOutput().trimmed() == "True";
      },
      60000))
      << "mousepad never showed on the accessibility bus";

  // WENDRIL_APP_UNDER_TEST runs another build of the app in the same scene.
  Program app(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)), {}, environment);
  ASSERT_TRUE(logged(QStringLiteral("Hotkey monitor is ready."))) << debugLog().toStdString();

  // Another GTK3 window opens while the app runs, and takes the focus.
  Program entry(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("entry")}, environment);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return entry.lines.contains(QStringLiteral("READY")); }, 60000));

  const qint64 intoGtk = dictate([&] { return entry.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); });
  ASSERT_GE(intoGtk, 0) << "the dictation never landed in the focused GTK window\n"
                        << entry.lines.join('\n').toStdString() << '\n'
                        << debugLog().toStdString();

  // A terminal, which is not on the accessibility bus, and a Qt field.
  const QString out = home.filePath(QStringLiteral("xterm.txt"));
  Program xterm(QStringLiteral("xterm"),
                {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("stty -icanon; exec cat > \"$0\""), out},
                environment);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return QFile::exists(out); }, 60000)) << "xterm never started";
  const qint64 intoXterm = dictate([&] {
    QFile file(out);
    return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("w0 w1");
  });
  EXPECT_GE(intoXterm, 0) << "the dictation never landed in xterm\n" << debugLog().toStdString();

  Program qtField(QStringLiteral(PASTE_TARGET_APP), {}, environment);
  ASSERT_TRUE(wendril::test::spinUntil([&] { return qtField.lines.contains(QStringLiteral("READY")); }, 60000));
  const qint64 intoQt = dictate([&] { return qtField.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); });
  EXPECT_GE(intoQt, 0) << "the dictation never landed in the Qt field\n" << debugLog().toStdString();
  std::printf("[ timing   ] release to text, stand-in recogniser: Qt field %lld ms, GTK entry %lld ms, xterm %lld ms\n",
              static_cast<long long>(intoQt), static_cast<long long>(intoGtk), static_cast<long long>(intoXterm));

  ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
  ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
  EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.process.exitCode(), 0);
}

// Push-to-talk in its own rhythm: let go, and press the chord again at once for the next sentence,
// held 3 s. The first dictation's words are typed once the chord is let go (the keystroke waits for
// the user's own chord, not the short wait for keys held by something else), the user's copy comes
// back, and the press made while the first was transcribed is said on the pill.
TEST_F(DesktopAppX11Test, TheChordPressedAgainAtOnceHoldsTheKeystrokeUntilItIsLetGoAndIsSaidOnThePill) {
  using wendril::test::spinUntil;
  // Transcribing takes half the audio's time: the second press comes while it runs.
  environment.insert(QStringLiteral("WENDRIL_STAND_IN_RECOGNIZER"), QStringLiteral("{\"secondsPerAudioSecond\":0.5}"));
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(start(scene, {QStringLiteral(GTK_TARGET), QStringLiteral("entry")}));
  Program& app = *scene.app;
  Program& entry = *scene.target;

  // The pill's orange dot, low in the middle of the screen: the recording's is red, the work's blue.
  const auto orangePill = [] {
    return pillDotShows([](QRgb pixel) {
      return qRed(pixel) > 220 && qGreen(pixel) > 110 && qGreen(pixel) < 190 && qBlue(pixel) < 60;
    });
  };

  const auto typed = [&] { return entry.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); };
  ++dictations;
  wendril::test::pressKeys({134, 108}, true);
  ASSERT_TRUE(logged(QStringLiteral("Recording started."), dictations)) << debugLog().toStdString();
  QElapsedTimer clock;
  clock.start();
  spinUntil([&] { return clock.elapsed() >= 1500; }, 10000);
  wendril::test::pressKeys({108, 134}, false);
  clock.restart();
  spinUntil([&] { return clock.elapsed() >= 50; }, 10000);
  wendril::test::pressKeys({134, 108}, true);
  bool pillSeen = false;
  spinUntil([&] { return (pillSeen = pillSeen || orangePill()) && clock.elapsed() >= 3050; }, 10000);
  const bool typedWhileHeld = typed();
  wendril::test::pressKeys({108, 134}, false);
  EXPECT_FALSE(typedWhileHeld) << "the keystroke went out while the chord was held\n"
                               << entry.lines.join('\n').toStdString();
  EXPECT_TRUE(pillSeen) << "no pill said that the press recorded nothing\n" << debugLog().toStdString();
  EXPECT_TRUE(spinUntil(typed, 60000)) << "the first dictation's words were never typed\n"
                                       << entry.lines.join('\n').toStdString() << '\n'
                                       << debugLog().toStdString();
  EXPECT_TRUE(logged(QStringLiteral("Recording start skipped because the status is"))) << debugLog().toStdString();
  EXPECT_EQ(debugLog().count(QStringLiteral("Recording started.")), 1) << "the press during the work recorded";
  // The user's copy is what another program pastes again.
  EXPECT_TRUE(
      spinUntil([] { return wendril::test::pasteInAnotherProcess() == QByteArray("the user's own copy"); }, 60000))
      << debugLog().toStdString();

  ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
  ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
  EXPECT_EQ(app.process.exitCode(), 0);
}

// A window stopped right at the release (a program busy loading, a machine that starves it) and
// woken 7 s later, past the app's 5 s read time: its read then still counts. The words land once,
// the user's copy comes back once it is through, and a next dictation into it lands too, with the
// copy back again.
TEST_F(DesktopAppX11Test, AWindowStoppedSevenSecondsAtTheReleaseStillGetsTheWordsAndTheUsersCopyComesBack) {
  using wendril::test::spinUntil;
  const QByteArray copy("the user's own copy");
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(start(scene, {QStringLiteral(GTK_TARGET), QStringLiteral("entry")}));
  Program& app = *scene.app;
  Program& entry = *scene.target;
  const auto entryPid = static_cast<pid_t>(entry.process.processId());
  // Whatever ends the row, the entry is not left stopped.
  const std::shared_ptr<void> resume(nullptr, [entryPid](void*) { ::kill(entryPid, SIGCONT); });
  QTimer wake;
  wake.setSingleShot(true);
  wake.setInterval(7000);
  QObject::connect(&wake, &QTimer::timeout, [entryPid] { ::kill(entryPid, SIGCONT); });
  const auto typed = [&](int times) { return lastText(entry).count(QStringLiteral("w0 w1")) >= times; };

  ASSERT_GE(dictate([&] { return typed(1); },
                    [&] {
                      ::kill(entryPid, SIGSTOP);
                      wake.start();
                    }),
            0)
      << "the stopped entry never got the words once woken\n"
      << entry.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  // The app's read time ran out while it was stopped, and its read still counted.
  EXPECT_TRUE(logged(QStringLiteral("what was copied before comes back once the target takes it")))
      << debugLog().toStdString();
  EXPECT_TRUE(logged(QStringLiteral("The target took the text late; what was copied before is back on the clipboard.")))
      << debugLog().toStdString();
  EXPECT_TRUE(spinUntil([&] { return wendril::test::pasteInAnotherProcess() == copy; }, 60000))
      << debugLog().toStdString();
  EXPECT_EQ(lastText(entry).count(QStringLiteral("w0 w1")), 1) << "the words once";

  ASSERT_GE(dictate([&] { return typed(2); }), 0) << "the next dictation into it never landed\n"
                                                  << entry.lines.join('\n').toStdString() << '\n'
                                                  << debugLog().toStdString();
  EXPECT_TRUE(spinUntil([&] { return wendril::test::pasteInAnotherProcess() == copy; }, 60000))
      << debugLog().toStdString();
  EXPECT_FALSE(entry.lines.join('\n').contains(QString::fromUtf8(copy))) << entry.lines.join('\n').toStdString();

  ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
  ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
  EXPECT_EQ(app.process.exitCode(), 0);
}

// A window that reads the clipboard whenever its owner changes and pastes what it read last (a
// viewer that forwards the clipboard to a remote desktop), with every core busy. Until the app has
// seen it read so, the first keystroke may beat that read: the window then pastes what it read
// before (nothing yet here), and the app says so. From then on its keystroke waits for that read to
// be answered: the words land, never the user's older copy, which comes back after.
TEST_F(DesktopAppX11Test, AnImmediateOwnerChangeReaderWithEveryCoreBusyGetsTheWordsNeverTheOlderCopy) {
  using wendril::test::spinUntil;
  const QByteArray copy("the user's own copy");
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(
      start(scene, {QStringLiteral(GTK_TARGET), QStringLiteral("cached-entry")}, BusyCores::niceness));
  Program& app = *scene.app;
  Program& viewer = *scene.target;
  BusyCores busy;
  ASSERT_TRUE(busy.running());
  const auto olderCopyPasted = [&] {
    return std::any_of(viewer.lines.cbegin(), viewer.lines.cend(), [&](const QString& line) {
      return line.startsWith(QStringLiteral("TEXT ")) && line.contains(QString::fromUtf8(copy));
    });
  };
  const auto copyBack = [&] {
    return spinUntil([&] { return wendril::test::pasteInAnotherProcess() == copy; }, 60000);
  };

  // It reads the words at their owner change, before or after the keystroke.
  ASSERT_GE(dictate([&] { return viewer.sawLineStartingWith(QStringLiteral("CACHED w0 w1")); }), 0)
      << viewer.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  EXPECT_TRUE(copyBack()) << debugLog().toStdString();
  const int landed = static_cast<int>(lastText(viewer).count(QStringLiteral("w0 w1")));
  std::printf("[ note     ] the first dictation %s\n", landed == 0 ? "missed its read" : "landed");
  if (landed == 0) {
    EXPECT_TRUE(logged(QStringLiteral("it may have pasted what it held before"))) << debugLog().toStdString();
  }
  // It read the copy given back: that is what it would paste now.
  ASSERT_TRUE(
      spinUntil([&] { return viewer.lines.contains(QStringLiteral("CACHED ") + QString::fromUtf8(copy)); }, 60000))
      << viewer.lines.join('\n').toStdString();

  const qsizetype linesBefore = viewer.lines.size();
  ASSERT_GE(dictate([&] {
              return std::any_of(viewer.lines.cbegin() + linesBefore, viewer.lines.cend(),
                                 [](const QString& line) { return line.startsWith(QStringLiteral("TEXT ")); });
            }),
            0)
      << "the second dictation pasted nothing\n"
      << viewer.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  EXPECT_EQ(lastText(viewer).count(QStringLiteral("w0 w1")), landed + 1)
      << viewer.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  EXPECT_FALSE(olderCopyPasted()) << viewer.lines.join('\n').toStdString() << '\n' << debugLog().toStdString();
  EXPECT_TRUE(copyBack()) << debugLog().toStdString();

  ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
  ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
  EXPECT_EQ(app.process.exitCode(), 0);
}

TEST_F(DesktopAppX11Test, ALaunchElsewhereTakesTheFolderOverOnlyOnceTheOlderAppDeliveredItsOwedPaste) {
  using wendril::test::spinUntil;
  // A clipboard manager keeps what the leaving app's clipboard shows when it quits.
  Program manager(QStringLiteral(MANAGER_STAND_IN), {}, environment);
  ASSERT_TRUE(spinUntil([&] { return manager.lines.contains(QStringLiteral("READY")); }, 60000));
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(start(scene, {QStringLiteral(STALLING_ENTRY)}));
  Program& older = *scene.app;
  Program& entry = *scene.target;

  // The target stalls at its paste keystroke, as an application that loads something does: the
  // paste stays owed to it and the user's copy is held to come back.
  const auto entryPid = static_cast<pid_t>(entry.process.processId());
  const qint64 released = dictate([&] { return entry.lines.contains(QStringLiteral("STALLED")); });
  ASSERT_GE(released, 0) << debugLog().toStdString();
  ASSERT_TRUE(logged(QStringLiteral("what was copied before comes back once the target takes it")))
      << debugLog().toStdString();

  // The lock is removed and another launch, with a runtime folder of its own, takes it before the
  // running app can make it again (the running app is held still meanwhile).
  const auto olderPid = static_cast<pid_t>(older.process.processId());
  ::kill(olderPid, SIGSTOP);
  ASSERT_TRUE(QFile::remove(QDir(dataFolder()).filePath(QStringLiteral("wendril.lock"))));
  QProcessEnvironment elsewhere;
  ASSERT_NO_FATAL_FAILURE(otherLogin(elsewhere));
  Program newer(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)), {}, elsewhere);
  // The log keeps its newest lines only: what the newer app said is told by where it stands.
  const auto after = [this](const QString& earlier, const QString& later) {
    const QString log = debugLog();
    return log.lastIndexOf(later) > log.lastIndexOf(earlier);
  };
  ASSERT_TRUE(spinUntil(
      [&] { return after(QStringLiteral("Recording started."), QStringLiteral("Hotkey monitor is ready.")); }, 120000))
      << debugLog().toStdString();
  ::kill(olderPid, SIGCONT);
  ASSERT_TRUE(logged(QStringLiteral("An older Wendril leaves this data folder"))) << debugLog().toStdString();
  ASSERT_TRUE(
      spinUntil([&] { return older.errors.contains(QStringLiteral("Another Wendril holds the data folder")); }, 60000))
      << older.errors.toStdString();

  // While the older app still owes its paste, the chord starts nothing in either app.
  wendril::test::pressKeys({134, 108}, true);
  EXPECT_TRUE(logged(QStringLiteral("because another Wendril takes the data folder over.")))
      << debugLog().toStdString();
  wendril::test::pressKeys({108, 134}, false);

  // The target wakes: it gets the words, the user's copy comes back, and the older app goes.
  ::kill(entryPid, SIGCONT);
  EXPECT_TRUE(spinUntil([&] { return entry.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); }, 60000))
      << entry.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  ASSERT_TRUE(older.process.waitForFinished(120000)) << "the older app never quit\n" << older.errors.toStdString();
  EXPECT_EQ(older.process.exitCode(), 0);
  EXPECT_TRUE(spinUntil([&] { return manager.lines.contains(QStringLiteral("ASKED")); }, 30000))
      << "the clipboard manager was never asked to keep the clipboard";
  // Qt waits 5 s for the manager to have read it all, which a machine with too few cores for its
  // load may not give the two programs: then the app says it went without.
  const QString gaveUp = QStringLiteral("Unable to receive an event from the clipboard manager");
  EXPECT_TRUE(
      spinUntil([&] { return manager.lines.contains(QStringLiteral("DONE")) || older.errors.contains(gaveUp); }, 30000))
      << manager.lines.join('\n').toStdString() << '\n'
      << older.errors.toStdString();
  if (!older.errors.contains(gaveUp)) {
    EXPECT_TRUE(manager.lines.contains(QStringLiteral("SAVED text/plain ") +
                                       QString::fromLatin1(QByteArray("the user's own copy").toHex())))
        << manager.lines.join('\n').toStdString() << '\n'
        << older.errors.toStdString();
  }
  EXPECT_TRUE(manager.lines.filter(QString::fromLatin1(QByteArray("w0 w1").toHex())).isEmpty())
      << "the manager keeps the user's copy or nothing, never the words\n"
      << manager.lines.join('\n').toStdString();
  EXPECT_FALSE(older.errors.contains(QStringLiteral("Recording started."))) << older.errors.toStdString();

  // The newer app takes the chords once the older one let go, and not before.
  ASSERT_TRUE(logged(QStringLiteral("The older Wendril let go"))) << debugLog().toStdString();
  {
    const QString log = debugLog();
    const qsizetype leaving = log.lastIndexOf(QStringLiteral("An older Wendril leaves this data folder"));
    const qsizetype gone = log.lastIndexOf(QStringLiteral("The older Wendril let go"));
    ASSERT_LT(leaving, gone);
    EXPECT_FALSE(log.mid(leaving, gone - leaving).contains(QStringLiteral("Recording started."))) << log.toStdString();
  }
  wendril::test::pressKeys({134, 108}, true);
  ASSERT_TRUE(spinUntil(
      [&] { return after(QStringLiteral("The older Wendril let go"), QStringLiteral("Recording started.")); }, 60000))
      << debugLog().toStdString();
  // Its paste is not looked at: a runtime folder of its own is not the second login's whole
  // desktop, whose accessibility bus it would reach.
  wendril::test::pressKeys({108, 134}, false);

  // Neither app ever found the other's debug log in its place.
  const QStringList kept =
      QDir(dataFolder()).entryList({QStringLiteral("*changed-*")}, QDir::AllEntries | QDir::Hidden);
  EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();

  ::kill(static_cast<pid_t>(newer.process.processId()), SIGTERM);
  ASSERT_TRUE(newer.process.waitForFinished(60000)) << "SIGTERM did not end the newer app";
  EXPECT_EQ(newer.process.exitCode(), 0);
}

// A 20 MB copy from `xsel -b -i`, which hands it over in 4,000-byte pieces and exits once it loses
// the clipboard: after a dictation the clipboard holds it again byte for byte, or the app said it
// was not kept. Never a prefix of it.
TEST_F(DesktopAppX11Test, ABigCopyFromXselComesBackWholeAfterADictationOrIsSaidLost) {
  using wendril::test::spinUntil;
  QByteArray copy(20 * 1000 * 1000, Qt::Uninitialized);
  for (qsizetype i = 0; i < copy.size(); ++i) copy[i] = char('a' + (i * 7 + i / 4000) % 26);
  const QString file = home.filePath(QStringLiteral("big-copy.txt"));
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(copy), copy.size());
  }
  Program app(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)), {}, environment);
  ASSERT_TRUE(logged(QStringLiteral("Hotkey monitor is ready."))) << debugLog().toStdString();
  Program qtField(QStringLiteral(PASTE_TARGET_APP), {}, environment);
  ASSERT_TRUE(spinUntil([&] { return qtField.lines.contains(QStringLiteral("READY")); }, 60000));

  QProcess xsel;
  xsel.setStandardInputFile(file);
  xsel.start(QStringLiteral("xsel"), {QStringLiteral("-b"), QStringLiteral("-i")});
  ASSERT_TRUE(xsel.waitForFinished(30000)) << "xsel forks and its first process returns";
  // xsel owns the clipboard once it is read back whole by another client.
  ASSERT_TRUE(spinUntil(
      [&] {
        QProcess check;
        check.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-t"), QStringLiteral("TARGETS")});
        return check.waitForFinished(30000) && check.readAllStandardOutput().contains("UTF8_STRING");
      },
      60000));

  ASSERT_GE(dictate([&] { return qtField.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); }), 0)
      << debugLog().toStdString();
  const QString notKept = QStringLiteral("What was copied before cannot be kept to come back");
  QByteArray back;
  ASSERT_TRUE(spinUntil(
      [&] {
        if (debugLog().contains(notKept)) return true;
        QProcess paste;
        paste.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        if (!paste.waitForFinished(60000)) return false;
        back = paste.readAllStandardOutput();
        return !back.startsWith("w0 w1");
      },
      120000))
      << "the words stayed on the clipboard\n"
      << debugLog().toStdString();
  if (debugLog().contains(notKept)) {
    std::printf("[ note     ] the copy was not kept, and said so\n");
  } else {
    EXPECT_EQ(back.size(), copy.size());
    EXPECT_TRUE(back == copy) << "what came back is not the copy";
  }
  ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
  ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
}

// Without a clipboard manager, the user's copy that the older app serves again once its owed paste
// landed would go with it: the newer app takes it over first, and the clipboard still holds it after
// the older one quit.
TEST_F(DesktopAppX11Test, TheUsersCopyTheOlderAppServesOutlivesItsHandOver) {
  using wendril::test::spinUntil;
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(start(scene, {QStringLiteral(STALLING_ENTRY)}));
  Program& older = *scene.app;
  Program& entry = *scene.target;
  const auto entryPid = static_cast<pid_t>(entry.process.processId());
  ASSERT_GE(dictate([&] { return entry.lines.contains(QStringLiteral("STALLED")); }), 0) << debugLog().toStdString();
  ASSERT_TRUE(logged(QStringLiteral("what was copied before comes back once the target takes it")))
      << debugLog().toStdString();

  // Another launch, with a runtime folder of its own, takes the folder over.
  const auto olderPid = static_cast<pid_t>(older.process.processId());
  ::kill(olderPid, SIGSTOP);
  ASSERT_TRUE(QFile::remove(QDir(dataFolder()).filePath(QStringLiteral("wendril.lock"))));
  QProcessEnvironment elsewhere;
  ASSERT_NO_FATAL_FAILURE(otherLogin(elsewhere));
  Program newer(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)), {}, elsewhere);
  ASSERT_TRUE(spinUntil(
      [&] {
        const QString log = debugLog();
        return log.lastIndexOf(QStringLiteral("Hotkey monitor is ready.")) >
               log.lastIndexOf(QStringLiteral("Recording started."));
      },
      120000))
      << debugLog().toStdString();
  ::kill(olderPid, SIGCONT);
  ASSERT_TRUE(logged(QStringLiteral("An older Wendril leaves this data folder"))) << debugLog().toStdString();

  // The target wakes and takes the words; the user's copy comes back, and goes to the newer app.
  ::kill(entryPid, SIGCONT);
  EXPECT_TRUE(spinUntil([&] { return entry.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); }, 60000))
      << entry.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  ASSERT_TRUE(older.process.waitForFinished(120000)) << "the older app never quit\n" << older.errors.toStdString();
  EXPECT_EQ(older.process.exitCode(), 0);
  EXPECT_TRUE(older.errors.contains(QStringLiteral("The newer Wendril took over what was copied before")))
      << older.errors.toStdString();
  EXPECT_TRUE(logged(QStringLiteral("before its last dictation) is served by this one now.")))
      << debugLog().toStdString();

  QProcess paste;
  paste.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  ASSERT_TRUE(paste.waitForFinished(30000));
  EXPECT_EQ(paste.readAllStandardOutput(), QByteArray("the user's own copy"));

  ::kill(static_cast<pid_t>(newer.process.processId()), SIGTERM);
  ASSERT_TRUE(newer.process.waitForFinished(60000)) << "SIGTERM did not end the newer app";
  EXPECT_EQ(newer.process.exitCode(), 0);
}

// The older app stopped, its lock removed, a newer one started from another runtime folder and
// then stopped too, the older woken: its lock and socket say the newer one is a Wendril, so the
// older waits for it and writes nothing into the folder while it stands still; what the older
// copies meanwhile goes to the newer once it answers, and no store of either is set aside.
TEST_F(DesktopAppX11Test, AnOlderAppWaitsForAStoppedNewerOneWithoutWritingAndHandsItsCopiesOver) {
  waitForAStoppedNewerApp(false);
}

// As above, but the user quits the older app while it waits: it waits a while for the newer one's
// answer, which comes within that bound, and hands its copy over before it goes.
TEST_F(DesktopAppX11Test, AnOlderAppQuitWhileItWaitsHandsItsCopiesOverWhenTheNewerOneAnswersInTime) {
  waitForAStoppedNewerApp(true);
}

void DesktopAppX11Test::waitForAStoppedNewerApp(bool quitWhileWaiting) {
  using wendril::test::ClipboardOwnerProcess;
  using wendril::test::spinUntil;
  const QString program = qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP));
  const QString history = QDir(dataFolder()).filePath(QStringLiteral("copy-history.json"));
  const auto historyHolds = [&history](const QString& text) {
    QFile file(history);
    return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text);
  };
  // Every file of the data folder as it stands: names, sizes, times and inode numbers.
  const auto folderAsItStands = [this] {
    QStringList files;
    for (QDirIterator it(dataFolder(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
      const QString path = it.next();
      struct stat info {};
      if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;
      files.append(QStringLiteral("%1 %2 %3.%4 %5")
                       .arg(path)
                       .arg(info.st_size)
                       .arg(info.st_mtim.tv_sec)
                       .arg(info.st_mtim.tv_nsec)
                       .arg(info.st_ino));
    }
    files.sort();
    return files;
  };

  // A copy the user makes, once the running app has it in its history.
  const auto copyAndSee = [&](const QString& text) {
    ClipboardOwnerProcess copy(QStringLiteral(CLIPBOARD_OWNER), {QStringLiteral("text/plain=") + text});
    ASSERT_TRUE(copy.ready);
    ASSERT_TRUE(spinUntil([&] { return historyHolds(text); }, 60000)) << debugLog().toStdString();
  };

  Program older(program, {}, environment);
  ASSERT_TRUE(logged(QStringLiteral("Hotkey monitor is ready."))) << debugLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(copyAndSee(QStringLiteral("copied in the older app")));

  const auto olderPid = static_cast<pid_t>(older.process.processId());
  ::kill(olderPid, SIGSTOP);
  ASSERT_TRUE(QFile::remove(QDir(dataFolder()).filePath(QStringLiteral("wendril.lock"))));
  QProcessEnvironment elsewhere;
  ASSERT_NO_FATAL_FAILURE(otherLogin(elsewhere));
  Program newer(program, {}, elsewhere);
  ASSERT_TRUE(logged(QStringLiteral("Hotkey monitor is ready."), 2)) << debugLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(copyAndSee(QStringLiteral("copied in the newer app")));
  const auto newerPid = static_cast<pid_t>(newer.process.processId());
  ::kill(newerPid, SIGSTOP);
  const QStringList stoodStill = folderAsItStands();
  ::kill(olderPid, SIGCONT);
  ASSERT_TRUE(spinUntil([&] { return older.errors.contains(QStringLiteral("waiting for the other Wendril")); }, 60000))
      << older.errors.toStdString();
  {
    // Copied while the newer app stands still: only the older one can take it. Gone before the
    // newer one wakes, so that the newer one's own look finds nothing.
    ClipboardOwnerProcess copy(QStringLiteral(CLIPBOARD_OWNER),
                               {QStringLiteral("text/plain=@silent:copied while the newer app stood still")});
    ASSERT_TRUE(copy.ready);
    ASSERT_TRUE(copy.holdsARequest()) << "the older app never read the clipboard\n" << older.errors.toStdString();
    ASSERT_TRUE(copy.answer());
  }
  EXPECT_EQ(folderAsItStands(), stoodStill) << "the older app wrote beside the newer one\n"
                                            << older.errors.toStdString();
  EXPECT_FALSE(older.errors.contains(QStringLiteral("goes on saving"))) << older.errors.toStdString();

  if (quitWhileWaiting) {
    ::kill(olderPid, SIGTERM);
    ASSERT_TRUE(spinUntil(
        [&] { return older.errors.contains(QStringLiteral("Quitting while another Wendril is waited for")); }, 60000))
        << older.errors.toStdString();
    EXPECT_EQ(older.process.state(), QProcess::Running) << "the older app quit without waiting for the newer one";
  }
  ::kill(newerPid, SIGCONT);
  ASSERT_TRUE(older.process.waitForFinished(120000)) << "the older app never quit\n" << older.errors.toStdString();
  EXPECT_EQ(older.process.exitCode(), 0) << older.errors.toStdString();
  EXPECT_TRUE(spinUntil([&] { return historyHolds(QStringLiteral("copied while the newer app stood still")); }, 60000))
      << debugLog().toStdString() << '\n'
      << older.errors.toStdString();
  EXPECT_TRUE(historyHolds(QStringLiteral("copied in the older app")));
  EXPECT_TRUE(historyHolds(QStringLiteral("copied in the newer app")));
  const QStringList kept =
      QDir(dataFolder())
          .entryList({QStringLiteral("*changed-*"), QStringLiteral("*damaged-*")}, QDir::AllEntries | QDir::Hidden);
  EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();

  ::kill(newerPid, SIGTERM);
  ASSERT_TRUE(newer.process.waitForFinished(60000)) << "SIGTERM did not end the newer app";
  EXPECT_EQ(newer.process.exitCode(), 0);
}

// The app stopped, its lock removed, a launch from the same session (the same runtime folder): the
// stopped app's socket still takes connections, so the launch waits its bound and ends, saying so,
// and never runs beside it. Woken, the app makes its lock again and is the one app: one chord, one
// paste, and no store of its set aside.
TEST_F(DesktopAppX11Test, ALaunchBesideAStoppedAppOfTheSameSessionEndsAndTheChordPastesOnce) {
  using wendril::test::spinUntil;
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(start(scene, {QStringLiteral(GTK_TARGET), QStringLiteral("entry")}));
  Program& app = *scene.app;
  Program& entry = *scene.target;
  const auto appPid = static_cast<pid_t>(app.process.processId());
  ::kill(appPid, SIGSTOP);
  ASSERT_TRUE(QFile::remove(QDir(dataFolder()).filePath(QStringLiteral("wendril.lock"))));
  Program later(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)), {}, environment);
  const bool ended = later.process.waitForFinished(120000);
  ::kill(appPid, SIGCONT);
  ASSERT_TRUE(ended) << "the later launch runs beside the stopped app\n" << later.errors.toStdString();
  EXPECT_EQ(later.process.exitCode(), 0);
  EXPECT_TRUE(later.sawLineStartingWith(QStringLiteral("Something holds this data folder")))
      << later.lines.join('\n').toStdString();
  ASSERT_TRUE(logged(QStringLiteral("it was made again"))) << debugLog().toStdString();
  // The ended launch's request, read once the app runs again, brings nothing forward: the focus
  // stays where the user types.
  ASSERT_TRUE(logged(QStringLiteral("had ended before it was answered"))) << debugLog().toStdString();

  ASSERT_GE(dictate([&] { return entry.sawLineStartingWith(QStringLiteral("TEXT w0 w1")); }), 0)
      << entry.lines.join('\n').toStdString() << '\n'
      << debugLog().toStdString();
  EXPECT_EQ(lastText(entry).count(QStringLiteral("w0")), 1) << lastText(entry).toStdString();
  EXPECT_EQ(app.process.state(), QProcess::Running);
  const QStringList kept =
      QDir(dataFolder())
          .entryList({QStringLiteral("*changed-*"), QStringLiteral("*damaged-*")}, QDir::AllEntries | QDir::Hidden);
  EXPECT_TRUE(kept.isEmpty()) << kept.join(' ').toStdString();

  ::kill(appPid, SIGTERM);
  ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
  EXPECT_EQ(app.process.exitCode(), 0);
}

// With the model an earlier run left there, and empty: then the model cannot be fetched and fails
// to load at once, and the pill says all the same that nothing can be saved.
TEST_F(DesktopAppX11Test, ADataFolderOnAReadOnlyDiskStartsTheAppWhichSaysNothingCanBeSavedThere) {
  using wendril::test::spinUntil;
  for (const bool withModel : {true, false}) {
    SCOPED_TRACE(withModel ? "with the model in it" : "empty");
    // Only a read-only file system stops root's writes, and a folder of the user's closed to writes
    // the app would open again as its owner: a small disk of its own, mounted read-only.
    wendril::test::SmallDisk disk(4 << 20);
    if (!disk.isMounted()) GTEST_SKIP() << disk.unavailableReason().toStdString();
    // What an earlier run left there: the speech model.
    const QDir from(dataFolder());
    for (QDirIterator it(from.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         withModel && it.hasNext();) {
      const QString file = it.next();
      const QString to = disk.filePath(from.relativeFilePath(file));
      ASSERT_TRUE(QDir().mkpath(QFileInfo(to).path()));
      ASSERT_TRUE(QFile::copy(file, to)) << to.toStdString();
    }
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(disk.path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    QProcessEnvironment readOnly = environment;
    readOnly.insert(QStringLiteral("WENDRIL_DATA_DIR"), disk.path());

    Program app(qEnvironmentVariable("WENDRIL_APP_UNDER_TEST", QStringLiteral(WENDRIL_APP)), {}, readOnly);
    // The pill's red dot, low in the middle of the screen: nothing else there is that red.
    const auto pillShows = [] {
      return pillDotShows([](QRgb pixel) { return qRed(pixel) > 220 && qGreen(pixel) < 110 && qBlue(pixel) < 100; });
    };
    // Seen once is enough: the pill goes after a while.
    bool pillSeen = false;
    spinUntil([&] { return (pillSeen = pillShows()) || app.process.state() == QProcess::NotRunning; }, 120000);
    ASSERT_EQ(app.process.state(), QProcess::Running) << "the app did not stay up\n" << app.errors.toStdString();
    EXPECT_TRUE(pillSeen) << "no pill said that nothing can be saved\n" << app.errors.toStdString();
    EXPECT_TRUE(app.errors.contains(QStringLiteral("could not save to ") + QDir::toNativeSeparators(disk.path())))
        << app.errors.toStdString();
    EXPECT_TRUE(app.errors.contains(QStringLiteral("nothing it keeps there can be saved"))) << app.errors.toStdString();

    ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(60000)) << "SIGTERM did not end the app";
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0) << app.errors.toStdString();
    EXPECT_FALSE(app.errors.contains(QStringLiteral("AddressSanitizer"))) << app.errors.toStdString();
  }
}
}  // namespace
