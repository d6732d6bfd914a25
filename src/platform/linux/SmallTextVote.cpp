/*
 * Threads block here until the last one has added its counts; then all get the same answer.
 */
#include "platform/linux/SmallTextVote.h"

namespace wendril {

bool SmallTextVote::cast(int lines, int small) {
  std::unique_lock lock(mutex);
  allLines += lines;
  allSmall += small;
  if (--waiting == 0) {
    counted.notify_all();
  } else {
    counted.wait(lock, [this] { return waiting == 0; });
  }
  return allLines > 0 && allSmall * 2 > allLines;
}

}  // namespace wendril
