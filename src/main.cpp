#include <QApplication>
#include <csignal>
#include <memory>

#include "app/DebugLogStore.h"
#include "app/PendingShellWindows.h"
#include "app/PermissionChecker.h"
#include "app/QuitOnSignals.h"
#include "app/WendrilApp.h"
#include "core/SettingsStore.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LinuxPermissions.h"

using namespace wendril;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Wendril"));
  QApplication::setApplicationName(QStringLiteral("Wendril"));
  // A tray app: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QuitOnSignals quitOnSignals({SIGTERM, SIGINT});

  DebugLogStore debugLog(250);
  const DebugLogger logger = DebugLogStore::makeLogger(&debugLog);

  auto permissions = std::make_shared<LinuxPermissions>();
  permissions->debugLogger = logger;
  PermissionChecker::setPlatform(permissions);

  QSettingsStore settings;
  KeychainSecretStore secrets;
  secrets.debugLogger = logger;
  PendingShellWindows windows;
  windows.debugLogger = logger;

  WendrilApp wendril(settings, secrets, debugLog, windows);
  wendril.show();
  return app.exec();
}
