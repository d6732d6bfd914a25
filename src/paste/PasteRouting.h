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

// Everything a request for the words may be for.
struct Routing {
  // The target pastes not done yet, in keystroke order.
  std::vector<Routed> pastes;
  // Clients whose keystroke was given up unread and whose reads now are that keystroke's.
  std::vector<quint64> givenUp;
  // Clients whose owed text's bound passed: they get what the selection shows, when it shows a
  // dictation of ours.
  std::vector<quint64> late;
};

struct Route {
  enum class To {
    paste,    // `index` into the pastes
    givenUp,  // the words of the keystroke given up there
    late,     // what the selection shows
    nobody,
  };
  To to = To::nobody;
  std::size_t index = 0;

  bool operator==(const Route&) const = default;
};

// Which of the target pastes not done yet, in keystroke order, a request for the words is for;
// none: nobody's. A client's own requests go to its paste; a request of another connection goes to
// the paste of a process it reads for. An X request does not say which of a client's windows asks:
// a client has at most one unfinished paste at a time, and where it has more (the focus moved
// between the check and the keystroke), the oldest is served first, as a busy window reads its
// keystrokes in turn. No side effects.
std::optional<std::size_t> route(const PasteboardRequest& request, const std::vector<Routed>& pastes);

// The same, and where a request that is no unfinished paste's goes: a client that owes a keystroke
// given up gets that keystroke's words (never the user's copy, which its keystroke was not for); a
// late client what the selection shows. No side effects.
Route route(const PasteboardRequest& request, const Routing& routing);

}  // namespace wendril::paste
