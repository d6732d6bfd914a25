// Where a paste's time goes: paste() to the text in a field of another process, with the real
// clipboard, primary selection, XTest and AT-SPI, and the user's clipboard (text, HTML and 256
// binary bytes) owned by yet another process, read anew every round. The stages are marked
// through the platform interfaces the paster is given, so the same program measures any version
// of the paster that takes them; bench/paste-side-by-side.sh builds it against two versions and
// runs them in turn on one desktop.
//
//   PasteStagesBench [--target qt|gtk3|mousepad|xterm] [--target-app PATH] [--rounds N] [--label NAME]
//
// The field: the tests' Qt line edit (PATH, tests/paste/target; the one built beside the bench by
// default), the tests' GTK3 entry, Debian's mousepad, or xterm; the three others want a window
// manager running. When the text is in the field is told by the field's program itself (Qt, GTK3),
// by the accessibility bus (mousepad), or by the file xterm's program writes what it gets to.
// Prints, in milliseconds from the paste() call, the median and the 90th percentile of each
// stage's end, one tab-separated "STAGE" line each, and each round's time to the text in the
// field, one "PASTE" line each.
// Run under tests/support/with-x11.sh.
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "BenchWait.h"
#include "capture/FocusedElementLocator.h"
#include "capture/PasteTargetMonitor.h"
#include "paste/TextPaster.h"
#include "platform/linux/AtSpiThread.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"

using namespace wendril;

namespace {

using bench::spinUntil;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "PasteStagesBench: %s\n", what);
  std::exit(1);
}

// The stage ends of one paste, in ms from its paste() call; a stage not reached stays unset.
struct Round {
  QElapsedTimer clock;
  std::map<int, double> at;
  void mark(int stage) {
    if (clock.isValid() && !at.count(stage)) at[stage] = clock.nsecsElapsed() / 1e6;
  }
};

enum Stage {
  readAsked,
  readAnswered,
  textWritten,
  decideAsked,
  decided,
  keystrokeAsked,
  keystrokeSent,
  targetRead,
  textInField,
  pasteEnded,
  stageCount
};

const char* stageName(int stage) {
  static const char* names[] = {
      "snapshot read asked", "snapshot read answered", "clipboard ours",       "decision asked",    "decision made",
      "keystroke asked",     "keystroke sent",         "target read the text", "text in the field", "paste ended"};
  return names[stage];
}

// The clipboard, marking when the paster reads it, writes its text and is read by the target.
class StageClipboard final : public Pasteboard {
 public:
  explicit StageClipboard(Round*& round) : round(round) {}
  int itemCount() override { return inner.itemCount(); }
  QStringList types(int item) override { return inner.types(item); }
  std::optional<QByteArray> data(int item, const QString& type) override { return inner.data(item, type); }
  void readContents(const PasteboardReadRequest& request, QObject* context, ReadDone done) override {
    if (round) round->mark(readAsked);
    inner.readContents(request, context, [this, done = std::move(done)](const PasteboardContents& contents) {
      if (round) round->mark(readAnswered);
      if (done) done(contents);
    });
  }
  bool writeString(const QString& text) override {
    const bool written = inner.writeString(text);
    if (round) round->mark(textWritten);
    return written;
  }
  bool writeItems(const QList<PasteboardItem>& items) override { return inner.writeItems(items); }
  qint64 changeCount() override { return inner.changeCount(); }
#ifdef WENDRIL_PASTEBOARD_REQUESTS
  // A version that answers requests itself: a text answer to the target is its read.
  bool reofferItems(const QList<PasteboardItem>& items) override {
    const bool written = inner.reofferItems(items);
    if (round) round->mark(textWritten);
    return written;
  }
  bool holdsReoffer() override { return inner.holdsReoffer(); }
  std::optional<quint64> focusedClient() override { return inner.focusedClient(); }
  void setRequestHandler(RequestHandler handler) override {
    inner.setRequestHandler([this, handler = std::move(handler)](const PasteboardRequest& request) {
      std::optional<QByteArray> answer = handler ? handler(request) : std::nullopt;
      if (round && answer && request.kind == PasteboardRequest::Kind::text) round->mark(targetRead);
      return answer;
    });
  }
#else
  void setDataReadHandler(std::function<void(qint32)> handler) override {
    inner.setDataReadHandler([this, handler = std::move(handler)](qint32 reader) {
      if (round && reader == targetID) round->mark(targetRead);
      if (handler) handler(reader);
    });
  }
#endif

