#pragma once

#include <QJsonObject>
#include <QString>

#include "cleanup/ProviderUsage.h"
#include "cleanup/StopReason.h"

namespace wendril {

// One step of a streamed reply: a piece of text, a complete tool call, or the end with its reason and usage.
struct ProviderEvent {
  enum class Case { textDelta, toolUse, stop };

  Case kind = Case::textDelta;
  // textDelta only.
  QString text;
  // toolUse only.
  QString id;
  QString name;
  QJsonObject input;
  // stop only.
  StopReason reason;
  ProviderUsage usage;

  static ProviderEvent textDelta(QString text) { return {Case::textDelta, std::move(text), {}, {}, {}, {}, {}}; }
  static ProviderEvent toolUse(QString id, QString name, QJsonObject input) {
    return {Case::toolUse, {}, std::move(id), std::move(name), std::move(input), {}, {}};
  }
  static ProviderEvent stop(StopReason reason, ProviderUsage usage) {
    return {Case::stop, {}, {}, {}, {}, std::move(reason), usage};
  }

  bool operator==(const ProviderEvent&) const = default;
};

}  // namespace wendril
