/*
 * Creates the shared channel on first use and never destroys it, so it outlasts static objects at
 * exit.
 */
#include "assistant/IndexEntryNotifications.h"

namespace wendril {

IndexEntryNotifications& IndexEntryNotifications::shared() {
  static IndexEntryNotifications* instance = new IndexEntryNotifications();
  return *instance;
}

}  // namespace wendril
