#pragma once

#include <QList>
#include <QString>

namespace wendril {

// One open list of a Trello board.
struct TrelloList {
  QString id;
  QString name;

  bool operator==(const TrelloList&) const = default;
};

// One of the member's Trello boards with its open lists, in the server's order.
struct TrelloBoard {
  QString id;
  QString name;
  QList<TrelloList> lists;

  bool operator==(const TrelloBoard&) const = default;
};

}  // namespace wendril
