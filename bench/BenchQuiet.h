#pragma once

#include <QtGlobal>

namespace wendril::bench {

// Drops the warnings a headless platform prints for every window raised ("This plugin does not
// support raise()"), which would bury the figures; every other message still goes out.
inline void silencePlatformNoise() {
  static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support"))) return;
    if (previous) {
      previous(type, context, message);
    } else {
      qt_message_output(type, context, message);
    }
  });
}

}  // namespace wendril::bench
