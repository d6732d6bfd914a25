#include "core/SettingsStore.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSettings>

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

QSettingsStore::QSettingsStore()
    : settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Wendril"),
                                           QStringLiteral("Wendril"))) {
  if (QCoreApplication::instance()) writeContext = std::make_unique<QObject>();
}

QSettingsStore::QSettingsStore(const QString& iniPath)
    : settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {
  if (QCoreApplication::instance()) writeContext = std::make_unique<QObject>();
}

QSettingsStore::~QSettingsStore() {
  // A write still queued goes with its context; the last changes are written here.
  writeContext.reset();
  flush();
}

void QSettingsStore::flush() {
  QMutexLocker lock(&mutex);
  writeScheduled = false;
  settings->sync();
}

void QSettingsStore::scheduleWrite() {
  if (writeScheduled) return;
  if (!writeContext) {
    settings->sync();
    return;
  }
  // Start-up alone writes a dozen keys; rewriting the whole file for each of them is what
  // made a large file slow to start with.
  writeScheduled = true;
  QMetaObject::invokeMethod(
      writeContext.get(), [this] { flush(); }, Qt::QueuedConnection);
}

QVariant QSettingsStore::value(const QString& key) const {
  QMutexLocker lock(&mutex);
  return settings->value(key);
}

bool QSettingsStore::contains(const QString& key) const {
  QMutexLocker lock(&mutex);
  return settings->contains(key);
}

void QSettingsStore::setValue(const QString& key, const QVariant& value) {
  QMutexLocker lock(&mutex);
  settings->setValue(key, value);
  scheduleWrite();
}

void QSettingsStore::remove(const QString& key) {
  QMutexLocker lock(&mutex);
  settings->remove(key);
  scheduleWrite();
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

}  // namespace wendril
