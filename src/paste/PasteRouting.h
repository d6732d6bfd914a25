#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/Pasteboard.h"

namespace wendril::paste {

// What routing needs of one target paste that is not done yet.
struct Routed {
  quint64 client = 0;
  std::optional<qint32> processID;
};

// Which of the target pastes not done yet, in keystroke order, a request for the words is for;
// none: nobody's. A client's own requests go to its paste; a request of another connection goes to
// the paste of a process it reads for. An X request does not say which of a client's windows asks:
// a client has at most one unfinished paste at a time, and where it has more (the focus moved
// between the check and the keystroke), the oldest is served first, as a busy window reads its
// keystrokes in turn. No side effects.
std::optional<std::size_t> route(const PasteboardRequest& request, const std::vector<Routed>& pastes);

}  // namespace wendril::paste
