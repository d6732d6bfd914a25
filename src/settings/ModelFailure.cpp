/*
 * Turns a DomainError into a stage (download or load) and a sentence a person can read. The two
 * factories settle the stage, and sentence() joins it with the shortened model name and the text
 * from reason(). That function picks a wording table by the error's domain, because the same
 * number means different things in different domains. An error from a domain without a table is
 * explained by its underlying cause, and a general text closes the chain.
 */
#include "settings/ModelFailure.h"

#include <QNetworkReply>
#include <QRegularExpression>

#include "cleanup/CleanupModelDownload.h"
#include "cleanup/CleanupModelFailure.h"
#include "platform/EngineFailure.h"
#include "platform/ModelHubClient.h"
#include "platform/linux/EngineHostTypes.h"
#include "platform/linux/HostEngineCalls.h"
#include "speech/ModelManager.h"

namespace wendril {

namespace {

// Domains are compared as exact text. An error spelled differently from these two constants would
// be staged as a load and would miss its wording table in reason().
const QString hubDomain = QStringLiteral("Wendril.ModelHub");
const QString cleanupDownloadDomain = QStringLiteral("Wendril.CleanupModel");

// These three domains make a speech model's failure a download. Any other domain, the engine
// host's and the model manager's among them, counts as a load.
bool isDownloadDomain(const QString& domain) {
  return domain == hubDomain || domain == QLatin1String(DomainError::networkDomain) || domain == cleanupDownloadDomain;
}

QString httpPhrase(int status) {
  switch (status) {
    case 400:
      return QStringLiteral("bad request");
    case 401:
      return QStringLiteral("sign-in required");
    case 403:
      return QStringLiteral("access denied");
    case 404:
      return QStringLiteral("not found");
    case 410:
      return QStringLiteral("no longer there");
    case 429:
      return QStringLiteral("too many requests, try again later");
    case 500:
      return QStringLiteral("server error");
    case 502:
    case 504:
      return QStringLiteral("the server behind it did not answer");
    case 503:
      return QStringLiteral("temporarily unavailable");
    default:
      break;
  }
  // A 5xx status without its own case, such as 507, still gets a general phrase. Other unlisted
  // ones, such as 418, give an empty string, which hubReason() takes as the sign to leave out the
  // parentheses.
  if (status >= 500) return QStringLiteral("server error");
  return {};
}

// The code is either one of the hub's own constants or an HTTP status. The constants are tried
// first, and whatever is left is worded as a server answer: 404 gives "the model server answered
// 404 (not found)", 418 just "the model server answered 418".
QString hubReason(int code) {
  switch (code) {
    case modelHubMalformedListing:
      return QStringLiteral("the model server sent a file list that could not be read");
    case modelHubFileError:
      return QStringLiteral("its files could not be saved on this computer (is the disk full?)");
    case modelHubIncompleteFile:
      return QStringLiteral("the download broke off before it was complete");
    case modelHubUnsafePath:
      return QStringLiteral("the model server listed a file outside the model");
    case modelHubOversizedListing:
      return QStringLiteral("the model server sent a file list too large to read");
    case modelHubOversizedFile:
      return QStringLiteral("the model server sent more than the file's listed size, so the download was stopped");
    case modelHubUnsizedTooLarge:
      return QStringLiteral("the model server sent more than any model file holds, so the download was stopped");
    case modelHubNoSpace:
      return QStringLiteral("there is not enough free space on the disk");
    default:
      break;
  }
  const QString phrase = httpPhrase(code);
  return phrase.isEmpty() ? QStringLiteral("the model server answered %1").arg(code)
                          : QStringLiteral("the model server answered %1 (%2)").arg(code).arg(phrase);
}

// This domain carries codes of its own beside Qt's network error numbers. The three own codes are
// tested before the cast, so they win over a Qt error with the same number.
QString networkReason(int code) {
  if (code == DomainError::timedOutCode) return QStringLiteral("the model server stopped answering");
  if (code == DomainError::cancelledCode) return QStringLiteral("the download was cancelled");
  // The same code is worded alike in cleanupDownloadReason(), so a bad address reads the same
  // under either domain.
  if (code == CleanupModelDownload::badAddress) return QStringLiteral("its download address is not valid");
  switch (static_cast<QNetworkReply::NetworkError>(code)) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("the model server refused the connection");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("the model server closed the connection");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("the model server could not be found (is this computer online?)");
    case QNetworkReply::TimeoutError:
      return QStringLiteral("the model server stopped answering");
    case QNetworkReply::SslHandshakeFailedError:
      return QStringLiteral("no secure connection to the model server could be made");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return QStringLiteral("the network is not available");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
      return QStringLiteral("the proxy server did not let the download through");
    default:
      return QStringLiteral("the network connection failed");
  }
}

QString cleanupDownloadReason(int code) {
  switch (code) {
    case CleanupModelDownload::badAddress:
      return QStringLiteral("its download address is not valid");
    case CleanupModelDownload::notOnHub:
      return QStringLiteral("the model server does not have its file");
    case CleanupModelDownload::incompleteFile:
      return QStringLiteral("the file arrived incomplete");
    case CleanupModelDownload::notAModel:
      return QStringLiteral("the downloaded file is not a model");
    default:
      return QStringLiteral("the downloaded file could not be saved or read");
  }
}

// Engine host errors are matched by the enumerator's value plus one, so the enumerator with value
// 0 is matched by code 1. Comparing a code with the bare enumerator would pick the neighbouring
// reason.
int engineCode(EngineErrorCode code) { return static_cast<int>(code) + 1; }

QString engineReason(int code) {
  if (code == engineCode(EngineErrorCode::modelFileMissing)) return QStringLiteral("its files are missing");
  if (code == engineCode(EngineErrorCode::modelFileInvalid)) return QStringLiteral("its file is damaged");
  if (code == engineCode(EngineErrorCode::noChatTemplate)) {
    return QStringLiteral("it has no chat template, so it cannot clean up text");
  }
  if (code == engineCode(EngineErrorCode::hostUnavailable)) {
    return QStringLiteral("the model engine could not be started");
  }
  if (code == engineCode(EngineErrorCode::nodeTooOld)) {
    return QStringLiteral("the Node.js on this computer is too old for the model engine (run make build again)");
  }
  if (code == engineCode(EngineErrorCode::hostDied)) return QStringLiteral("the model engine stopped while loading it");
  if (code == engineCode(EngineErrorCode::timedOut)) return QStringLiteral("the model engine took too long");
  return QStringLiteral("the model engine could not load it");
}

// The numbers look like HTTP statuses but are the manager's own: 404 here means an unknown model,
// not a file missing on the server.
QString managerReason(int code) {
  switch (code) {
    case 404:
      return QStringLiteral("it is not one of the models Wendril knows");
    case 501:
      return QStringLiteral("the installed speech engine cannot run it");
    default:
      return QStringLiteral("the speech engine failed");
  }
}

// "Whisper small.en (accuracy)" reads "Whisper small.en" in a sentence.
QString shortName(const QString& name) {
  // Matches one parenthesised group at the very end, with the spaces before it. "Base (fast)
  // (small)" therefore becomes "Base (fast)", and parentheses in the middle of a name stay.
  static const QRegularExpression remark(QStringLiteral("\\s*\\([^()]*\\)$"));
  QString shortened = name;
  shortened.remove(remark);
  // A name that is nothing but a remark, such as "(tiny)", would shorten to nothing, so it is kept
  // whole.
  return shortened.isEmpty() ? name : shortened;
}

}  // namespace

