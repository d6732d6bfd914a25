#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <functional>
#include <optional>

#include "assistant/TrelloAPI.h"
#include "assistant/TrelloBoard.h"
#include "core/DebugLog.h"

namespace wendril {

class FennowChatWindowControlling;
struct TrelloOutcome;

// Turns a chat bundle's spoken command into a Trello card, and keeps the member's boards
// fetched at start-up. Credentials are read through the closures each time, never kept or
// logged. Main thread only.
class TrelloHandOff : public QObject {
  Q_OBJECT

 public:
  explicit TrelloHandOff(TrelloAPI api, QObject* parent = nullptr);

  std::function<QString()> trelloApiKey;
  std::function<QString()> trelloToken;
  std::function<QString()> trelloDefaultListId;
  // Where the outcome of a card is shown to the user; absent: the log only.
  FennowChatWindowControlling* windowController = nullptr;
  DebugLogger debugLogger;
  // Lines that quote the spoken command.
  DebugLogger sensitiveDebugLogger;

  const QList<TrelloBoard>& trelloBoards() const { return boards; }
  void setTrelloBoards(const QList<TrelloBoard>& value);

  // Both the key and the token are set.
  bool isTrelloConfigured() const;
  // Parses the command, picks the list and creates the card; ignored without credentials.
  QCoro::Task<> sendToTrello(QString command, std::optional<QString> description);
  // Refreshes trelloBoards; a failure keeps the old ones.
  QCoro::Task<> fetchTrelloBoards();
  // A card that could not be made before any request: logged and shown as sendToTrello's failures are.
  void reportFailure(const QString& command, const TrelloError& error) const;

  TrelloAPI api;

 signals:
  void trelloBoardsChanged();

 private:
  void log(const QString& line) const;
  void logSensitive(const QString& line) const;
  void notify(const TrelloOutcome& outcome) const;

  QList<TrelloBoard> boards;
};

}  // namespace wendril
