#pragma once

#include <QString>
#include <optional>

#include "assistant/TrelloError.h"

namespace wendril {

// How handing a spoken command to Trello ended, for the chat panel to tell the user. Holds the
// user's words: never logged.
struct TrelloOutcome {
  enum class Kind { created, noListFound, failed };

  Kind kind = Kind::created;
  // The spoken command the card was made from.
  QString command;
  // The card's title (created).
  QString cardTitle;
  // The card's short link, when Trello gave one (created).
  std::optional<QString> cardURL;
  // Why the card was not made (failed).
  std::optional<TrelloError> error;

  // What happened, in a few words.
  QString title() const;
  // What it means or what to do about it; plain text, worded for people.
  QString detail() const;
  bool isProblem() const { return kind != Kind::created; }
};

}  // namespace wendril
