#include "core/SettingsStore.h"

#include <QMutexLocker>

namespace wendril {

bool SettingsStore::boolValue(const QString& key, bool fallback) const {
  const QVariant v = value(key);
  if (!v.isValid()) return fallback;
  if (v.typeId() == QMetaType::QString) {
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
    if (s == QLatin1String("false") || s == QLatin1String("0")) return false;
    return fallback;
  }
  return v.toBool();
}

int SettingsStore::intValue(const QString& key, int fallback) const {
  const QVariant v = value(key);
  if (!v.isValid()) return fallback;
  bool ok = false;
  const int n = v.toInt(&ok);
  return ok ? n : fallback;
}

double SettingsStore::doubleValue(const QString& key, double fallback) const {
  const QVariant v = value(key);
  if (!v.isValid()) return fallback;
  bool ok = false;
  const double d = v.toDouble(&ok);
  return ok ? d : fallback;
}

QString SettingsStore::stringValue(const QString& key, const QString& fallback) const {
  const QVariant v = value(key);
  return v.isValid() ? v.toString() : fallback;
}

std::optional<QString> SettingsStore::optionalString(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  return v.toString();
}

QVariant InMemorySettingsStore::value(const QString& key) const {
  QMutexLocker lock(&mutex);
  return values.value(key);
}

bool InMemorySettingsStore::contains(const QString& key) const {
  QMutexLocker lock(&mutex);
  return values.contains(key);
}

void InMemorySettingsStore::setValue(const QString& key, const QVariant& value) {
  QMutexLocker lock(&mutex);
  values.insert(key, value);
}

void InMemorySettingsStore::remove(const QString& key) {
  QMutexLocker lock(&mutex);
  values.remove(key);
}

void InMemorySettingsStore::keepCopyAside(const QString& reason) {
  QMutexLocker lock(&mutex);
  asideReasons.append(reason);
}

QStringList InMemorySettingsStore::keptAsideReasons() const {
  QMutexLocker lock(&mutex);
  return asideReasons;
}

}  // namespace wendril
