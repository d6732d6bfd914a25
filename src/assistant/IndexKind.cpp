/*
 * Converts index kinds to and from their stored text. Reading searches the full list of kinds
 * through rawValue, so the two directions cannot disagree.
 */
#include "assistant/IndexKind.h"

namespace wendril {

QString rawValue(IndexKind kind) {
  switch (kind) {
    case IndexKind::people:
      return QStringLiteral("people");
  }
  return {};
}

std::optional<IndexKind> indexKindFromRaw(const QString& raw) {
  for (const IndexKind kind : allIndexKinds()) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

std::optional<IndexKind> indexKindFromJson(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return indexKindFromRaw(value.toString());
}

// A new kind must be added here as well as in rawValue, or its text will not be read back.
const QList<IndexKind>& allIndexKinds() {
  static const QList<IndexKind> kinds{IndexKind::people};
  return kinds;
}

}  // namespace wendril
