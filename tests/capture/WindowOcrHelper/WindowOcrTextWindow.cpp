// Shows a window of known text for the window OCR tests, from a process of its own so that the
// capture, which never reads this application's own windows, reads it.
// Usage: window-ocr-text-window X Y WIDTH HEIGHT LINE... ; prints "ready" once the text is on
// the X server's screen, and quits when its standard input closes.
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

class TextWindow : public QWidget {
 public:
  explicit TextWindow(QStringList lines) : lines(std::move(lines)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i) painter.drawText(30, 70 + i * 90, lines[i]);
    if (!announced) {
      announced = true;
      // After this paint has been flushed to the server.
      QTimer::singleShot(0, this, &TextWindow::announce);
    }
  }

 private:
  void announce() {
    // A round trip: the server has drawn everything sent before it.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::printf("ready\n");
    std::fflush(stdout);
  }

  QStringList lines;
  bool announced = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 6) return 2;
  TextWindow window(args.mid(5));
  window.setWindowTitle(QStringLiteral("Wendril OCR test window"));
  window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
  window.show();
  window.activateWindow();

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[64];
    if (::read(0, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
