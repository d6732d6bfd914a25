#pragma once

#include <QByteArray>
#include <QDateTime>

#include "core/DebugLog.h"

namespace wendril {

class CopyHistoryStore;
class SingleInstance;

// What an app that leaves the data folder could not save of its copy history goes to the app that
// takes the folder over, which saves it with its own: the entries made since the leaving app last
// saw the folder's lock as its own, with a margin for a save under way then.
namespace copyHistoryHandOver {

// The entries of `history` made since `since` (less the margin), newest first, as JSON, within
// `maxBytes`; empty when there are none.
QByteArray entriesSince(const CopyHistoryStore& history, const QDateTime& since, qint64 maxBytes);
// Adds to `history` the handed-over entries it does not hold yet (by id, or as the same text made
// at most ten minutes earlier or any time later), in order of time, and saves; waits for the history's file to be read
// first. Entries past the history's age are left.
void take(CopyHistoryStore& history, const QByteArray& entries, const DebugLogger& log);
// Hands `history`'s unsaved entries to the app `instance` leaves the folder to.
bool handOver(SingleInstance& instance, const CopyHistoryStore& history);

}  // namespace copyHistoryHandOver

}  // namespace wendril
