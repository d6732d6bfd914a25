#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

namespace wendril {

// The user-defaults store. Keys are spelled exactly as the app's settings name them.
// Implementations are safe to use from any thread.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored value, or an invalid QVariant when the key was never written.
  virtual QVariant value(const QString& key) const = 0;
  virtual bool contains(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QVariant& value) = 0;
  virtual void remove(const QString& key) = 0;

  // Typed reads with the built-in default for a key never written. Values read back from
  // an INI file arrive as text, so these convert rather than trust the variant's type.
  bool boolValue(const QString& key, bool fallback) const;
  int intValue(const QString& key, int fallback) const;
  double doubleValue(const QString& key, double fallback) const;
  QString stringValue(const QString& key, const QString& fallback = {}) const;
  std::optional<QString> optionalString(const QString& key) const;
};

// The real store: QSettings in INI format under the organisation and application "Wendril".
// Changes are visible at once; the file is written once per turn of the event loop of the
// thread that made the store, whatever the number of changes in that turn, and on
// destruction. Without an event loop every change is written at once.
class QSettingsStore final : public SettingsStore {
 public:
  QSettingsStore();
  // For tests and tools: a store on one INI file.
  explicit QSettingsStore(const QString& iniPath);
  ~QSettingsStore() override;

  QVariant value(const QString& key) const override;
  bool contains(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;

  // Writes pending changes now.
  void flush();

 private:
  // Called with `mutex` held.
  void scheduleWrite();

  mutable QMutex mutex;
  std::unique_ptr<QSettings> settings;
  // Receives the queued write on the thread that made the store.
  std::unique_ptr<QObject> writeContext;
  bool writeScheduled = false;
};

// A store that lives in memory only; used by tests and by throw-away recorders.
class InMemorySettingsStore final : public SettingsStore {
 public:
  QVariant value(const QString& key) const override;
  bool contains(const QString& key) const override;
  void setValue(const QString& key, const QVariant& value) override;
  void remove(const QString& key) override;

 private:
  mutable QMutex mutex;
  QHash<QString, QVariant> values;
};

}  // namespace wendril
