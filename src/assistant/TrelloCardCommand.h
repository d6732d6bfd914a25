#pragma once

#include <QString>
#include <optional>

namespace wendril {

// What a spoken card command asks for: the card's title and, when the user named them, a
// board and a list (each word capitalised).
struct TrelloCardCommand {
  QString title;
  std::optional<QString> board;
  std::optional<QString> list;

  bool operator==(const TrelloCardCommand&) const = default;
};

// Reads a spoken English command ("create a card called fix login in my work board under
// doing") with fixed phrase tables. Never fails; the title is "New Task" when nothing is left.
TrelloCardCommand parseTrelloCardTitle(const QString& command);

}  // namespace wendril
