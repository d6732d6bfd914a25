#include "platform/linux/LinuxPermissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

namespace wendril {

namespace {

const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kEnabledProperty = QStringLiteral("IsEnabled");

}  // namespace

LinuxPermissions::LinuxPermissions(std::function<bool()> microphoneAvailable)
    : microphoneAvailable(std::move(microphoneAvailable)) {}

bool LinuxPermissions::isAccessibilityEnabled() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("Get"));
  get << kStatusInterface << kEnabledProperty;
  const QDBusMessage reply = bus.call(get, QDBus::Block, busTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

void LinuxPermissions::requestAccessibility() {
  // The same switch the desktop's accessibility settings turn; applications start exposing
  // their trees once it is on.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (debugLogger) {
      debugLogger(DebugLogCategory::hotkey,
                  QStringLiteral("Permissions: no session bus, accessibility cannot be enabled."));
    }
    return;
  }
  QDBusMessage set = QDBusMessage::createMethodCall(kBusService, kBusPath, kPropertiesInterface, QStringLiteral("Set"));
  set << kStatusInterface << kEnabledProperty << QVariant::fromValue(QDBusVariant(true));
  bus.send(set);
}

bool LinuxPermissions::isMicrophoneAvailable() { return microphoneAvailable ? microphoneAvailable() : true; }

void LinuxPermissions::openSettingsPage(SettingsPage page) {
  if (!debugLogger) return;
  switch (page) {
    case SettingsPage::accessibility:
      debugLogger(DebugLogCategory::hotkey,
                  QStringLiteral("Permissions: no settings page to open for Accessibility; turn on assistive "
                                 "technologies in the desktop's accessibility settings."));
      break;
    case SettingsPage::microphone:
      debugLogger(DebugLogCategory::model,
                  QStringLiteral("Permissions: no settings page to open for the microphone; choose an input device "
                                 "in the desktop's sound settings."));
      break;
    case SettingsPage::screenRecording:
      debugLogger(DebugLogCategory::ocr,
                  QStringLiteral("Permissions: X11 needs no Screen Recording permission; nothing to open."));
      break;
    case SettingsPage::inputMonitoring:
      debugLogger(DebugLogCategory::hotkey,
                  QStringLiteral("Permissions: X11 needs no Input Monitoring permission; nothing to open."));
      break;
  }
}

}  // namespace wendril
