// The paster with the real clipboard and XTest, in a process of its own that quits on SIGTERM as
// the app does: the handover at quit, then Qt's teardown. Pastes the line after "paste " into
// whatever has the focus (with Shift+Insert after "paste-terminal "); prints "READY" at once, "KEYSTROKE" once a
// keystroke went out and "QUITTING" on SIGTERM.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "paste/TextPaster.h"
#include "platform/Scheduler.h"
#include "platform/linux/QtPasteboard.h"
#include "platform/linux/XTestKeyboardSynthesizer.h"

namespace {

int signalPipe[2];

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (::pipe(signalPipe) != 0) return 1;
  std::signal(SIGTERM, [](int) { (void)!::write(signalPipe[1], "t", 1); });
  using namespace wendril;
  QtPasteboard clipboard;
  QtPasteboard primary{nullptr, QClipboard::Selection};
  XTestKeyboardSynthesizer keyboard;
  TextPaster::Steps steps;
  TextPaster::Keystroke keystroke = TextPaster::Keystroke::controlV;
  steps.decide = [&keystroke](std::function<void(TextPaster::Decision)> done) {
    Scheduler::main().schedule(0, [done, keystroke] { done(TextPaster::Decision{true, keystroke, {}}); });
  };
  steps.preparePasteKeystroke = [&keyboard](TextPaster::Keystroke keystroke) {
    auto poster = TextPaster::makePasteKeystrokePoster(keyboard, keystroke);
    if (!poster) return poster;
    return std::optional<TextPaster::PasteKeystrokePoster>([poster](auto done) {
      (*poster)([done](TextPaster::KeystrokeResult result) {
        say("KEYSTROKE");
        done(result);
      });
    });
  };
  steps.primarySelection = &primary;
  TextPaster paster(clipboard, Scheduler::main(), steps);
  paster.debugLogger = [](const QString& line) { std::fprintf(stderr, "LOG %s\n", qPrintable(line)); };

  QSocketNotifier terminated(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&terminated, &QSocketNotifier::activated, [&] {
    say("QUITTING");
    paster.handOverAtQuit();
    app.quit();
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char line[4096];
    if (!std::fgets(line, sizeof line, stdin)) {
      input.setEnabled(false);
      return;
    }
    const QString command = QString::fromUtf8(line).chopped(1);
    if (command.startsWith(QStringLiteral("paste "))) {
      keystroke = TextPaster::Keystroke::controlV;
      paster.paste(command.mid(6));
    } else if (command.startsWith(QStringLiteral("paste-terminal "))) {
      keystroke = TextPaster::Keystroke::shiftInsert;
      paster.paste(command.mid(15));
    }
  });
  say("READY");
  return app.exec();
}
