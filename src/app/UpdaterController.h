#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace wendril {

class Scheduler;
class SettingsStore;

// Checks the update feed once, a while after it is made, and tells whether it names a newer version
// than the running one. It never downloads or runs anything; a missing feed address, an unreachable
// feed or one without a version changes nothing.
class UpdaterController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

 public:
  // The feed's address; empty (the default) means there is no feed to check.
  static constexpr const char* feedURLKey = "updateFeedURL";
  static constexpr double checkDelaySeconds = 15.0;
  // A longer feed is not read: real ones hold a few releases' notes.
  static constexpr qint64 maxFeedBytes = 1024 * 1024;

  // `runningVersion` is absent when the running version is unknown; by default the application's.
  UpdaterController(SettingsStore& settings, Scheduler& scheduler,
                    std::function<std::optional<QString>()> runningVersion = {}, QObject* parent = nullptr);

  bool updateAvailable() const { return available; }
  // Why the last fetch's feed was refused unread, in plain words; none when it was not.
  std::optional<QString> failure() const { return lastFailure; }

  // From the request to the feed's last byte; tests shorten it.
  std::chrono::milliseconds fetchTimeout{30000};

  // Fetches the feed and decides; returns at once.
  void checkFeedVersion();

  // The text of the first non-empty short-version element of a feed.
  static std::optional<QString> feedVersion(const QString& feed);
  // Orders two versions with runs of digits compared as numbers (1.10 after 1.9): <0, 0 or >0.
  static int compareVersions(const QString& lhs, const QString& rhs);

 signals:
  void updateAvailableChanged();
  // A fetched feed has been judged, or the fetch failed; `updateAvailable` is final for this check.
  void feedChecked();

 private:
  void decide(const QByteArray& body);

  SettingsStore& settings;
  std::function<std::optional<QString>()> runningVersion;
  QNetworkAccessManager network;
  bool available = false;
  std::optional<QString> lastFailure;
};

}  // namespace wendril
