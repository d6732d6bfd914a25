// A window with a focused line edit, a button and an Edit menu, driven over stdin and
// reporting over stdout, for the paste tests:
//   "clip-set"          own the clipboard with text, HTML and binary data; answers "CLIP-SET"
//   "clip-set-secret"   own the clipboard with a password, marked as a password manager marks it
//   "clip-dump"         print every MIME format on the clipboard as "FORMAT <type> <hex>", then "END"
//   "prim-set"          own the primary selection with a text; answers "PRIM-SET"
//   "prim-dump"         as "clip-dump", for the primary selection
//   "focus-button"      move the focus to the button; answers "FOCUS button"
//   "disable-paste"     disable the Edit menu's Paste item; answers "PASTE disabled"
//   "quit"
// It prints "READY" once its window is active with the line edit focused, and "TEXT <text>"
// whenever the line edit's text changes. With "--selections-only" it shows no window, prints
// "READY" at once and only serves the selection commands: the owner of what the user had copied
// while another application has the focus. With "--rich" the field is a rich-text QTextEdit, and
// the application looks at the clipboard's formats whenever it changes (as enabling a Paste action
// does), which Qt keeps while the owner stays; with "--rich-at-paste" the same field, which asks for
// the formats only at its paste. Every change of the field's text is also printed as
// "HEX <hex of the text>", which keeps its lines.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextEdit>
#include <QTimer>
#include <cstdio>

namespace {

void say(const QByteArray& line) {
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QByteArray binaryFormat() {
  QByteArray bytes;
  for (int i = 0; i < 256; ++i) bytes.append(static_cast<char>(i));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const bool selectionsOnly = app.arguments().contains(QStringLiteral("--selections-only"));
  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Paste target"));
  auto* central = new QWidget(&window);
  auto* layout = new QHBoxLayout(central);
  const bool looksAtEveryChange = app.arguments().contains(QStringLiteral("--rich"));
  const bool rich = looksAtEveryChange || app.arguments().contains(QStringLiteral("--rich-at-paste"));
  auto* line = rich ? nullptr : new QLineEdit(central);
  auto* richText = rich ? new QTextEdit(central) : nullptr;
  QWidget* field = rich ? static_cast<QWidget*>(richText) : line;
  field->setObjectName(QStringLiteral("field"));
  auto* button = new QPushButton(QStringLiteral("Button"), central);
  layout->addWidget(field);
  layout->addWidget(button);
  window.setCentralWidget(central);
  QMenu* edit = window.menuBar()->addMenu(QStringLiteral("Edit"));
  edit->addAction(QStringLiteral("Copy"))->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
  edit->addAction(QStringLiteral("Paste and Match Style"))
      ->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+V")));
  QAction* paste = edit->addAction(QStringLiteral("Paste"));
  paste->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
  if (rich) {
    richText->setAcceptRichText(true);
    QObject::connect(paste, &QAction::triggered, richText, &QTextEdit::paste);
    if (looksAtEveryChange) {
      QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [] {
        if (const QMimeData* data = QApplication::clipboard()->mimeData()) (void)data->formats();
      });
    }
  } else {
    QObject::connect(paste, &QAction::triggered, line, &QLineEdit::paste);
  }
  window.resize(480, 120);
  if (!selectionsOnly) {
    window.show();
    window.activateWindow();
    field->setFocus();
  }

  if (rich) {
    QObject::connect(richText, &QTextEdit::textChanged, [richText] {
      say("TEXT " + richText->toPlainText().toUtf8());
      say("HEX " + richText->toPlainText().toUtf8().toHex());
    });
  } else {
    QObject::connect(line, &QLineEdit::textChanged, [](const QString& text) {
      say("TEXT " + text.toUtf8());
      say("HEX " + text.toUtf8().toHex());
    });
  }

  QTimer readiness;
  QObject::connect(&readiness, &QTimer::timeout, [&] {
    if (window.isActiveWindow() && QApplication::focusWidget() == field) {
      readiness.stop();
      say("READY");
    } else {
      window.activateWindow();
      field->setFocus();
    }
  });
  if (selectionsOnly)
    say("READY");
  else
    readiness.start(20);

  QByteArray input;
  QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&commands, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      app.quit();
      return;
    }
    input.append(buffer, n);
    for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
      const QByteArray command = input.left(end).trimmed();
      input.remove(0, end + 1);
      if (command == "clip-set") {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), "previous clipboard");
        data->setData(QStringLiteral("text/html"), "<i>previous</i> clipboard");
        data->setData(QStringLiteral("application/x-wendril-test"), binaryFormat());
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        say(QApplication::clipboard()->ownsClipboard() ? "CLIP-SET" : "CLIP-FAILED");
      } else if (command == "clip-set-secret") {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), "hunter2");
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
        say(QApplication::clipboard()->ownsClipboard() ? "CLIP-SET" : "CLIP-FAILED");
      } else if (command == "prim-set") {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), "previous selection");
        QApplication::clipboard()->setMimeData(data, QClipboard::Selection);
        say(QApplication::clipboard()->ownsSelection() ? "PRIM-SET" : "PRIM-FAILED");
      } else if (command == "clip-dump" || command == "prim-dump") {
        const QMimeData* data =
            QApplication::clipboard()->mimeData(command == "clip-dump" ? QClipboard::Clipboard : QClipboard::Selection);
        for (const QString& format : data ? data->formats() : QStringList()) {
          if (format.contains(QLatin1Char('/'))) say("FORMAT " + format.toUtf8() + ' ' + data->data(format).toHex());
        }
        say("END");
      } else if (command == "focus-button") {
        button->setFocus();
        say("FOCUS button");
      } else if (command == "disable-paste") {
        paste->setEnabled(false);
        say("PASTE disabled");
      } else if (command == "quit") {
        app.quit();
      }
    }
  });
  return app.exec();
}
