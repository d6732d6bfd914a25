#pragma once

#include <QObject>
#include <QVariant>

namespace wendril {

// The process-wide channel of the "indexEntryWritten" notification: an index builder posts it with
// the IndexKind it wrote as the object. Main thread only.
class IndexEntryNotifications final : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* name = "indexEntryWritten";

  static IndexEntryNotifications& shared();

  // Posts the notification with `object`, which may be empty.
  void post(const QVariant& object = {}) { emit indexEntryWritten(object); }

 signals:
  void indexEntryWritten(const QVariant& object);

 private:
  using QObject::QObject;
};

}  // namespace wendril
