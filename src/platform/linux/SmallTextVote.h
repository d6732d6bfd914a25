#pragma once

#include <condition_variable>
#include <mutex>

namespace wendril {

// Whether the strips of one image hold mostly small text, decided by all of them together as one
// engine reading the whole image would: a strip alone may hold a few lines that the engine joins
// across columns into taller ones, and reading it at another size than its neighbours loses them.
class SmallTextVote {
 public:
  explicit SmallTextVote(int strips) : waiting(strips) {}

  // Adds one strip's count of lines and of small ones, waits until every strip has, and answers
  // whether more than half of all lines are small. Each strip casts exactly once, on its own
  // thread, also when it has nothing to count.
  bool cast(int lines, int small);

 private:
  std::mutex mutex;
  std::condition_variable counted;
  int waiting;
  int allLines = 0;
  int allSmall = 0;
};

}  // namespace wendril
