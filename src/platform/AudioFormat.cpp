/*
 * Renders an audio format as text for diagnostics, such as "<2 ch, 48000 Hz, Float32,
 * interleaved>"; the layout is left out unless there are several channels.
 */
#include "platform/AudioFormat.h"

namespace wendril {

QString AudioFormat::description() const {
  const QString layout = channelCount > 1
                             ? (interleaved ? QStringLiteral(", interleaved") : QStringLiteral(", deinterleaved"))
                             : QString();
  return QStringLiteral("<%1 ch, %2 Hz, %3%4>")
      .arg(channelCount)
      .arg(sampleRate, 0, 'g', 10)
      .arg(commonFormat == AudioCommonFormat::float32 ? QStringLiteral("Float32") : QStringLiteral("Int16"))
      .arg(layout);
}

}  // namespace wendril
