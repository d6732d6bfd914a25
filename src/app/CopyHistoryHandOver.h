#pragma once

#include <QByteArray>
#include <QDateTime>
#include <chrono>
#include <functional>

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
// first. Entries past the history's age, dated before `leavingSince` (when the leaving app started)
// or in the future are left, and so are those the history has no room for: they never push its
// own entries out.
void take(CopyHistoryStore& history, const QByteArray& entries, const QDateTime& leavingSince, const DebugLogger& log);
// How many of `history`'s entries `handOver` would give: those not saved since the lock was last
// seen as the app's own.
int unsavedCount(const SingleInstance& instance, const CopyHistoryStore& history);
// Hands `history`'s unsaved entries to the app `instance` leaves the folder to.
bool handOver(SingleInstance& instance, const CopyHistoryStore& history);
// As `handOver`, once a last look at the clipboard has been answered, so that a copy whose read
// is still under way (or not yet looked at) goes too; `done` gets what `handOver` said. The look
// ends within its own bound; `bound` is kept however it goes.
void handOverOnceLooked(SingleInstance& instance, CopyHistoryStore& history, std::chrono::milliseconds bound,
                        std::function<void(bool)> done);

}  // namespace copyHistoryHandOver

}  // namespace wendril
