// Main-thread time spent in accessibility calls per dictation, on a real desktop: a paste into a
// GTK3 entry of another process (decision, keystroke, the paste's record) and post-paste
// learning's looks at the field until they settle, with the real AT-SPI, XTest and clipboard.
// Every accessibility call is timed and counted against the thread that made it.
//   Arg 0: the jobs run on the main thread, as all accessibility work did before it had a thread.
//   Arg 1: the accessibility thread. The goal: 0 ms on the main thread.
// Also reported: the main thread's longest stall during the dictation and the time from the
// paste call to the text in the entry. Run under tests/support/with-x11.sh (it starts openbox
// and the entry itself).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <type_traits>

#include "BenchWait.h"
#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "cleanup/CorrectionStore.h"
#include "cleanup/PostPasteLearningCoordinator.h"
#include "core/MainThread.h"
#include "core/SettingsStore.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiAccessibility.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"

using namespace wendril;

namespace {

using bench::spinUntil;

// Seconds spent in accessibility calls, by the thread that made them.
struct CallTimes {
  // Atomic because with Arg 1 the accessibility thread adds to its total while the main thread
  // reads it between dictations. The totals run on for the whole benchmark, so a dictation's share
  // is the difference between two readings.
  std::atomic<qint64> mainThreadNs{0};
  std::atomic<qint64> otherThreadsNs{0};
  std::atomic<int> mainThreadCalls{0};
};

// Passes every call on and times it.
class TimedAccessibility final : public Accessibility {
 public:
  // Holds plain references: both the wrapped instance and the totals must outlive the wrapper.
  TimedAccessibility(Accessibility& inner, CallTimes& times) : inner(inner), times(times) {}

  bool isServiceEnabled() override {
    return timed([&] { return inner.isServiceEnabled(); });
  }
  AXElement applicationElement(qint32 processID) override {
    return timed([&] { return inner.applicationElement(processID); });
  }
  AXElement focusedUIElement(const AXElement& e) override {
    return timed([&] { return inner.focusedUIElement(e); });
  }
  AXElement focusedWindow(const AXElement& e) override {
    return timed([&] { return inner.focusedWindow(e); });
  }
  AXElement menuBar(const AXElement& e) override {
    return timed([&] { return inner.menuBar(e); });
  }
  std::vector<AXElement> children(const AXElement& e) override {
    return timed([&] { return inner.children(e); });
  }
  AXElement parent(const AXElement& e) override {
    return timed([&] { return inner.parent(e); });
  }
  bool isSameElement(const AXElement& a, const AXElement& b) override {
    return timed([&] { return inner.isSameElement(a, b); });
  }
  std::optional<QString> role(const AXElement& e) override {
    return timed([&] { return inner.role(e); });
  }
  std::optional<bool> isEnabled(const AXElement& e) override {
    return timed([&] { return inner.isEnabled(e); });
  }
  std::optional<bool> isEditable(const AXElement& e) override {
    return timed([&] { return inner.isEditable(e); });
  }
  std::optional<bool> isFocused(const AXElement& e) override {
    return timed([&] { return inner.isFocused(e); });
  }
  bool hasSelectedTextRange(const AXElement& e) override {
    return timed([&] { return inner.hasSelectedTextRange(e); });
  }
  bool isValueSettable(const AXElement& e) override {
    return timed([&] { return inner.isValueSettable(e); });
  }
  bool isSecureTextField(const AXElement& e) override {
    return timed([&] { return inner.isSecureTextField(e); });
  }
  bool isTerminal(const AXElement& e) override {
    return timed([&] { return inner.isTerminal(e); });
  }
  std::optional<QString> stringValue(const AXElement& e) override {
    return timed([&] { return inner.stringValue(e); });
  }
  std::optional<QRect> frame(const AXElement& e) override {
    return timed([&] { return inner.frame(e); });
  }
  std::optional<QString> menuItemCmdChar(const AXElement& e) override {
    return timed([&] { return inner.menuItemCmdChar(e); });
  }
  std::optional<int> menuItemCmdModifiers(const AXElement& e) override {
    return timed([&] { return inner.menuItemCmdModifiers(e); });
  }
  // The time taken here is that of setting up the observer. The handler is passed on unwrapped, so
  // this call does not measure its later runs.
  std::unique_ptr<AccessibilityObserver> observe(
      qint32 processID, std::function<void(const AXElement&, AccessibilityNotification)> handler) override {
    return timed([&] { return inner.observe(processID, std::move(handler)); });
  }

 private:
  // Runs the call on the caller's own thread and charges its duration to that thread, so the same
  // wrapper serves both benchmark arguments. The result is kept in a variable so that the clock
  // can be read between the call and the return; a call returning void would not compile here.
  template <typename F>
  std::invoke_result_t<F> timed(F call) {
    const auto start = std::chrono::steady_clock::now();
    auto result = call();
    const qint64 ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // Asked of the thread itself, not of the benchmark's argument: with Arg 1 a call that still
    // slipped onto the main thread would show up in the main thread's total.
    if (isMainThread()) {
      times.mainThreadNs += ns;
      ++times.mainThreadCalls;
    } else {
      times.otherThreadsNs += ns;
    }
    return result;
  }

