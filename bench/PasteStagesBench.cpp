// Where a paste's time goes: paste() to the text in a field of another process, with the real
// clipboard, primary selection, XTest and AT-SPI, and the user's clipboard (text, HTML and 256
// binary bytes) owned by yet another process, read anew every round. The stages are marked
// through the platform interfaces the paster is given, so the same program measures any version
// of the paster that takes them; bench/paste-side-by-side.sh builds it against two versions and
// runs them in turn on one desktop.
//
//   PasteStagesBench [--target qt|gtk3|gtk3-cached|mousepad|xterm|chromium] [--target-app PATH]
//                    [--rounds N] [--label NAME] [--log]
//
// The field: the tests' Qt line edit (PATH, tests/paste/target; the one built beside the bench by
// default), the tests' GTK3 entry, the tests' GTK3 entry that reads the clipboard at every owner
// change and pastes what it read last (gtk3-cached, as remote-desktop viewers do), Debian's
// mousepad, xterm, or a textarea of the browser tests' page in Chromium; all but the Qt one want a
// window manager running. When the text is in the field is told by the field's program itself
// (Qt, GTK3), by the accessibility bus (mousepad), by the file xterm's program writes what it gets
// to, or by the page (which looks at its fields every 0.1 s: the time from the keystroke tells
// more there). When the user's copy is back is told by another X client, which reads the
// clipboard's text at each new owner once the text is in the field; the next round waits for it
// (at most 10 s). With --log the paster's own log goes to stderr, in ms from each paste() call.
// Prints, in milliseconds from the paste() call, the median and the 90th percentile of each
// stage's end, one tab-separated "STAGE" line each, each round's time to the text in the field,
// one "PASTE" line each, and each round's time from the text in the field and from the keystroke
// to the user's copy back, one "BACK" line each.
// Run under tests/support/with-x11.sh.
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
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
  copyBack,
  stageCount
};

