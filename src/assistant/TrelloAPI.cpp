/*
 * Talks to Trello's REST API and picks the list a spoken card should go to. Each request follows
 * the same path: check the credentials, build the address, refuse an unsuitable one before
 * anything is sent, exchange within a deadline and a size limit, then turn failures into a
 * TrelloError. createCard goes on to upload an attachment once the card exists. The resolve
 * functions send nothing; they work on the boards that fetchBoards returned and answer with a list
 * id or none.
 */
#include "assistant/TrelloAPI.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <functional>

#include "assistant/HttpExchange.h"
#include "assistant/NetworkErrorText.h"

namespace wendril {

namespace {

// The server's own words become the message. The fallback serves only a body that is not valid
// UTF-8; an empty body gives an empty message.
TrelloError apiError(const HttpExchange& exchange, const QString& fallback) {
  return {TrelloError::Kind::apiError, decodeUtf8(exchange.body).value_or(fallback)};
}

// Why no HTTP answer is usable: a refused redirect, a reply too large, or no answer at all.
std::optional<TrelloError> transportError(const HttpExchange& exchange, qint64 maxBodyBytes) {
  // HttpExchange leaves `transportError` unset for a refused redirect and for an oversized reply,
  // so both flags need their own check. Without them such an exchange would pass as answered.
  if (exchange.redirectRefused) {
    return TrelloError{TrelloError::Kind::transport,
                       QStringLiteral("Trello redirected the request to another address; it was not followed.")};
  }
  if (exchange.bodyTooLarge) {
    // The shift turns bytes into whole megabytes, rounding down: 8388608 becomes 8.
    return TrelloError{TrelloError::Kind::transport,
                       QStringLiteral("Trello's reply is larger than %1 MB; it was not read.").arg(maxBodyBytes >> 20)};
  }
  if (exchange.transportError) {
    return TrelloError{TrelloError::Kind::transport, networkErrorText(*exchange.transportError)};
  }
  return std::nullopt;
}

// The key and token travel in the address, so it must be https, or http only to this computer.
std::optional<TrelloError> refusedAddress(const QUrl& url) {
  switch (HttpExchange::checkAddress(url)) {
    case HttpExchange::AddressVerdict::allowed:
      return std::nullopt;
    case HttpExchange::AddressVerdict::insecure:
      return TrelloError{TrelloError::Kind::transport,
                         QStringLiteral("The Trello address must use https:// (plain http:// is allowed only for this "
                                        "computer). Nothing was sent.")};
    case HttpExchange::AddressVerdict::invalid:
      break;
  }
  return TrelloError{TrelloError::Kind::transport,
                     QStringLiteral("The Trello address is not a valid address. Nothing was sent.")};
}

// The result points into `items`, so it is valid only while that list lives unchanged. `needle`
// must already be trimmed and in lower case, as only the item names are normalised here.
template <typename T>
const T* bestNameMatchOf(const QList<T>& items, const QString& needle) {
  const std::function<bool(const QString&)> tiers[] = {
      [&](const QString& name) { return name == needle; },
      [&](const QString& name) { return name.startsWith(needle); },
      [&](const QString& name) { return name.contains(needle); },
  };
  // The tiers form the outer loop, so a better kind of match wins over an earlier position. For
  // "doing" among "Not doing", "Doing later" and "Doing", the last one is chosen.
  for (const auto& matches : tiers) {
    for (const T& item : items) {
      if (matches(item.name.trimmed().toLower())) return &item;
    }
  }
  return nullptr;
}

// The first element whose name matches `spoken`: an equal name before one that starts with
// it before one that contains it; case-insensitive. People say "the work board" and "my
// doing list": without a match, the name is tried once more without that last word.
template <typename T>
const T* bestNameMatch(const QList<T>& items, const QString& spoken) {
  const QString needle = spoken.trimmed().toLower();
  // Every name contains the empty text, so a blank name would otherwise match the first item.
  if (needle.isEmpty()) return nullptr;
  if (const T* found = bestNameMatchOf(items, needle)) return found;
  // "work board" is tried again as "work". Only one suffix is removed, and the full name has gone
  // first, so a board really called "Work board" is still preferred.
  for (const QString& suffix : {QStringLiteral(" board"), QStringLiteral(" list")}) {
    if (needle.endsWith(suffix) && needle.size() > suffix.size()) {
      return bestNameMatchOf(items, needle.chopped(suffix.size()));
    }
  }
  return nullptr;
}

// An empty default list id counts as not set.
std::optional<QString> nonEmpty(const std::optional<QString>& value) {
  if (value && !value->isEmpty()) return value;
  return std::nullopt;
}

}  // namespace

TrelloAPI::TrelloAPI(QString baseURL) : baseURL(std::move(baseURL)) {}

bool TrelloAPI::isConfigured(const QString& apiKey, const QString& token) {
  return !apiKey.isEmpty() && !token.isEmpty();
}

// Takes `path` as already percent-encoded, while keys and values are encoded here. Slashes at the
// end of the base are dropped because `path` brings its own.
QUrl TrelloAPI::endpoint(const QString& path, const QList<QPair<QString, QString>>& queryItems) const {
  QByteArray address = baseURL.toUtf8();
  while (address.endsWith('/')) address.chop(1);
  address += path.toUtf8();
  QByteArray query;
  for (const auto& [key, value] : queryItems) {
    if (!query.isEmpty()) query += '&';
    // Encoding keeps user text from breaking the query: a card named "a&b" is sent as "a%26b" and
    // does not start a new parameter.
    query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
  }
  if (!query.isEmpty()) address += '?' + query;
  // Strict parsing makes a malformed address an invalid QUrl, which refusedAddress then turns
  // away.
  return QUrl::fromEncoded(address, QUrl::StrictMode);
}

// The arguments are taken by value because the coroutine outlives the call expression; references
// to a caller's temporaries could dangle after the first suspension.
QCoro::Task<TrelloResult<QList<TrelloBoard>>> TrelloAPI::fetchBoards(QString apiKey, QString token) const {
  if (!isConfigured(apiKey, token)) co_return {std::nullopt, TrelloError{TrelloError::Kind::notConfigured, {}}};
  QNetworkRequest request(endpoint(QStringLiteral("/1/members/me/boards"), {{QStringLiteral("key"), apiKey},
                                                                            {QStringLiteral("token"), token},
                                                                            {QStringLiteral("fields"), "name"},
                                                                            {QStringLiteral("lists"), "open"},
                                                                            {QStringLiteral("list_fields"), "name"}}));
  if (auto refused = refusedAddress(request.url())) co_return {std::nullopt, std::move(refused)};
  const HttpExchange exchange = co_await HttpExchange::send(
      request, "GET", {}, {std::chrono::milliseconds(fetchBoardsTimeoutMs), maxBoardsReplyBytes}, sends);
  if (auto failed = transportError(exchange, maxBoardsReplyBytes)) co_return {std::nullopt, std::move(failed)};
  // From here on a status is present, since transportError has dealt with exchanges that have
  // none.
  if (exchange.status != 200) co_return {std::nullopt, apiError(exchange, QStringLiteral("Failed to fetch boards"))};

  const TrelloError invalid{TrelloError::Kind::invalidResponse, {}};
  const QJsonDocument document = QJsonDocument::fromJson(exchange.body);
  if (!document.isArray()) co_return {std::nullopt, invalid};
  QList<TrelloBoard> boards;
  for (const QJsonValue& element : document.array()) {
    // An element that is not an object rejects the whole reply, while an object without a text id
    // or name is only skipped.
    if (!element.isObject()) co_return {std::nullopt, invalid};
    const QJsonObject object = element.toObject();
    if (!object.value("id").isString() || !object.value("name").isString()) continue;
    TrelloBoard board{object.value("id").toString(), object.value("name").toString(), {}};
    // A missing "lists" reads as an empty array, so the board is kept without lists.
    for (const QJsonValue& listValue : object.value("lists").toArray()) {
      const QJsonObject list = listValue.toObject();
      if (!list.value("id").isString() || !list.value("name").isString()) continue;
      board.lists.append({list.value("id").toString(), list.value("name").toString()});
    }
    boards.append(std::move(board));
  }
  co_return {std::move(boards), std::nullopt};
}

// The result has two levels: the outer value is present on success, and the inner one holds the
// card's link if the reply gave one. This object must outlive the task, because the upload is
// started on it after the first wait.
QCoro::Task<TrelloResult<std::optional<QString>>> TrelloAPI::createCard(QString name, QString desc, QString listID,
                                                                        std::optional<QString> attachmentPath,
                                                                        QString apiKey, QString token) const {
  if (!isConfigured(apiKey, token)) co_return {std::nullopt, TrelloError{TrelloError::Kind::notConfigured, {}}};
  QNetworkRequest request(endpoint(QStringLiteral("/1/cards"), {{QStringLiteral("key"), apiKey},
                                                                {QStringLiteral("token"), token},
                                                                {QStringLiteral("idList"), listID},
                                                                {QStringLiteral("name"), name},
                                                                {QStringLiteral("desc"), desc}}));
  if (auto refused = refusedAddress(request.url())) co_return {std::nullopt, std::move(refused)};
  const HttpExchange exchange = co_await HttpExchange::send(
      request, "POST", {}, {std::chrono::milliseconds(createCardTimeoutMs), maxCardReplyBytes}, sends);
  if (auto failed = transportError(exchange, maxCardReplyBytes)) co_return {std::nullopt, std::move(failed)};
  if (exchange.status != 200) co_return {std::nullopt, apiError(exchange, QStringLiteral("Unknown error"))};

  // The card exists now, whatever the body says.
  const QJsonObject card = QJsonDocument::fromJson(exchange.body).object();
  std::optional<QString> shortUrl;
  if (card.value("shortUrl").isString()) shortUrl = card.value("shortUrl").toString();
  if (attachmentPath) {
    // The upload is addressed by the card's id, so with an attachment a reply without one is an
    // error. Without an attachment the id is not needed.
    if (!card.value("id").isString()) co_return {std::nullopt, TrelloError{TrelloError::Kind::invalidResponse, {}}};
    if (auto error = co_await uploadAttachment(card.value("id").toString(), *attachmentPath, apiKey, token)) {
      // The card stays on the board when the upload fails, so a caller that repeats the whole call
      // creates a second card.
      co_return {std::nullopt, std::move(error)};
    }
  }
  // Wrapped explicitly so that a missing link still counts as success: the outer value is present
  // and the inner one empty.
  co_return {std::optional<std::optional<QString>>(shortUrl), std::nullopt};
}

QCoro::Task<std::optional<TrelloError>> TrelloAPI::uploadAttachment(QString cardID, QString filePath, QString apiKey,
                                                                    QString token) const {
  if (!isConfigured(apiKey, token)) co_return TrelloError{TrelloError::Kind::notConfigured, {}};
  // The id is encoded to stay a single path segment; a slash in it would otherwise address another
  // resource.
  const QString path =
      QStringLiteral("/1/cards/") + QString::fromUtf8(QUrl::toPercentEncoding(cardID)) + QStringLiteral("/attachments");
  QNetworkRequest request(endpoint(path, {{QStringLiteral("key"), apiKey}, {QStringLiteral("token"), token}}));
  if (auto refused = refusedAddress(request.url())) co_return refused;
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) {
    co_return TrelloError{TrelloError::Kind::transport, QStringLiteral("The attachment could not be read.")};
  }
  // The file is read whole, and copied once more into `body`, so memory use grows with its size.
  const QByteArray bytes = file.readAll();
  // The boundary must not occur in the file's bytes, or the part would end early; a fresh UUID
  // makes that practically impossible.
  const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
  const QByteArray fileName = QFileInfo(filePath).fileName().toUtf8();

