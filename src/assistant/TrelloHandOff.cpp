#include "assistant/TrelloHandOff.h"

#include <QPointer>

#include "assistant/FennowChatWindowControlling.h"
#include "assistant/TrelloCardCommand.h"
#include "assistant/TrelloOutcome.h"

namespace wendril {

namespace {

QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

TrelloHandOff::TrelloHandOff(TrelloAPI api, QObject* parent) : QObject(parent), api(std::move(api)) {}

void TrelloHandOff::setTrelloBoards(const QList<TrelloBoard>& value) {
  if (boards == value) return;
  boards = value;
  emit trelloBoardsChanged();
}

void TrelloHandOff::log(const QString& line) const {
  if (debugLogger) debugLogger(DebugLogCategory::model, line);
}

void TrelloHandOff::logSensitive(const QString& line) const {
  if (sensitiveDebugLogger) sensitiveDebugLogger(DebugLogCategory::model, line);
}

void TrelloHandOff::notify(const TrelloOutcome& outcome) const {
  if (windowController) windowController->showTrelloOutcome(outcome);
}

bool TrelloHandOff::isTrelloConfigured() const {
  return trelloApiKey && trelloToken && TrelloAPI::isConfigured(trelloApiKey(), trelloToken());
}

QCoro::Task<> TrelloHandOff::sendToTrello(QString command, std::optional<QString> description) {
  if (!isTrelloConfigured()) co_return;
  QPointer<TrelloHandOff> self(this);
  const TrelloCardCommand parsed = parseTrelloCardTitle(command);
  logSensitive(QStringLiteral("Trello parsed: title=") + quoted(parsed.title) + QStringLiteral(" board=") +
               quoted(parsed.board.value_or(QStringLiteral("auto"))) + QStringLiteral(" list=") +
               quoted(parsed.list.value_or(QStringLiteral("auto"))));
  const QString key = trelloApiKey();
  const QString token = trelloToken();
  const QString defaultList = trelloDefaultListId ? trelloDefaultListId() : QString();

  const std::optional<QString> listID =
      TrelloAPI::resolveCardListID(parsed.board, parsed.list, command, boards, defaultList);
  if (!listID) {
    log(QStringLiteral("Trello: no list found. Fetch boards in Settings first."));
    notify({TrelloOutcome::Kind::noListFound, command, parsed.title, std::nullopt, std::nullopt});
    co_return;
  }
  const TrelloResult<std::optional<QString>> result =
      co_await api.createCard(parsed.title, description.value_or(QString()), *listID, std::nullopt, key, token);
  if (!self) co_return;
  if (!result.ok()) {
    log(QStringLiteral("Trello error: ") + result.error->localizedDescription());
    notify({TrelloOutcome::Kind::failed, command, parsed.title, std::nullopt, *result.error});
    co_return;
  }
  const std::optional<QString> shortUrl = *result.value;
  logSensitive(QStringLiteral("Trello card created: ") + quoted(parsed.title) + QStringLiteral(" → ") +
               shortUrl.value_or(QStringLiteral("unknown")));
  log(shortUrl ? QStringLiteral("Trello card created.") : QStringLiteral("Trello card created (no link returned)."));
  notify({TrelloOutcome::Kind::created, command, parsed.title, shortUrl, std::nullopt});
}

void TrelloHandOff::reportFailure(const QString& command, const TrelloError& error) const {
  log(QStringLiteral("Trello error: ") + error.localizedDescription());
  notify({TrelloOutcome::Kind::failed, command, parseTrelloCardTitle(command).title, std::nullopt, error});
}

QCoro::Task<> TrelloHandOff::fetchTrelloBoards() {
  if (!isTrelloConfigured()) co_return;
  QPointer<TrelloHandOff> self(this);
  const TrelloResult<QList<TrelloBoard>> result = co_await api.fetchBoards(trelloApiKey(), trelloToken());
  if (!self) co_return;
  if (!result.ok()) {
    log(QStringLiteral("Trello fetch failed: ") + result.error->localizedDescription());
    co_return;
  }
  setTrelloBoards(*result.value);
  qsizetype lists = 0;
  for (const TrelloBoard& board : boards) lists += board.lists.size();
  log(QStringLiteral("Trello: fetched %1 boards with %2 lists").arg(boards.size()).arg(lists));
}

}  // namespace wendril
