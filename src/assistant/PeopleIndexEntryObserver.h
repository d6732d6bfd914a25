#pragma once

#include <QObject>
#include <functional>

#include "assistant/IndexEntryNotifications.h"

namespace wendril {

// Calls `onIndexEntry` once for each "indexEntryWritten" whose object is an IndexKind, for as long as it lives.
class PeopleIndexEntryObserver final : public QObject {
  Q_OBJECT

 public:
  PeopleIndexEntryObserver(std::function<void()> onIndexEntry,
                           IndexEntryNotifications& notifications = IndexEntryNotifications::shared(),
                           QObject* parent = nullptr);

 private:
  std::function<void()> onIndexEntry;
};

}  // namespace wendril
