#pragma once

#include <QNetworkReply>
#include <QString>

namespace wendril {

// A user-facing description of a transport failure. Qt's own error strings quote the request's
// address, which can carry credentials in its query; this text never does.
QString networkErrorText(QNetworkReply::NetworkError error);

}  // namespace wendril
