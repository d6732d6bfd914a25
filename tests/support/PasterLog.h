#pragma once
// What a paster of an X11 test did, with when, for the row that fails.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>

#include "paste/TextPaster.h"

namespace wendril::test {

// Starts `since` and has `paster` note its log lines in `log`, each with the milliseconds since.
inline void logPasterInto(TextPaster& paster, QElapsedTimer& since, QStringList& log) {
  since.start();
  paster.debugLogger = [&since, &log](const QString& line) {
    log.append(QStringLiteral("%1 ms: %2").arg(since.elapsed()).arg(line));
  };
  paster.onCopyNotKept = [&since, &log](quint64) {
    log.append(QStringLiteral("%1 ms: (the user's copy could not be read whole: not kept)").arg(since.elapsed()));
  };
  paster.onCopyKeptInPart = [&since, &log](quint64) {
    log.append(QStringLiteral("%1 ms: (the user's copy could not be read whole: kept in part)").arg(since.elapsed()));
  };
}

// For a TearDown: prints the paster's log when the row failed.
inline void printPasterLogIfFailed(const QStringList& log) {
  if (::testing::Test::HasFailure() && !log.isEmpty()) std::printf("The paster's log:\n%s\n", qPrintable(log.join('\n')));
}

}  // namespace wendril::test