  Accessibility& inner;
  CallTimes& times;
};

// The jobs on the main thread, one event-loop turn after they were posted.
class MainThreadWorker final : public AccessibilityWorker {
 public:
  MainThreadWorker(AtSpiAccessibility& atspi, Accessibility& accessibility)
      : atspi(atspi), accessibility(accessibility) {
    events.setInterval(5);
    // The member has to be named through this: the bare name would mean the constructor's
    // parameter, which the lambda does not capture. The timer is a member, so the connection ends
    // with the worker.
    QObject::connect(&events, &QTimer::timeout, [this] { this->atspi.deliverEvents(); });
    events.start();
  }
  // Queued even though the caller may already be on the main thread, so a job does not run inside
  // post(). The receiver is the call's context: destroying the worker drops the jobs still
  // waiting.
  void post(Job job) override {
    QMetaObject::invokeMethod(
        &receiver,
        [this, job = std::move(job)] {
          // The job gets the timed wrapper, so its calls are counted. Events are then delivered
          // straight away instead of up to 5 ms later at the timer's next turn.
          job(accessibility);
          atspi.deliverEvents();
        },
        Qt::QueuedConnection);
  }
  // The returned function may outlive the worker. It holds a guarded pointer, and a task that
  // comes after the receiver is gone is dropped.
  Delivery delivery() override {
    return [guard = QPointer<QObject>(&receiver)](std::function<void()> task) {
      if (guard) postToMainThread(guard.data(), std::move(task));
    };
  }
  Scheduler& timeLimits() override { return Scheduler::main(); }

 private:
  AtSpiAccessibility& atspi;
  Accessibility& accessibility;
  QObject receiver;
  QTimer events;
};

// A program of the bench, its output read line by line.
struct Program {
  Program(const QString& program, const QStringList& arguments) {
    // Connected before the start, so the first output is not missed. A half-written line stays in
    // the process's buffer until its end arrives. The line break is cut off: "READY\n" is stored
    // as "READY", which the exact comparison in the benchmark needs.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) lines.append(QString::fromUtf8(process.readLine()).chopped(1));
    });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
  }
  // Asks the program to end, and kills it if it is still running after 5 s. The last wait collects
  // a killed process; for one that has already ended it returns at once.
  ~Program() {
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(5000);
  }
  QProcess process;
  QStringList lines;
};