  QByteArray body;
  // In the body each delimiter is the boundary with two dashes in front, and the last one has two
  // more behind it. The blank line after the headers marks where the file's bytes begin.
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += bytes;
  body += "\r\n--" + boundary + "--\r\n";

  // The header names the boundary without the dashes, and it must be the same value as in the body
  // for the server to find the part.
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=") + boundary);
  const HttpExchange exchange = co_await HttpExchange::send(
      request, "POST", body, {std::chrono::milliseconds(attachmentTimeoutMs), maxCardReplyBytes}, sends);
  // Any completed reply counts: the card already exists and nothing is retried.
  co_return transportError(exchange, maxCardReplyBytes);
}

std::optional<QString> TrelloAPI::resolveListID(const QString& spokenName, const QList<TrelloBoard>& boards,
                                                const std::optional<QString>& defaultListID) {
  const QString needle = spokenName.toLower();
  for (const TrelloBoard& board : boards) {
    for (const TrelloList& list : board.lists) {
      if (list.name.toLower().contains(needle)) return list.id;
    }
    if (board.name.toLower().contains(needle)) {
      // A matching board without lists ends the search with no result; the default list is not
      // used.
      if (board.lists.isEmpty()) return std::nullopt;
      return board.lists.first().id;
    }
  }
  // When nothing matches, the default list comes first, then the first list of the first board.
  if (auto fallback = nonEmpty(defaultListID)) return fallback;
  if (!boards.isEmpty() && !boards.first().lists.isEmpty()) return boards.first().lists.first().id;
  return std::nullopt;
}

