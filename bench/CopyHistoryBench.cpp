// The copy history's cost to the main thread, at 0, 100 and 1,000 entries of about 21 KB each
// (a 21 MB file, as a month of heavy use leaves it):
//   start     constructing the store as the app does (what start-up waits for before the tray);
//   loaded    when the file's entries are in the list (read on the store's thread meanwhile);
//   add       one addEntry, as after each copy and each dictation;
//   open      showing the window and painting it once;
//   rss       growth of the resident memory over the store and the window.
// Then the main thread's time in clipboard reads for one dictation, with the clipboard held by
// an owner that answers, by one that offers text and never sends it, and by none:
//   poll      the history's look at the clipboard after the change: the call, and the turn of
//             the event loop that handles the answer;
//   answer    when that answer came (the owner's time, spent on the reader's thread);
//   snapshot  the paster's copy of the clipboard before it pastes, after the poll (the call and
//             the turn that handles the answer);
//   alone     the same copy with no poll before it (a dictation within 0.8 s of the copy).
// Runs under a display (tests/support/with-x11.sh) for the clipboard part; plain program.
#include <xcb/xcb.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "BenchQuiet.h"
#include "BenchWait.h"
#include "core/Json.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryWindowController.h"
#include "paste/TextPaster.h"
#include "platform/linux/QtPasteboard.h"
#include "support/FakePasteboard.h"

using namespace wendril;

namespace {

long residentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return 0;
}

// Texts of about 21 KB on average: mostly short copies, some long documents.
QString sampleText(std::mt19937& random, int index) {
  std::uniform_int_distribution<int> length(40, 42000);
  static const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog while we dictate ");
  QString text = QStringLiteral("entry %1: ").arg(index);
  const int wanted = length(random);
  while (text.size() < wanted) text += words;
  return text;
}

void writeHistory(const QString& path, int count) {
  std::mt19937 random(11);
  QJsonArray array;
  const double now = json::encodeDate(QDateTime::currentDateTimeUtc());
  for (int i = 0; i < count; ++i) {
    array.append(QJsonObject{{QStringLiteral("id"), json::encodeUuid(QUuid::createUuid())},
                             {QStringLiteral("type"), QStringLiteral("clipboard")},
                             {QStringLiteral("text"), sampleText(random, i)},
                             {QStringLiteral("createdAt"), now - i * 60.0}});
  }
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(json::encode(QJsonDocument(array)));
}

// Runs the event loop until `done` holds or the deadline passes.
using bench::spinUntil;

double ms(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

void storeAndWindow() {
  std::printf("%-8s %10s %10s %10s %10s %10s %10s\n", "entries", "file MB", "start ms", "loaded ms", "add ms",
              "open ms", "rss MB");
  for (const int count : {0, 100, 1000}) {
    QTemporaryDir folder;
    qputenv("WENDRIL_DATA_DIR", folder.path().toUtf8());
    const QString path = folder.filePath(QStringLiteral("copy-history.json"));
    if (count > 0) writeHistory(path, count);
    const double fileMB = QFileInfo(path).size() / 1e6;
    test::FakePasteboard pasteboard;
    const long before = residentKiB();

    QElapsedTimer timer;
    timer.start();
    auto store = std::make_unique<CopyHistoryStore>(pasteboard, Clock::system(), DebugLogger{}, nullptr,
                                                    CopyHistoryStore::Loading::inBackground);
    const double start = ms(timer);
    spinUntil([&] { return store->isLoaded(); }, 60000);
    const double loaded = ms(timer);

    double add = 0;
    const int adds = 5;
    for (int i = 0; i < adds; ++i) {
      timer.restart();
      store->addEntry(CopyHistoryEntryType::voice, QStringLiteral("dictated sentence number %1").arg(i));
      add += ms(timer);
    }
    add /= adds;

    CopyHistoryWindowController controller;
    timer.restart();
    controller.showWindow(*store, CopyHistoryFilter::all);
    QCoreApplication::processEvents();
    controller.window->grab();
    const double open = ms(timer);
    const double rss = (residentKiB() - before) / 1024.0;
    std::printf("%-8d %10.1f %10.1f %10.1f %10.2f %10.1f %10.1f\n", count, fileMB, start, loaded, add, open, rss);
    // Let pending writes end before the folder goes.
    store.reset();
  }
}

// Owns the clipboard on a connection of its own: answers the list of types and, unless it is
// silent, the text.
class TestOwner {
 public:
  explicit TestOwner(bool silent) : silent(silent) {
    connection = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
    clipboard = atom("CLIPBOARD");
    targets = atom("TARGETS");
    utf8 = atom("UTF8_STRING");
    plain = atom("text/plain");
    xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(connection);
    thread = std::thread([this] { serve(); });
  }
  ~TestOwner() {
    stop = true;
    thread.join();
    xcb_disconnect(connection);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
    free(reply);
    return result;
  }
  void serve() {
    while (!stop) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection);
      if (!event) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
        xcb_atom_t property = XCB_NONE;
        if (request->target == targets) {
          const xcb_atom_t offered[] = {targets, utf8, plain};
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property, XCB_ATOM_ATOM,
                              32, 3, offered);
          property = request->property;
        } else if (silent) {
          free(event);
          continue;
        } else {
          const QByteArray text("copied words");
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, request->property, request->target,
                              8, text.size(), text.constData());
          property = request->property;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.requestor = request->requestor;
        notify.selection = request->selection;
        notify.target = request->target;
        notify.property = property;
        notify.time = request->time;
        xcb_send_event(connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection);
      }
      free(event);
    }
  }

  const bool silent;
  xcb_connection_t* connection;
  xcb_window_t window;
  xcb_atom_t clipboard, targets, utf8, plain;
  std::atomic<bool> stop = false;
  std::thread thread;
};

