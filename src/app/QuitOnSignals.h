#pragma once

#include <QObject>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace wendril {

// Turns the given Unix signals (SIGTERM, SIGINT, SIGHUP) into a normal quit of the event loop,
// so the app stops the way its Quit item does. The handler only writes to a pipe; the quit
// happens on the main thread. One instance per process.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitOnSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
  explicit QuitOnSignals(const std::vector<int>& signalNumbers, QObject* parent = nullptr);

  // The signals that end the app: a terminal or session that closes sends SIGHUP, which ends
  // a tray app just as SIGTERM does.
  static std::vector<int> terminationSignals();
  ~QuitOnSignals() override;

 private:
  static void handle(int signalNumber);
  void drain();

  QSocketNotifier* notifier = nullptr;
  std::vector<int> handledSignals;
};

}  // namespace wendril
