#pragma once

#include <QObject>
#include <QString>
#include <array>

#include "history/CopyHistoryEntry.h"

namespace wendril {

// The filter chips of the copy history, in their order on screen.
enum class CopyHistoryFilter { all, voice, clipboard, file };

inline constexpr std::array<CopyHistoryFilter, 4> allCopyHistoryFilters = {
    CopyHistoryFilter::all, CopyHistoryFilter::voice, CopyHistoryFilter::clipboard, CopyHistoryFilter::file};

// The chip's title.
QString rawValue(CopyHistoryFilter filter);
// Whether the filter shows entries of this kind.
bool admits(CopyHistoryFilter filter, CopyHistoryEntryType type);

// The filter a view shows, shared so the window can switch the filter of a view it built.
class CopyHistoryFilterState : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  CopyHistoryFilter filter() const { return current; }
  void setFilter(CopyHistoryFilter filter);

 signals:
  void filterChanged();

 private:
  CopyHistoryFilter current = CopyHistoryFilter::all;
};

}  // namespace wendril