// The main thread's part of the paster's copy: the read's call, and the turn that makes the copy
// from its answer; the owner's time in between is the reader's thread's.
double pastersCopyMs(QtPasteboard& pasteboard) {
  PasteboardReadRequest everything;
  everything.allTypes = true;
  double mainThread = 0;
  bool answered = false;
  QElapsedTimer timer;
  timer.start();
  pasteboard.readContents(everything, nullptr, [&](const PasteboardContents& contents) {
    QElapsedTimer copy;
    copy.start();
    const auto saved = TextPaster::snapshotPasteboard(contents);
    mainThread += ms(copy);
    answered = true;
  });
  mainThread += ms(timer);
  QElapsedTimer waited;
  waited.start();
  while (!answered && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return mainThread;
}

void clipboardReads() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    std::printf("\n(no display: clipboard reads not measured)\n");
    return;
  }
  QTemporaryDir folder;
  qputenv("WENDRIL_DATA_DIR", folder.path().toUtf8());
  QtPasteboard pasteboard;
  CopyHistoryStore store(pasteboard);
  store.pollTimer->stop();
  bool checked = false;
  QObject::connect(&store, &CopyHistoryStore::pasteboardChecked, [&] { checked = true; });
  std::printf("\n%-16s %10s %10s %12s %10s %12s\n", "clipboard owner", "poll ms", "answer ms", "snapshot ms",
              "alone ms", "total ms");
  for (const char* kind : {"answers", "never sends", "none"}) {
    const bool silent = QLatin1String(kind) == QLatin1String("never sends");
    auto takeClipboard = [&] {
      std::unique_ptr<TestOwner> owner;
      const qint64 seen = pasteboard.changeCount();
      if (QLatin1String(kind) != QLatin1String("none")) {
        owner = std::make_unique<TestOwner>(silent);
        spinUntil([&] { return pasteboard.changeCount() != seen; }, 5000);
      }
      return owner;
    };
    auto letGo = [&](std::unique_ptr<TestOwner>& owner) {
      const qint64 before = pasteboard.changeCount();
      owner.reset();
      spinUntil([&] { return pasteboard.changeCount() != before; }, 2000);
      store.clipboardChangeCount = pasteboard.changeCount();
    };

    // The poll first, then the paster's copy.
    std::unique_ptr<TestOwner> owner = takeClipboard();
    // An empty clipboard is a change too: the last owner left.
    store.clipboardChangeCount = -1;
    checked = false;
    QElapsedTimer timer;
    timer.start();
    store.checkPasteboard();
    double poll = ms(timer);
    QElapsedTimer waited;
    waited.start();
    while (!checked && waited.elapsed() < 20000) {
      timer.restart();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (checked) poll += ms(timer);
    }
    const double answer = ms(waited);
    const double snapshot = pastersCopyMs(pasteboard);
    letGo(owner);

    // The paster's copy with no poll before it.
    owner = takeClipboard();
    const double aloneMs = pastersCopyMs(pasteboard);
    letGo(owner);
    std::printf("%-16s %10.1f %10.1f %12.1f %10.1f %12.1f\n", kind, poll, answer, snapshot, aloneMs, poll + snapshot);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::silencePlatformNoise();
  storeAndWindow();
  clipboardReads();
  return 0;
}
