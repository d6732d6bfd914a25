/*
 * Subscribes to the notification channel at construction and passes on matching posts.
 */
#include "assistant/PeopleIndexEntryObserver.h"

#include "assistant/IndexKind.h"

namespace wendril {

PeopleIndexEntryObserver::PeopleIndexEntryObserver(std::function<void()> onIndexEntry,
                                                   IndexEntryNotifications& notifications, QObject* parent)
    : QObject(parent), onIndexEntry(std::move(onIndexEntry)) {
  // With `this` as the context object, Qt drops the connection when the observer is destroyed, so
  // the lambda never runs on a dead one.
  connect(&notifications, &IndexEntryNotifications::indexEntryWritten, this, [this](const QVariant& object) {
    if (object.metaType() == QMetaType::fromType<IndexKind>() && this->onIndexEntry) this->onIndexEntry();
  });
}

}  // namespace wendril