// The stage follows the outermost domain alone; the underlying errors are not consulted here.
ModelFailure ModelFailure::fromSpeechModel(const DomainError& error) {
  return {isDownloadDomain(error.domain) ? Stage::download : Stage::load, error};
}

// A cleanup failure brings its own stage, so the domain plays no part.
ModelFailure ModelFailure::fromCleanupModel(const CleanupModelFailure& failure) {
  return {failure.stage == CleanupModelFailure::Stage::download ? Stage::download : Stage::load, failure.error};
}

QString ModelFailure::statusLine() const {
  return stage == Stage::download ? QStringLiteral("Download failed") : QStringLiteral("Could not load");
}

QString ModelFailure::sentence(const QString& modelName) const {
  // The full stop is added here, so the texts returned by reason() must not end in one, and they
  // start in lower case because they follow a colon.
  return (stage == Stage::download ? QStringLiteral("Could not download ") : QStringLiteral("Could not load ")) +
         shortName(modelName) + QStringLiteral(": ") + reason(error) + QLatin1Char('.');
}

QString ModelFailure::reason(const DomainError& error) {
  // A cause in the file wins over the engine that met it: a fresh download may mend it.
  if (EngineFailure::find(error, EngineFailure::modelFileDamaged)) return QStringLiteral("its file is damaged");
  if (EngineFailure::find(error, EngineFailure::noChatTemplate)) {
    return QStringLiteral("it has no chat template, so it cannot clean up text");
  }
  // The domain has to be known before the code is read: 404 is a missing file under the hub's
  // domain and an unknown model under the manager's.
  if (error.domain == hubDomain) return hubReason(error.code);
  if (error.domain == QLatin1String(DomainError::networkDomain)) return networkReason(error.code);
  if (error.domain == cleanupDownloadDomain) return cleanupDownloadReason(error.code);
  if (error.domain == QLatin1String(engineHostErrorDomain)) return engineReason(error.code);
  if (error.domain == QLatin1String(ModelManager::errorDomain)) return managerReason(error.code);
  // Reached when the domain has no table above, so a known domain's words win over those of its
  // cause. The cause goes through the same checks, engine failures first, until one matches or
  // there is no further cause.
  if (error.underlying) return reason(*error.underlying);
  return QStringLiteral("something went wrong (the debug log has the details)");
}

}  // namespace wendril
