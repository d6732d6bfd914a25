#pragma once

#include <QObject>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

namespace wendril {

// Turns the given Unix signals (SIGTERM, SIGINT, SIGHUP) into a quit on the main thread, the
// way the app's Quit item does: `quitRequested` when something listens to it, else the event
// loop ends at once. The handler only writes to a pipe. One instance per process.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitOnSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
  explicit QuitOnSignals(const std::vector<int>& signalNumbers, QObject* parent = nullptr);

  // The signals that end the app: a terminal or session that closes sends SIGHUP, which ends
  // a tray app just as SIGTERM does.
  static std::vector<int> terminationSignals();
  ~QuitOnSignals() override;

 signals:
  // A termination signal arrived.
  void quitRequested();

 private:
  static void handle(int signalNumber);
  void drain();

  QSocketNotifier* notifier = nullptr;
  std::vector<int> handledSignals;
};

}  // namespace wendril
