#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace wendril {

// What a store's load does with what a write of an earlier run left beside the store's file when a
// crash came before it finished (`LeftBehind`: the temporary any way of writing leaves, or the old
// file a step aside leaves).
struct LeftoverTakeBack {
  // The leftover the store's file was taken back from, or empty.
  QString takenFrom;
  // Where the file it replaced (not empty, but not complete either) was kept.
  QString keptAside;
  QString error;
};
// For a store whose file is missing, empty or not `complete`: the newest leftover of the user's
// beside it that is `complete` (at most `maxBytes`) becomes the store's file again; so does a
// temporary whose bytes the store's file only begins, as a write in place leaves it cut short. The file it
// replaces, when it holds anything, is kept aside as "<name>.damaged-<time>.<suffix>".
LeftoverTakeBack takeBackLeftover(const QString& path, qint64 maxBytes,
                                  const std::function<bool(const QByteArray&)>& complete, const QDateTime& time);
// Removes the leftovers of `path`'s writes (the user's own, named as a write names them) made
// before `startedAt`; how many. A write under way now is newer than that. Of a store that is a link
// to a file of the user's, the leftovers beside that file too.
int removeLeftoverTemporaries(const QString& path, const QDateTime& startedAt);
// When this run of the app started: leftovers older than it are no write of this run.
QDateTime thisRunStarted();
// Both at a store's load: the take-back, then the removal of this run's older leftovers. What the
// store's log says of it, `what` naming the store's file ("The settings file"); none when nothing
// stood beside it.
QStringList takeBackAtLoad(const QString& path, const QString& what, qint64 maxBytes,
                           const std::function<bool(const QByteArray&)>& complete, const QDateTime& time);

}  // namespace wendril