void BM_AccessibilityPerDictation(benchmark::State& bench) {
  const bool onItsThread = bench.range(0) == 1;
  // Declared before the entry, so it is up first and, as locals are destroyed in reverse, goes
  // after the entry.
  Program windowManager(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  Program entry(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_TARGET), QStringLiteral("entry")});
  if (!spinUntil([&] { return entry.lines.contains(QStringLiteral("READY")); })) {
    bench.SkipWithError("the GTK entry never got the focus");
    return;
  }

  // Outlives the worker, whose thread may write to it until the worker is reset at the end.
  CallTimes times;
  std::unique_ptr<AtSpiAccessibility> mainThreadAtSpi;
  std::unique_ptr<TimedAccessibility> mainThreadTimed;
  std::unique_ptr<AccessibilityWorker> worker;
  if (onItsThread) {
    worker = std::make_unique<AtSpiThread>(
        [&times] {
          auto atspi = std::make_shared<AtSpiAccessibility>(3000);
          auto timed = std::make_unique<TimedAccessibility>(*atspi, times);
          // The timed wrapper owns nothing: keep the library's instance alive beside it.
          return AtSpiThread::Confined{std::move(timed), [atspi] { atspi->deliverEvents(); }};
        },
        Scheduler::main());
  } else {
    // The worker for this case keeps references only, so this function owns the instance and its
    // wrapper. The constructor argument equals the other case's, which leaves the thread as the
    // difference between the two runs.
    mainThreadAtSpi = std::make_unique<AtSpiAccessibility>(3000);
    mainThreadTimed = std::make_unique<TimedAccessibility>(*mainThreadAtSpi, times);
    worker = std::make_unique<MainThreadWorker>(*mainThreadAtSpi, *mainThreadTimed);
  }
  {
    // The objects in this block are built on the worker; the block ends them before the worker is
    // reset.
    X11FrontmostApplication frontmost;
    XTestKeyboardSynthesizer keyboard;
    PasteTargetMonitor monitor(*worker, frontmost);
    FocusedElementLocator locator(*worker, frontmost, &monitor);
    locator.timeLimit = 10;
    QtPasteboard clipboard;
    QtPasteboard primary(nullptr, QClipboard::Selection);
    TextPaster paster(clipboard, Scheduler::main(), TextPaster::defaultSteps(locator, keyboard, &primary));
    InMemorySettingsStore settings;
    CorrectionStore corrections(settings);
    bool learningEnded = false;
    PostPasteLearningCoordinator learning(
        true, corrections, Scheduler::main(),
        [&locator](const PasteSession& session, AXElement& field, PostPasteLearningCoordinator::RevisitDone done) {
          PostPasteLearningCoordinator::revisitFocusedText(session, locator, field, std::move(done));
        });
    learning.pollInterval = 0.05;
    // The end of learning is recognised by the wording of its log lines. If that wording changes,
    // the flag stays false and the run stops with an error once the wait's deadline passes.
    learning.debugLogger = [&learningEnded](DebugLogCategory, const QString& line) {
      if (line.contains(QLatin1String("skipped because")) || line.contains(QLatin1String("ended because")) ||
          line.contains(QLatin1String("learned a replacement")))
        learningEnded = true;
    };
    bool pasteEnded = false;
    paster.onPaste = [&learning](const PasteSession& session) { learning.schedule(session); };
    paster.onPasteEnd = [&pasteEnded](quint64) { pasteEnded = true; };
    monitor.start();
    // The entry's tree is on the bus before the first dictation.
    spinUntil([&] {
      // Two nested waits: the inner one runs the event loop until the answer arrives, the outer
      // one asks again while the verdict is anything but a paste target. These calls come before
      // the first reading of the totals, so they are not charged to a dictation.
      std::optional<bool> ready;
      locator.canPasteIntoFocusedElement(std::make_shared<bool>(true), [&](FocusedElementLocator::PasteTargetAnswer a) {
        ready = a.verdict == FocusedElementLocator::PasteTargetAnswer::Verdict::pasteTarget;
      });
      spinUntil([&] { return ready.has_value(); });
      return ready.value_or(false);
    });

    // The main thread's longest gap between two 1 ms heartbeats.
    QElapsedTimer heartbeat;
    qint64 longestStallMs = 0;
    QTimer beat;
    beat.setInterval(1);
    // A beat can fire only when the event loop turns, so a blocked main thread shows as a late
    // beat: 40 ms of blocking gives a gap of about 40. Reading the gap also starts the next one.
    QObject::connect(&beat, &QTimer::timeout, [&] { longestStallMs = std::max(longestStallMs, heartbeat.restart()); });

    qint64 mainNs = 0;
    qint64 otherNs = 0;
    qint64 stalls = 0;
    qint64 pasteToText = 0;
    int dictations = 0;
    for (auto _ : bench) {
      // Numbered so that a dictation cannot be taken for an earlier one: in the second, a line
      // ending in "dictation 0 w0 w1" does not match "dictation 1 w0 w1".
      const QString text = QStringLiteral("dictation %1 w0 w1").arg(dictations);
      const qint64 mainBefore = times.mainThreadNs;
      const qint64 otherBefore = times.otherThreadsNs;
      // Cleared before the paste, as the callbacks may set them at any turn of the loop
      // afterwards.
      pasteEnded = false;
      learningEnded = false;
      longestStallMs = 0;
      heartbeat.start();
      beat.start();
      QElapsedTimer timer;
      timer.start();
      paster.paste(text);
      const auto landed = [&] {
        // Looks at the end of the line because the entry may still hold earlier dictations in
        // front of the new text.
        return std::any_of(entry.lines.cbegin(), entry.lines.cend(),
                           [&](const QString& line) { return line.startsWith("TEXT ") && line.endsWith(text); });
      };
      if (!spinUntil(landed)) {
        bench.SkipWithError("the text never landed");
        break;
      }
      // The benchmark's own time stops here, when the text is in, and leaves out the learning that
      // follows. It keeps the fraction, while the sum below takes whole milliseconds: 42.7 ms adds
      // 42.
      bench.SetIterationTime(timer.nsecsElapsed() / 1e9);
      pasteToText += timer.elapsed();
      // Both must be over before the totals are read, or late accessibility calls would be charged
      // to the next dictation.
      if (!spinUntil([&] { return pasteEnded && learningEnded; })) {
        bench.SkipWithError("the paste or its learning never ended");
        break;
      }
      beat.stop();
      mainNs += times.mainThreadNs - mainBefore;
      otherNs += times.otherThreadsNs - otherBefore;
      stalls += longestStallMs;
      ++dictations;
    }
    // Avoids a division by zero when the first dictation already failed.
    if (dictations > 0) {
      // Nanoseconds to milliseconds, then the mean: 25,000,000 ns over 10 dictations gives 2.5.
      bench.counters["main_thread_ax_ms"] = mainNs / 1e6 / dictations;
      bench.counters["ax_thread_ms"] = otherNs / 1e6 / dictations;
      bench.counters["longest_main_stall_ms"] = double(stalls) / dictations;
      bench.counters["paste_to_text_ms"] = double(pasteToText) / dictations;
    }
  }
  // Users go before what they refer to: the worker, then the wrapper, then the library's instance.
  // With Arg 1 the last two are empty and their resets do nothing.
  worker.reset();
  mainThreadTimed.reset();
  mainThreadAtSpi.reset();
}
// The count is fixed because each iteration is a whole dictation; manual time makes the library
// use the value set in the loop.
BENCHMARK(BM_AccessibilityPerDictation)->Arg(0)->Arg(1)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Comes first: the timers, clipboard and event loop need it, and it takes Qt's own options out
  // of the arguments before the benchmark library reads the rest.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
