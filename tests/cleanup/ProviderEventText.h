/*
 * Flattens a provider event into a single string by switching on its kind: a word for the kind
 * comes first, then the payload fields.
 */
#pragma once

#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include "cleanup/ProviderEvent.h"

namespace wendril::test {

// One line per event, so a table of expected events reads like the stream.
inline QString eventText(const ProviderEvent& event) {
  switch (event.kind) {
    case ProviderEvent::Case::textDelta:
      return QStringLiteral("text ") + event.text;
    case ProviderEvent::Case::toolUse:
      // Passing the three strings in one call fills the markers in a single pass, so a "%1" inside
      // the name or JSON stays literal.
      return QStringLiteral("tool %1 %2 %3")
          .arg(event.id, event.name, QString::fromUtf8(QJsonDocument(event.input).toJson(QJsonDocument::Compact)));
    case ProviderEvent::Case::stop: {
      // Indexed by the numeric value of the kind, so the order must match the enumerators of
      // StopReason::Case.
      static const char* const names[] = {"endTurn", "toolUse", "maxTokens", "other"};
      QString reason = QString::fromLatin1(names[static_cast<int>(event.reason.kind)]);
      if (event.reason.kind == StopReason::Case::other) reason += QLatin1Char(':') + event.reason.otherText;
      return QStringLiteral("stop %1 %2/%3/%4/%5")
          .arg(reason)
          .arg(event.usage.inputTokens)
          .arg(event.usage.outputTokens)
          .arg(event.usage.cacheReadTokens)
          .arg(event.usage.cacheWriteTokens);
    }
  }
  return {};
}

}  // namespace wendril::test