  QtPasteboard inner;
  qint32 targetID = 0;

 private:
  Round*& round;
};

class StageKeyboard final : public KeyboardSynthesizer {
 public:
  explicit StageKeyboard(Round*& round) : round(round) {}
  bool canPostPasteKeystroke(PasteKeystroke keystroke) override { return inner.canPostPasteKeystroke(keystroke); }
  void postPasteKeystroke(PasteKeystroke keystroke, std::function<void(KeystrokeResult)> done) override {
    if (round) round->mark(keystrokeAsked);
    inner.postPasteKeystroke(keystroke, [this, done = std::move(done)](KeystrokeResult result) {
      if (round) round->mark(keystrokeSent);
      done(result);
    });
  }
  XTestKeyboardSynthesizer inner;

 private:
  Round*& round;
};

// A program of the bench, driven line by line.
class Child {
 public:
  Child(const QString& program, const QStringList& arguments) {
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).chopped(1);
        lines.append(line);
        if (onLine) onLine(line);
      }
    });
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
  }
  ~Child() {
    // The bench's own programs quit when told; the desktop's are ended.
    if (quits) {
      send("quit");
      if (!process.waitForFinished(3000)) process.kill();
    } else {
      process.kill();
    }
    process.waitForFinished(3000);
  }
  void send(const char* command) {
    process.write(QByteArray(command) + '\n');
    process.waitForBytesWritten(1000);
  }
  bool waitFor(const QString& line) {
    return spinUntil([&] { return lines.contains(line); });
  }
  QProcess process;
  QStringList lines;
  std::function<void(const QString&)> onLine;
  bool quits = true;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const auto option = [&](const char* name, const QString& fallback) {
    const qsizetype i = args.indexOf(QString::fromLatin1(name));
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
  };
#ifdef PASTE_TARGET_APP
  const QString targetApp = option("--target-app", QStringLiteral(PASTE_TARGET_APP));
#else
  const QString targetApp = option("--target-app", {});
