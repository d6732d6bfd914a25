/*
 * Gives each filter its title, tells which kinds of entry it lets through, and holds the current
 * choice, announcing a change to whoever is connected.
 */
#include "history/CopyHistoryFilter.h"

namespace wendril {

QString rawValue(CopyHistoryFilter filter) {
  switch (filter) {
    case CopyHistoryFilter::all:
      return QStringLiteral("All");
    case CopyHistoryFilter::voice:
      return QStringLiteral("Voice");
    case CopyHistoryFilter::clipboard:
      return QStringLiteral("Clipboard");
    case CopyHistoryFilter::file:
      return QStringLiteral("Files");
  }
  return {};
}

bool admits(CopyHistoryFilter filter, CopyHistoryEntryType type) {
  switch (filter) {
    case CopyHistoryFilter::all:
      return true;
    case CopyHistoryFilter::voice:
      return type == CopyHistoryEntryType::voice;
    case CopyHistoryFilter::clipboard:
      return type == CopyHistoryEntryType::clipboard;
    case CopyHistoryFilter::file:
      return type == CopyHistoryEntryType::file;
  }
  return false;
}

void CopyHistoryFilterState::setFilter(CopyHistoryFilter filter) {
  // Choosing the same filter again emits nothing, so a slot that sets the filter back cannot loop.
  // The value is stored before the signal, so slots calling filter() read the new one.
  if (filter == current) return;
  current = filter;
  emit filterChanged();
}

}  // namespace wendril