const char* stageName(int stage) {
  static const char* names[] = {"snapshot read asked", "snapshot read answered", "clipboard ours",
                                "decision asked",      "decision made",          "keystroke asked",
                                "keystroke sent",      "target read the text",   "text in the field",
                                "paste ended",         "user's copy back"};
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
      // Earlier versions answer with the text alone: whatever the handler gives is passed on.
      using Answer = std::invoke_result_t<RequestHandler, const PasteboardRequest&>;
      Answer answer = handler ? handler(request) : Answer{};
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

// The clipboard as another X client sees it: once armed, it reads the text of each new owner and
// tells it. Its own connection, answered through the main loop, as the paster answers requests
// there too.
class ClipboardWatch {
 public:
  ClipboardWatch() {
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) fail("the clipboard watch could not reach the X server");
    clipboardAtom = atom("CLIPBOARD");
    utf8Atom = atom("UTF8_STRING");
    propertyAtom = atom("WENDRIL_BENCH_WATCH");
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) fail("the X server has no XFIXES");
    xfixesEvent = xfixes->first_event;
    free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
    xcb_xfixes_select_selection_input(connection, window, clipboardAtom,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    xcb_flush(connection);
    notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
  }
  ~ClipboardWatch() {
    notifier.reset();
    xcb_disconnect(connection);
  }
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  // Reads from the next new owner on.
  bool armed = false;
  std::function<void(const QByteArray& text)> onRead;

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return found;
  }
  void drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const uint8_t type = event->response_type & 0x7f;
      if (type == xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
        if (armed && notify->owner != XCB_NONE) {
          xcb_convert_selection(connection, window, clipboardAtom, utf8Atom, propertyAtom, notify->selection_timestamp);
          xcb_flush(connection);
        }
      } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* answer = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        QByteArray text;
        if (answer->property != XCB_NONE) {
          // The server holds the answer by now: this reply waits on no other client.
          xcb_get_property_reply_t* reply = xcb_get_property_reply(
              connection, xcb_get_property(connection, 1, window, propertyAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
              nullptr);
          if (reply) {
            text = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                              xcb_get_property_value_length(reply));
          }
          free(reply);
        }
        if (onRead) onRead(text);
      }
      free(event);
    }
  }

  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t clipboardAtom = 0;
  xcb_atom_t utf8Atom = 0;
  xcb_atom_t propertyAtom = 0;
  uint8_t xfixesEvent = 0;
  std::unique_ptr<QSocketNotifier> notifier;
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
  const QString pageLogger = option("--page-logger", source + QStringLiteral("/tests/browser/page_logger.py"));
  if (targetApp.isEmpty()) fail("--target-app PATH is needed");

  Round* round = nullptr;
  QString expected;
  // Everything the field got so far, as its program or the bus tells it.
  QString fieldText;
  ClipboardWatch watch;
  const auto fieldGot = [&](const QString& text) {
    fieldText = text;
    if (round && !expected.isEmpty() && fieldText.endsWith(expected)) {
      round->mark(textInField);
      watch.armed = true;
    }
  };
  // What the owner below copies: the user's copy is back once another client reads it again.
  watch.onRead = [&](const QByteArray& text) {
    if (round && watch.armed && round->at.count(textInField) && text == "previous clipboard") round->mark(copyBack);
  };
  Child owner(targetApp, {QStringLiteral("--selections-only")});
  if (!owner.waitFor(QStringLiteral("READY"))) fail("the clipboard owner never started");

  QTemporaryDir scratch;
  const QString xtermOut = scratch.filePath(QStringLiteral("xterm.txt"));
  QFileSystemWatcher xtermWatch;
  std::unique_ptr<Child> watcher;
  std::unique_ptr<Child> page;
  QString pageFocus;
  bool pagePainted = false;
  std::unique_ptr<Child> target;
  // The tests' own windows say when their field has the focus.
  const bool watchesItsFocus = kind == QStringLiteral("qt") || kind.startsWith(QStringLiteral("gtk3"));
  if (kind == QStringLiteral("qt")) {
    target = std::make_unique<Child>(targetApp, QStringList{});
    target->onLine = [&](const QString& line) { fieldGot(line); };
  } else if (kind == QStringLiteral("gtk3") || kind == QStringLiteral("gtk3-cached")) {
    target = std::make_unique<Child>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{gtkTarget,
                    kind == QStringLiteral("gtk3") ? QStringLiteral("entry") : QStringLiteral("cached-entry")});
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
  } else if (kind == QStringLiteral("chromium")) {
    page = std::make_unique<Child>(QStringLiteral("/usr/bin/python3"), QStringList{pageLogger});
    page->quits = false;
    if (!spinUntil([&] { return !page->lines.isEmpty(); }) ||
        !page->lines.first().startsWith(QStringLiteral("PORT "))) {
      fail("the page's server never started");
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/?focus=area").arg(page->lines.first().mid(5));
    page->onLine = [&](const QString& line) {
      const QJsonObject report = QJsonDocument::fromJson(line.toUtf8()).object();
      const QString what = report.value(QStringLiteral("what")).toString();
      if (what == QStringLiteral("area")) fieldGot(report.value(QStringLiteral("v")).toString());
      if (what == QStringLiteral("focus")) pageFocus = report.value(QStringLiteral("v")).toString();
      if (what == QStringLiteral("painted")) pagePainted = true;
    };
    target = std::make_unique<Child>(
        QStringLiteral("chromium"),
        QStringList{QStringLiteral("--no-sandbox"), QStringLiteral("--no-first-run"),
                    QStringLiteral("--no-default-browser-check"), QStringLiteral("--password-store=basic"),
                    QStringLiteral("--disable-component-update"), QStringLiteral("--disable-background-networking"),
                    QStringLiteral("--disable-sync"),
                    QStringLiteral("--user-data-dir=") + scratch.filePath(QStringLiteral("chromium")), url});
    target->quits = false;
  } else {
    fail("--target is one of qt, gtk3, gtk3-cached, mousepad, xterm, chromium");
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
  // With --log, the paster's own account, in ms from each paste() call, on stderr.
  if (args.contains(QStringLiteral("--log"))) {
    paster.debugLogger = [&round](const QString& message) {
      std::fprintf(stderr, "%8.1f  %s\n", round ? round->clock.nsecsElapsed() / 1e6 : -1.0, qPrintable(message));
    };
  }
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
  } else if (page) {
    // Input before the page's first frame may be dropped.
    if (!spinUntil([&] { return pagePainted && pageFocus == QStringLiteral("area"); }, 120000)) {
      fail("the page never showed with its textarea focused");
    }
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
    watch.armed = false;
    round = &current;
    current.clock.start();
    paster.paste(expected);
    // A window that pastes what it read at the last owner change may paste the older copy (the
    // paster cannot know it before it has seen it read); that round is told and left out.
    if (!spinUntil([&] { return current.at.count(textInField) && ended; }, 15000)) {
      std::fprintf(stderr, "PasteStagesBench: round %d never landed\n", i);
      round = nullptr;
      continue;
    }
    // A round whose copy never came back is counted as such; the next one starts anyway.
    spinUntil([&] { return current.at.count(copyBack) > 0; }, 10000);
    watch.armed = false;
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
  for (const Round& r : done) {
    if (r.at.count(copyBack) && r.at.count(keystrokeSent)) {
      std::printf("BACK\t%.1f\t%.1f\n", r.at.at(copyBack) - r.at.at(textInField),
                  r.at.at(copyBack) - r.at.at(keystrokeSent));
    }
  }
  return 0;
}
