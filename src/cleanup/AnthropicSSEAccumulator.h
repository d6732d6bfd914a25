#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

#include "cleanup/ProviderEvent.h"
#include "cleanup/ProviderStreamError.h"

namespace wendril {

// The state of one streamed reply: turns each server-sent event payload into at most one provider
// event. Tool input arrives as partial JSON per content block and is emitted whole when its block closes.
struct AnthropicSSEAccumulator {
  QHash<qint64, QString> jsonBuffers;
  // Tool-use blocks that have started and not yet closed: (id, name) by content-block index.
  QHash<qint64, QPair<QString, QString>> toolUseStarts;
  std::optional<StopReason> pendingStopReason;
  ProviderUsage usage;
  std::function<void(ProviderEvent)> onEvent;

  // Handles one "data:" payload; the failure that ends the stream, if any.
  std::optional<ProviderStreamError> handleSSEPayload(const QString& payload);

  static StopReason stopReason(const QString& raw);

 private:
  void emitEvent(ProviderEvent event);
};

}  // namespace wendril
