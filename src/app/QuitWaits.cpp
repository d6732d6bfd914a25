#include "app/QuitWaits.h"

namespace wendril {

void QuitWaits::add(Wait wait) { waits.push_back(std::move(wait)); }

void QuitWaits::stopAll() {
  for (const Wait& wait : waits) {
    if (wait.stop) wait.stop();
  }
}

QStringList QuitWaits::waitAll(Deadline deadline) {
  // All of them were asked to stop before the first wait, so they stop side by side and waiting
  // for each in turn costs no more than the slowest.
  QStringList givenUp;
  for (const Wait& wait : waits) {
    if (wait.stoppedBy && !wait.stoppedBy(deadline)) givenUp.append(wait.name);
  }
  return givenUp;
}

}  // namespace wendril