// The more exactly the user named a place, the less this guesses. A named board limits the choice
// to that board, a list name alone is looked up on all boards, and only without both does the
// command itself serve as the name.
std::optional<QString> TrelloAPI::resolveCardListID(const std::optional<QString>& board,
                                                    const std::optional<QString>& list, const QString& command,
                                                    const QList<TrelloBoard>& boards,
                                                    const std::optional<QString>& defaultListID) {
  // Blank text counts as not spoken; otherwise it would lead into a branch where it can match
  // nothing.
  const std::optional<QString> spokenBoard = board && !board->trimmed().isEmpty() ? board : std::nullopt;
  const std::optional<QString> spokenList = list && !list->trimmed().isEmpty() ? list : std::nullopt;
  if (spokenBoard) {
    const TrelloBoard* chosen = bestNameMatch(boards, *spokenBoard);
    // A board the user named but that does not exist: only the list they set up as the
    // default may take the card, never a look-alike elsewhere.
    if (!chosen) return nonEmpty(defaultListID);
    // With a board but no list, the card goes to the board's first list.
    if (!spokenList) {
      if (chosen->lists.isEmpty()) return std::nullopt;
      return chosen->lists.first().id;
    }
    const TrelloList* found = bestNameMatch(chosen->lists, *spokenList);
    // The board exists but lacks the named list, so the answer is none rather than the default,
    // which might lie on another board.
    if (!found) return std::nullopt;
    return found->id;
  }
  if (spokenList) {
    // Pooling the lists lets an exact name on a later board win over a partial match on an earlier
    // one. The pool is local, so the id is copied out before it goes.
    QList<TrelloList> all;
    for (const TrelloBoard& each : boards) all.append(each.lists);
    if (const TrelloList* found = bestNameMatch(all, *spokenList)) return found->id;
    // Unlike an unknown board, an unknown list name may still end at the first list of the first
    // board when no default is set.
    if (auto fallback = nonEmpty(defaultListID)) return fallback;
    if (!boards.isEmpty() && !boards.first().lists.isEmpty()) return boards.first().lists.first().id;
    return std::nullopt;
  }
  return resolveListID(command, boards, defaultListID);
}

}  // namespace wendril
