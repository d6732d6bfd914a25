#pragma once

#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

namespace wendril {

// The indexes the people-index builder writes; coded as the raw value.
enum class IndexKind { people };

QString rawValue(IndexKind kind);
// Nothing for a text that is not exactly a raw value.
std::optional<IndexKind> indexKindFromRaw(const QString& raw);
// Nothing unless the value is a string holding a raw value.
std::optional<IndexKind> indexKindFromJson(const QJsonValue& value);
const QList<IndexKind>& allIndexKinds();

}  // namespace wendril

Q_DECLARE_METATYPE(wendril::IndexKind)
