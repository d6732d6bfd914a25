#pragma once

#include <QProcess>
#include <QStringList>

namespace wendril::test {

// The tests' stand-in for KWallet's daemon (support/fake-kwallet.py) on the test's session bus,
// owning org.kde.kwalletd5 while this object lives. Its one wallet opens without a dialog, and
// every call is reported, so a test sees whether something opened it.
class TestKWallet {
 public:
  TestKWallet();
  ~TestKWallet();
  TestKWallet(const TestKWallet&) = delete;
  TestKWallet& operator=(const TestKWallet&) = delete;

  // Whether it owns the name on the bus.
  bool isRunning() const { return running; }
  // The calls seen so far, as "method argument …", in order.
  QStringList calls();
  // Runs the event loop until a call starting with `call` was seen; false after the hang guard.
  bool waitForCall(const QString& call, int guardMs = 20000);

 private:
  QProcess process;
  QStringList seen;
  bool running = false;
};

}  // namespace wendril::test
