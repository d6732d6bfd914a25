#pragma once

#include <QProcess>
#include <QStringList>

namespace wendril::test {

// The tests' stand-in for KWallet's daemon (support/fake-kwallet.py) on the test's session bus,
// owning org.kde.kwalletd5 (or org.kde.kwalletd6) while this object lives. Its one wallet opens
// without a dialog, and every call is reported, so a test sees whether something opened it.
class TestKWallet {
 public:
  // `version`: KWallet 5 or 6; `open`: the wallet is open from the start, as after a login that
  // opens it.
  explicit TestKWallet(int version = 5, bool open = false);
  ~TestKWallet();
  TestKWallet(const TestKWallet&) = delete;
  TestKWallet& operator=(const TestKWallet&) = delete;

  // Whether it owns the name on the bus.
  bool isRunning() const { return running; }
  // The calls seen so far, as "method argument …", in order.
  QStringList calls();
  // Runs the event loop until a call starting with `call` was seen; false after the hang guard.
  bool waitForCall(const QString& call, int guardMs = 20000);
  // How many calls start with `method` and a space.
  qsizetype count(const QString& method);
  // Stores a password as another application does (`appID`), opening the wallet for it; true when
  // done.
  bool store(const QString& folder, const QString& key, const QString& password,
             const QString& appID = QStringLiteral("kded"));
  // Closes the wallet, as its idle timeout or the user does; true when done.
  bool close();

 private:
  QVariant call(const QString& method, const QVariantList& arguments);

  QString name;
  QString path;
  QProcess process;
  QStringList seen;
  bool running = false;
};

}  // namespace wendril::test
