#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace wendril::test {

// A secret service on the test's session bus, owning org.freedesktop.secrets until this
// object goes (then this process holds the name until it ends): the tests' own script (one that never answers, a
// locked keyring whose unlock prompt never completes, or one that keeps nothing), or GNOME Keyring with a fresh keyring
// of its own, never the user's. Secret-service clients keep their connection and job queue for the life of the process,
// so each test that uses one runs in a fresh process (support/FreshProcess.h); a second one in the same process does
// not start.
class TestSecretService {
 public:
  enum class Kind {
    // Takes every call and never answers.
    silent,
    // Every read, write and removal needs an unlock prompt that never completes.
    prompting,
    // An unlocked keyring that acknowledges every write and keeps nothing.
    forgetful,
    // GNOME Keyring with its login keyring unlocked.
    gnomeKeyring,
    // GNOME Keyring with its login keyring locked: the first use shows the desktop's
    // password dialog (on the test's display), which nobody answers.
    lockedGnomeKeyring,
    // GNOME Keyring with no keyring at all, as after a login that made none: the first write
    // shows the dialog that asks for the new keyring's password.
    gnomeKeyringWithoutKeyring,
  };

  explicit TestSecretService(Kind kind);
  ~TestSecretService();
  TestSecretService(const TestSecretService&) = delete;
  TestSecretService& operator=(const TestSecretService&) = delete;

  // Whether it owns the name on the bus.
  bool isRunning() const { return running; }
  // Locks GNOME Keyring's login keyring, as at a start without its password; true when done.
  bool lockKeyring();
  // The calls the tests' own script has seen, as "Interface.Method", in order.
  QStringList calls();
  // Runs the event loop until the script has seen this call; false after the hang guard.
  bool waitForCall(const QString& call, int guardMs = 20000);

 private:
  bool waitForName(int guardMs);

  QTemporaryDir home;
  QProcess process;
  QStringList seen;
  bool running = false;
};

}  // namespace wendril::test
