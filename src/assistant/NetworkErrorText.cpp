/*
 * Maps Qt's network error codes to short sentences for the user, grouping codes that call for the
 * same text. The request itself is not passed in, so no part of its address can reach the text.
 */
#include "assistant/NetworkErrorText.h"

namespace wendril {

QString networkErrorText(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("Could not connect to the server.");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("The server closed the connection.");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("The server could not be found.");
    case QNetworkReply::TimeoutError:
    // HttpExchange reports requests ended by cancelAll with this code, so they read the same as a
    // passed deadline.
    case QNetworkReply::OperationCanceledError:
      return QStringLiteral("The request timed out.");
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("A secure connection to the server could not be made.");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return QStringLiteral("The network is not available.");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return QStringLiteral("The network proxy refused the request.");
    // Codes without a sentence of their own keep their number for diagnosis; ContentNotFoundError,
    // for example, gives "network error 203".
    default:
      return QStringLiteral("The request failed (network error %1).").arg(static_cast<int>(error));
  }
}

}  // namespace wendril
