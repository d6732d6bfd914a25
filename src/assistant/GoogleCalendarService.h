/*
 * Holds the sign-in and loading state of a calendar integration, with a change signal for each of
 * the three properties so that bound views can follow. The setters emit only on a real change. The
 * remaining public fields are plain storage: writing them notifies nobody.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "assistant/CalendarEvent.h"
#include "assistant/LoopbackOAuthServer.h"

namespace wendril {

// The state of a calendar integration with a loopback sign-in; it holds no endpoint and signs nobody in.
class GoogleCalendarService final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY isSignedInChanged)
  Q_PROPERTY(bool isLoading READ isLoading WRITE setIsLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(QString userName READ userNameText NOTIFY userNameChanged)

 public:
  // The events and the moment they were fetched are stored together, so a reader can judge their
  // age.
  struct TodayCache {
    QList<CalendarEvent> events;
    QDateTime fetchedAt;
  };

  explicit GoogleCalendarService(QObject* parent = nullptr) : QObject(parent) {}

  bool isSignedIn() const { return signedIn; }
  void setIsSignedIn(bool value) {
    // Without this check, a binding that writes back the value it was just told would keep
    // signalling.
    if (signedIn == value) return;
    signedIn = value;
    emit isSignedInChanged();
  }
  bool isLoading() const { return loading; }
  void setIsLoading(bool value) {
    if (loading == value) return;
    loading = value;
    emit isLoadingChanged();
  }
  const std::optional<QString>& userName() const { return user; }
  // The property cannot show the difference between no user and an empty name; userName() can.
  QString userNameText() const { return user.value_or(QString()); }
  void setUserName(std::optional<QString> value) {
    if (user == value) return;
    user = std::move(value);
    emit userNameChanged();
  }

  std::optional<QString> codeVerifier;
  quint16 loopbackPort = 0;
  // Owned here: replacing or resetting the pointer destroys the previous server, as does the end
  // of this object.
  std::unique_ptr<LoopbackOAuthServer> activeServer;
  std::optional<TodayCache> todayCache;

 signals:
  void isSignedInChanged();
  void isLoadingChanged();
  void userNameChanged();

 private:
  bool signedIn = false;
  bool loading = false;
  std::optional<QString> user;
};

}  // namespace wendril
