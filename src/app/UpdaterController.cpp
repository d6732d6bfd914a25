/*
 * Fetches a feed after a delay, extracts the first version text and compares it with the running
 * version. The reply handler records a size or time refusal, or passes the body to `decide`, which
 * updates the availability flag. `feedChecked` follows in either case, after any change of
 * availability has been signalled.
 */
#include "app/UpdaterController.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include "core/BoundedReply.h"
#include "core/SettingsStore.h"
#include "platform/Scheduler.h"

namespace wendril {

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

std::optional<QString> applicationVersion() {
  QString version = QCoreApplication::applicationVersion();
#ifdef WENDRIL_VERSION
  // The compiled-in version serves only when the application object has none set.
  if (version.isEmpty()) version = QStringLiteral(WENDRIL_VERSION);
#endif
  if (version.isEmpty()) return std::nullopt;
  return version;
}

}  // namespace

UpdaterController::UpdaterController(SettingsStore& settings, Scheduler& scheduler,
                                     std::function<std::optional<QString>()> runningVersion, QObject* parent)
    : QObject(parent),
      settings(settings),
      runningVersion(runningVersion ? std::move(runningVersion) : applicationVersion) {
  // The scheduled call may outlive this object; the guarded pointer then reads null and the check
  // is skipped.
  scheduler.schedule(checkDelaySeconds, [self = QPointer<UpdaterController>(this)] {
    if (self) self->checkFeedVersion();
  });
}

void UpdaterController::checkFeedVersion() {
  const QUrl feed(settings.stringValue(QString::fromLatin1(feedURLKey)).trimmed());
  if (feed.isEmpty() || !feed.isValid()) return;
  QNetworkReply* reply = network.get(QNetworkRequest(feed));
  const auto* bounded = new BoundedReply(reply, {fetchTimeout, maxFeedBytes});
  connect(reply, &QNetworkReply::finished, this, [this, reply, bounded] {
    reply->deleteLater();
    // A refusal from an earlier fetch must not survive into this one's result.
    lastFailure.reset();
    switch (bounded->stop()) {
      case BoundedReply::Stop::bodyTooLarge:
        // Shifting by 20 turns bytes into whole megabytes: 1,048,576 gives 1.
        lastFailure = QStringLiteral("The update feed is larger than %1 MB; it was not read.").arg(maxFeedBytes >> 20);
        break;
      case BoundedReply::Stop::deadlinePassed:
        lastFailure = QStringLiteral("The update feed did not arrive within %1 seconds; the check was given up.")
                          .arg(fetchTimeout.count() / 1000.0);
        break;
      case BoundedReply::Stop::none:
        // An error page is searched like a feed; only a fetch that got no answer at all ends here.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) decide(bounded->body());
        break;
    }
    if (lastFailure) qWarning("Wendril: %s", qUtf8Printable(*lastFailure));
    emit feedChecked();
  });
}

void UpdaterController::decide(const QByteArray& body) {
  // Stateless decoding treats a character cut off at the end as an error instead of holding it for
  // more input, so a truncated body can be refused.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString text = decoder(body);
  if (decoder.hasError()) return;
  const std::optional<QString> offered = feedVersion(text);
  if (!offered) return;
  const std::optional<QString> running = runningVersion();
  if (!running) return;
  const bool newer = compareVersions(*offered, *running) > 0;
  // The signal marks changes only. A later feed that is no longer newer also passes here and turns
  // the flag back off.
  if (newer == available) return;
  available = newer;
  emit updateAvailableChanged();
}

std::optional<QString> UpdaterController::feedVersion(const QString& feed) {
  // The lookbehind leaves the opening tag out of the match, so capture 0 is the bare text up to
  // the next `<`.
  static const QRegularExpression element(QStringLiteral("(?<=<sparkle:shortVersionString>)[^<]+"));
  const QRegularExpressionMatch match = element.match(feed);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(0);
}

int UpdaterController::compareVersions(const QString& lhs, const QString& rhs) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < lhs.size() && j < rhs.size()) {
    if (isAsciiDigit(lhs.at(i)) && isAsciiDigit(rhs.at(j))) {
      // Skips leading zeros, then returns the remaining digits and leaves `at` just past them. An
      // all-zero run gives an empty view, so "0" and "00" compare equal.
      const auto run = [](const QString& text, qsizetype& at) {
        while (at < text.size() && text.at(at) == QLatin1Char('0')) ++at;
        const qsizetype start = at;
        while (at < text.size() && isAsciiDigit(text.at(at))) ++at;
        return QStringView(text).mid(start, at - start);
      };
      const QStringView a = run(lhs, i);
      const QStringView b = run(rhs, j);
      // Without leading zeros the longer run is the larger number: for 1.10 against 1.9, "10" has
      // two digits and "9" one, giving 1. No conversion to an integer means long runs cannot
      // overflow.
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (const int order = a.compare(b); order != 0) return order < 0 ? -1 : 1;
      continue;
    }
    if (lhs.at(i) != rhs.at(j)) return lhs.at(i) < rhs.at(j) ? -1 : 1;
    ++i;
    ++j;
  }
  // All compared parts were equal, so the side with text left is later: 1.2.1 comes after 1.2.
  if (i < lhs.size()) return 1;
  if (j < rhs.size()) return -1;
  return 0;
}

}  // namespace wendril
