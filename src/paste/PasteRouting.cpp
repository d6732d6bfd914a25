#include "paste/PasteRouting.h"

#include <algorithm>

#include "paste/TargetPaste.h"

namespace wendril::paste {

std::optional<std::size_t> route(const PasteboardRequest& request, const std::vector<Routed>& pastes) {
  if (request.client == 0) return std::nullopt;
  // Once its client has a paste owed, only that client's requests are its: a helper of the same
  // process reading for another window is told apart by its connection.
  const bool byClient =
      std::any_of(pastes.cbegin(), pastes.cend(), [&](const Routed& paste) { return paste.client == request.client; });
  for (std::size_t i = 0; i < pastes.size(); ++i) {
    const Routed& paste = pastes[i];
    if (byClient ? paste.client == request.client : TargetPaste::readsFor(request, paste.processID)) return i;
  }
  return std::nullopt;
}

Route route(const PasteboardRequest& request, const Routing& routing) {
  if (request.client == 0) return {};
  if (const std::optional<std::size_t> index = route(request, routing.pastes)) return {Route::To::paste, *index};
  const auto givenUp = std::find(routing.givenUp.cbegin(), routing.givenUp.cend(), request.client);
  if (givenUp != routing.givenUp.cend()) {
    return {Route::To::givenUp, static_cast<std::size_t>(givenUp - routing.givenUp.cbegin())};
  }
  if (std::find(routing.late.cbegin(), routing.late.cend(), request.client) != routing.late.cend()) {
    return {Route::To::late, 0};
  }
  return {};
}

}  // namespace wendril::paste
