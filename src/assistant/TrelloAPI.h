#pragma once

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

#include "assistant/TrelloBoard.h"
#include "assistant/TrelloError.h"

namespace wendril {

class HttpSends;

// A Trello call's value, or why it failed.
template <typename T>
struct TrelloResult {
  std::optional<T> value;
  std::optional<TrelloError> error;

  bool ok() const { return !error.has_value(); }
};

// The Trello REST client: boards with their open lists, cards, attachments, and the choice
// of a card's list. Stateless apart from the server origin; logs nothing, so no request
// address (which carries the key and token) can reach the log. Every request goes only to
// an https origin, or plain http on this computer, and follows no redirect elsewhere.
class TrelloAPI {
 public:
  static inline const QString defaultBaseURL = QStringLiteral("https://api.trello.com");
  // The setting that points the client at another server (tests); absent: defaultBaseURL.
  static inline const QString baseURLKey = QStringLiteral("trelloBaseURL");
  // Each request's time from the send to the reply's last byte.
  static constexpr int fetchBoardsTimeoutMs = 30000;
  static constexpr int createCardTimeoutMs = 30000;
  static constexpr int attachmentTimeoutMs = 60000;
  // Longer replies are not read. The boards come with their open lists' names; a card or an
  // attachment comes back as one object.
  static constexpr qint64 maxBoardsReplyBytes = 4 * 1024 * 1024;
  static constexpr qint64 maxCardReplyBytes = 1024 * 1024;

  // `baseURL` is the server origin, scheme included; tests point it at a local server.
  explicit TrelloAPI(QString baseURL = defaultBaseURL);

  // True when both are non-empty.
  static bool isConfigured(const QString& apiKey, const QString& token);

  // The member's boards with their open lists; nothing is sent when not configured.
  QCoro::Task<TrelloResult<QList<TrelloBoard>>> fetchBoards(QString apiKey, QString token) const;
  // Creates a card and returns its short link when the reply names one. A 200 reply always
  // means the card exists, so it is never reported as a failure for want of a link.
  QCoro::Task<TrelloResult<std::optional<QString>>> createCard(QString name, QString desc, QString listID,
                                                               std::optional<QString> attachmentPath, QString apiKey,
                                                               QString token) const;
  // Uploads one file to a card as a multipart form.
  QCoro::Task<std::optional<TrelloError>> uploadAttachment(QString cardID, QString filePath, QString apiKey,
                                                           QString token) const;

  // The first list whose name contains the spoken name, else the first list of the first board
  // whose name contains it (none when that board has no lists), else the default list, else
  // the first board's first list. Case-insensitive.
  static std::optional<QString> resolveListID(const QString& spokenName, const QList<TrelloBoard>& boards,
                                              const std::optional<QString>& defaultListID);
  // The list for a parsed card command. A spoken board is chosen first and the list only
  // within it, so a same-named list of another board never wins; names match equal before
  // prefix before substring. Without a spoken board or list, resolveListID with the command.
  static std::optional<QString> resolveCardListID(const std::optional<QString>& board,
                                                  const std::optional<QString>& list, const QString& command,
                                                  const QList<TrelloBoard>& boards,
                                                  const std::optional<QString>& defaultListID);

  // The address of a request: the origin, the path and the query items, every key and value
  // fully percent-encoded.
  QUrl endpoint(const QString& path, const QList<QPair<QString, QString>>& queryItems) const;

  QString baseURL;
  // Where requests are kept while under way, to be ended at the app's quit.
  HttpSends* sends = nullptr;
};

}  // namespace wendril
