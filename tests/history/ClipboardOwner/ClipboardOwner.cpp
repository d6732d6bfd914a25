// Owns the clipboard from a process of its own, for the copy history's X11 tests. Each argument
// "type=value" becomes one format; a value may instead say how the owner treats the type:
//   @refuse          offered, and refused when asked for;
//   @silent:TEXT     offered, and never sent until the line "answer" comes on standard input,
//                    which sends TEXT to every request held so far (each held request prints
//                    "held TARGET") and to every later one at once;
//   @bytes:N         N bytes of 'x' (long enough for X's piecewise transfer).
// The argument "--silent" makes it answer nothing at all, not even which types it has;
// "--gone-mid-transfer" makes it quit as soon as a reader has taken the announcement of a long
// transfer, before its first piece.
// Prints "ready" once it owns the clipboard and keeps it until its standard input closes. A long
// transfer waits for its reader as long as the reader takes, where Qt gives up after 5 s between
// two pieces: on a loaded machine a reader of 16 MiB pieces may take that long, and what the tests
// look at is what the reader does with what it gets.
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QSet>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

class OwnedData final : public QMimeData {
 public:
  QSet<QString> refused;

  bool hasFormat(const QString& type) const override { return !refused.contains(type) && QMimeData::hasFormat(type); }
};

// Holds back the requests it should not answer.
class Holder final : public QAbstractNativeEventFilter {
 public:
  xcb_connection_t* connection = nullptr;
  bool silent = false;
  bool goneMidTransfer = false;
  QSet<xcb_window_t> requestors;
  bool answering = false;                // "answer" came: held types are sent as soon as they are asked for
  QHash<QString, QByteArray> heldTypes;  // type -> what "answer" sends
  std::vector<xcb_selection_request_event_t> held;

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY && goneMidTransfer) {
      // Qt watches a reader's window only for a transfer piece by piece: a deletion there takes
      // the announcement, and the first piece would follow.
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (notify->state == XCB_PROPERTY_DELETE && requestors.contains(notify->window)) std::_Exit(0);
      return false;
    }
    if (type != XCB_SELECTION_REQUEST) return false;
    if (silent) return true;
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    requestors.insert(request->requestor);
    const QString target = atomName(request->target);
    if (!heldTypes.contains(heldTypeOf(target))) return false;
    held.push_back(*request);
    if (answering) {
      answer();
      return true;
    }
    std::printf("held %s\n", qPrintable(target));
    std::fflush(stdout);
    return true;
  }

  void answer() {
    answering = true;
    for (const xcb_selection_request_event_t& request : held) {
      const QByteArray data = heldTypes.value(heldTypeOf(atomName(request.target)));
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                          data.size(), data.constData());
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.requestor = request.requestor;
      notify.selection = request.selection;
      notify.target = request.target;
      notify.property = request.property;
      notify.time = request.time;
      xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    }
    held.clear();
    xcb_flush(connection);
  }

 private:
  // Plain text goes by X's own names as well.
  static QString heldTypeOf(const QString& target) {
    static const QStringList textTargets = {"UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT",
                                            "text/plain;charset=utf-8"};
    return textTargets.contains(target) ? QStringLiteral("text/plain") : target;
  }

  QString atomName(xcb_atom_t atom) {
    xcb_get_atom_name_reply_t* reply =
        xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
    if (!reply) return {};
    const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
    free(reply);
    return name;
  }
};

// Keeps Qt's long transfers from timing out.
class Patience final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    return event->type() == QEvent::Timer && watched->inherits("QXcbClipboardTransaction");
  }
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  Holder holder;
  holder.connection = app.nativeInterface<QNativeInterface::QX11Application>()->connection();
  auto* data = new OwnedData;
  for (const QString& argument : app.arguments().mid(1)) {
    if (argument == QLatin1String("--silent")) {
      holder.silent = true;
      continue;
    }
    if (argument == QLatin1String("--gone-mid-transfer")) {
      holder.goneMidTransfer = true;
      continue;
    }
    const qsizetype split = argument.indexOf(QLatin1Char('='));
    const QString type = argument.left(split);
    const QString value = argument.mid(split + 1);
    if (value == QLatin1String("@refuse")) {
      data->refused.insert(type);
      data->setData(type, "refused");
    } else if (value.startsWith(QLatin1String("@silent:"))) {
      holder.heldTypes.insert(type, value.mid(8).toUtf8());
      data->setData(type, "never sent");
    } else if (value.startsWith(QLatin1String("@bytes:"))) {
      data->setData(type, QByteArray(value.mid(7).toInt(), 'x'));
    } else {
      data->setData(type, value.toUtf8());
    }
  }
  app.installNativeEventFilter(&holder);
  Patience patience;
  app.installEventFilter(&patience);
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  if (!QGuiApplication::clipboard()->ownsClipboard()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QByteArray pending;
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      app.quit();
      return;
    }
    pending.append(buffer, got);
    while (pending.contains('\n')) {
      const QByteArray line = pending.left(pending.indexOf('\n'));
      pending.remove(0, line.size() + 1);
      if (line == "answer") {
        holder.answer();
        std::printf("answered\n");
        std::fflush(stdout);
      }
    }
  });
  return app.exec();
}
