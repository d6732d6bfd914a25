// Owns the clipboard from a process of its own, for the copy history's X11 test: each argument
// "type=value" becomes one format. Prints "ready" once it owns the clipboard and keeps it until
// its standard input closes.
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSocketNotifier>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  auto* data = new QMimeData;
  for (const QString& argument : app.arguments().mid(1)) {
    const qsizetype split = argument.indexOf(QLatin1Char('='));
    data->setData(argument.left(split), argument.mid(split + 1).toUtf8());
  }
  QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
  if (!QGuiApplication::clipboard()->ownsClipboard()) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