#endif
  const int rounds = option("--rounds", QStringLiteral("20")).toInt();
  const QString label = option("--label", QStringLiteral("this tree"));
  const QString kind = option("--target", QStringLiteral("qt"));
  const QString source = QStringLiteral(WENDRIL_SOURCE_DIR);
  const QString gtkTarget = option("--gtk-target", source + QStringLiteral("/tests/paste/target/gtk_target.py"));
  const QString insertions = option("--text-inserted", source + QStringLiteral("/bench/text_inserted.py"));
  if (targetApp.isEmpty()) fail("--target-app PATH is needed");

  Round* round = nullptr;
  QString expected;
  // Everything the field got so far, as its program or the bus tells it.
  QString fieldText;
  const auto fieldGot = [&](const QString& text) {
    fieldText = text;
    if (round && !expected.isEmpty() && fieldText.endsWith(expected)) round->mark(textInField);
  };
  Child owner(targetApp, {QStringLiteral("--selections-only")});
  if (!owner.waitFor(QStringLiteral("READY"))) fail("the clipboard owner never started");

  QTemporaryDir scratch;
  const QString xtermOut = scratch.filePath(QStringLiteral("xterm.txt"));
  QFileSystemWatcher xtermWatch;
  std::unique_ptr<Child> watcher;
  std::unique_ptr<Child> target;
  // The tests' own windows say when their field has the focus.
  const bool watchesItsFocus = kind == QStringLiteral("qt") || kind == QStringLiteral("gtk3");
  if (kind == QStringLiteral("qt")) {
    target = std::make_unique<Child>(targetApp, QStringList{});
    target->onLine = [&](const QString& line) { fieldGot(line); };
  } else if (kind == QStringLiteral("gtk3")) {
    target =
        std::make_unique<Child>(QStringLiteral("/usr/bin/python3"), QStringList{gtkTarget, QStringLiteral("entry")});
    target->quits = false;
    target->onLine = [&](const QString& line) {
      if (line.startsWith(QStringLiteral("TEXT "))) fieldGot(line.mid(5));
    };
  } else if (kind == QStringLiteral("mousepad")) {
    watcher = std::make_unique<Child>(QStringLiteral("/usr/bin/python3"),
                                      QStringList{insertions, QStringLiteral("mousepad")});
    if (!watcher->waitFor(QStringLiteral("READY"))) fail("the accessibility bus's listener never started");
    watcher->onLine = [&](const QString& line) {
      if (line.startsWith(QStringLiteral("INSERTED "))) fieldGot(fieldText + line.mid(9));
    };
    target = std::make_unique<Child>(QStringLiteral("mousepad"), QStringList{});
    target->quits = false;
  } else if (kind == QStringLiteral("xterm")) {
    target = std::make_unique<Child>(QStringLiteral("xterm"),
                                     QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                                                 QStringLiteral("stty raw -echo; exec cat > \"$0\""), xtermOut});
    target->quits = false;
    QObject::connect(&xtermWatch, &QFileSystemWatcher::fileChanged, [&] {
      QFile file(xtermOut);
      if (file.open(QIODevice::ReadOnly)) fieldGot(QString::fromUtf8(file.readAll()));
    });
  } else {
    fail("--target is one of qt, gtk3, mousepad, xterm");
  }

  AtSpiThread accessibility{3000};
  X11FrontmostApplication frontmost;
  PasteTargetMonitor monitor{accessibility, frontmost};
  FocusedElementLocator locator{accessibility, frontmost, &monitor};
  StageClipboard clipboard(round);
  clipboard.targetID = static_cast<qint32>(target->process.processId());
  QtPasteboard primary{nullptr, QClipboard::Selection};
  StageKeyboard keyboard(round);
  TextPaster::Steps steps = TextPaster::defaultSteps(locator, keyboard, &primary);
  const TextPaster::Decide decide = steps.decide;
  steps.decide = [&round, decide](std::function<void(TextPaster::Decision)> done) {
    if (round) round->mark(decideAsked);
    decide([&round, done = std::move(done)](TextPaster::Decision decision) {
      if (round) round->mark(decided);
      done(decision);
    });
  };
  TextPaster paster(clipboard, Scheduler::main(), steps);
  bool ended = false;
  paster.onPasteEnd = [&](quint64) {
    if (round) round->mark(pasteEnded);
    ended = true;
  };

  const auto active = [&] {
    const auto app = frontmost.frontmostApplication();
    return app && app->processID == target->process.processId();
  };
  if (!spinUntil(active) || (watchesItsFocus && !target->waitFor(QStringLiteral("READY")))) {
    fail("the target window never got the focus");
  }
  // The field is on the bus a moment after its window shows.
  const auto onTheBus = [&] {
    std::optional<FocusedElementLocator::PasteTargetAnswer> answer;
    const auto requester = std::make_shared<bool>(true);
    locator.canPasteIntoFocusedElement(requester, [&](FocusedElementLocator::PasteTargetAnswer a) { answer = a; });
    spinUntil([&] { return answer.has_value(); });
    return answer && answer->verdict == FocusedElementLocator::PasteTargetAnswer::Verdict::pasteTarget;
  };
  if (kind == QStringLiteral("xterm")) {
    // xterm is not on the accessibility bus; its program is there once its file is.
    if (!spinUntil([&] { return QFile::exists(xtermOut); })) fail("xterm's program never started");
    xtermWatch.addPath(xtermOut);
  } else if (!spinUntil(onTheBus)) {
    fail("the field never showed on the accessibility bus");
  }

  std::vector<Round> done;
  for (int i = 0; i <= rounds; ++i) {
    // What the user copied, owned by another process, as the paster finds it every time.
    const qint64 before = clipboard.changeCount();
    owner.lines.clear();
    owner.send("clip-set");
    if (!owner.waitFor(QStringLiteral("CLIP-SET"))) fail("the owner could not take the clipboard");
    if (!spinUntil([&] { return clipboard.changeCount() != before; })) fail("the new owner was never seen");

    Round current;
    expected = QStringLiteral(" round %1").arg(i);
    ended = false;
    round = &current;
    current.clock.start();
    paster.paste(expected);
    if (!spinUntil([&] { return current.at.count(textInField) && ended; })) fail("a paste never landed");
    round = nullptr;
    // The first round warms the bus and the caches up.
    if (i > 0) done.push_back(current);
  }

  std::printf("LABEL %s\n", label.toUtf8().constData());
  std::printf("TARGET %s\n", kind.toUtf8().constData());
  for (int stage = 0; stage < stageCount; ++stage) {
    std::vector<double> ends;
    for (const Round& r : done) {
      if (r.at.count(stage)) ends.push_back(r.at.at(stage));
    }
    std::printf("STAGE\t%s\t%.1f\t%.1f\t%zu/%zu\n", stageName(stage), percentile(ends, 0.5), percentile(ends, 0.9),
                ends.size(), done.size());
  }
  for (const Round& r : done) std::printf("PASTE\t%.1f\n", r.at.at(textInField));
  return 0;
}
