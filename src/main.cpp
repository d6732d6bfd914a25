#include <QApplication>
#include <QtConcurrent>
#include <csignal>
#include <memory>

#include "app/DebugLogStore.h"
#include "app/LinuxAppServices.h"
#include "app/PendingShellWindows.h"
#include "app/PermissionChecker.h"
#include "app/QuitOnSignals.h"
#include "app/WendrilApp.h"
#include "core/SettingsStore.h"
#include "platform/SpeechToolkitEngine.h"
#include "platform/WhisperEngine.h"
#include "platform/linux/KeychainSecretStore.h"
#include "platform/linux/LinuxPermissions.h"

using namespace wendril;

namespace {

// Stands in for the speech engines until this build carries them: every load fails with a
// clear message, so start-up ends in its error state instead of hanging.
class MissingSpeechEngine final : public WhisperEngine, public SpeechToolkitEngine {
 public:
  QFuture<Result<std::shared_ptr<WhisperRecognizer>>> createRecognizer(const WhisperModelFiles&) override {
    return failed<std::shared_ptr<WhisperRecognizer>>();
  }
  bool supportsQwen3Asr() const override { return false; }
  QFuture<Result<std::shared_ptr<ParakeetModels>>> loadParakeetModels(const ParakeetModelFiles&,
                                                                      ProgressHandler) override {
    return failed<std::shared_ptr<ParakeetModels>>();
  }
  QFuture<Result<std::shared_ptr<ParakeetRecognizer>>> createParakeetRecognizer(
      std::shared_ptr<ParakeetModels>) override {
    return failed<std::shared_ptr<ParakeetRecognizer>>();
  }
  QFuture<Result<std::shared_ptr<Qwen3AsrRecognizer>>> loadQwen3Asr(const Qwen3AsrModelFiles&) override {
    return failed<std::shared_ptr<Qwen3AsrRecognizer>>();
  }

 private:
  template <typename T>
  static QFuture<Result<T>> failed() {
    return QtFuture::makeReadyFuture(Result<T>(
        DomainError(QStringLiteral("Wendril.ModelManager"), 500, QStringLiteral("No speech engine is installed."))));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Wendril"));
  QApplication::setApplicationName(QStringLiteral("Wendril"));
  // A tray app: closing its last window does not end it.
  QApplication::setQuitOnLastWindowClosed(false);
  QuitOnSignals quitOnSignals({SIGTERM, SIGINT});

  DebugLogStore debugLog(250);
  const DebugLogger logger = DebugLogStore::makeLogger(&debugLog);

  QSettingsStore settings;
  MissingSpeechEngine speechEngine;
  LinuxAppServices services(settings, speechEngine, speechEngine);

  auto permissions = std::make_shared<LinuxPermissions>([&services] { return services.isMicrophoneAvailable(); });
  permissions->debugLogger = logger;
  PermissionChecker::setPlatform(permissions);

  KeychainSecretStore secrets;
  secrets.debugLogger = logger;
  PendingShellWindows windows;
  windows.debugLogger = logger;

  WendrilApp wendril(settings, secrets, debugLog, windows, services.services());
  wendril.show();
  return app.exec();
}
