#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QSignalSpy>
#include <memory>

#include "app/CredentialCache.h"
#include "core/SettingsStore.h"
#include "support/FakeScheduler.h"
#include "support/FakeSecretStore.h"
#include "support/QtPrinters.h"

using namespace wendril;

namespace {

const QString token = QStringLiteral("trelloToken");

class CredentialCacheTest : public ::testing::Test {
 protected:
  CredentialCacheTest() {
    cache.debugLogger = [this](DebugLogCategory, const QString& line) { lines.append(line); };
  }

  // The time the secret service gets before the log says it has not answered.
  void passTheAnswerBound() { scheduler.advance(15.0); }
  // The secret service answers; its answers reach the main thread.
  bool answerNext() {
    const bool answered = secrets.answerNext();
    QCoreApplication::processEvents();
    return answered;
  }
  // Also answers the calls that answers lead to (a write's read-back).
  void answerAll() {
    while (secrets.heldCount() > 0) {
      secrets.answerAll();
      QCoreApplication::processEvents();
    }
  }
  void failAll(const QString& failure) {
    secrets.failAll(failure);
    QCoreApplication::processEvents();
  }
  bool logged(const QString& fragment) const {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(fragment); });
  }

  InMemorySettingsStore settings;
  test::FakeSecretStore secrets;
  test::FakeScheduler scheduler;
  CredentialCache cache{settings, secrets, scheduler};
  QStringList lines;
};

TEST_F(CredentialCacheTest, ALeftoverIsUsedAtOnceAndLeavesTheSettingsOnlyOnceStoredDurably) {
  struct Case {
    const char* name;
    std::function<void(test::FakeSecretStore&)> secretService;
    bool copyStays;
    QString logLine;
    // The write was acknowledged, and a read checks it.
    bool readBack = false;
    // The secret service holds it though the copy stays: it could not be read back.
    bool heldAnyway = false;
  };
  const Case cases[] = {
      {"stored", [](test::FakeSecretStore& s) { s.answerAll(); }, false,
       "Credential trelloToken is now in the secret service; the copy in the settings file is removed.", true},
      // A service that acknowledges and keeps nothing must not cost the key.
      {"acknowledged but not kept",
       [](test::FakeSecretStore& s) {
         s.stored.forgetsWrites = true;
         s.answerAll();
       },
       true,
       "Credential trelloToken stays in the settings file: the secret service says it stored it, but a read finds "
       "nothing. Moving it to the secret service is tried again at the next start.",
       true},
      {"acknowledged but an older value kept",
       [](test::FakeSecretStore& s) {
         s.stored.write(token, QStringLiteral("older"));
         s.stored.forgetsWrites = true;
         s.answerAll();
       },
       true,
       "Credential trelloToken stays in the settings file: the secret service says it stored it, but a read gives "
       "back another value. Moving it to the secret service is tried again at the next start.",
       true},
      {"acknowledged, then locked before the read",
       [](test::FakeSecretStore& s) {
         s.answerAll();
         s.stored.locked = true;
       },
       true,
       "Credential trelloToken stays in the settings file: the secret service says it stored it, but its keyring is "
       "locked and it cannot be read back. Moving it to the secret service is tried again at the next start.",
       true, true},
      {"refused",
       [](test::FakeSecretStore& s) { s.failAll(QStringLiteral("Cannot create an item in a locked collection")); },
       true,
       "Credential trelloToken stays in the settings file: Cannot create an item in a locked collection. Moving it "
       "to the secret service is tried again at the next start."},
      // Start-up never makes the secret service ask the user for a password.
      {"it would ask for a password",
       [](test::FakeSecretStore& s) {
         s.stored.wouldPrompt = QStringLiteral("the default keyring is locked, and unlocking it asks for a password");
         s.answerAll();
       },
       true,
       "Credential trelloToken stays in the settings file: the default keyring is locked, and unlocking it asks for "
       "a password. Moving it to the secret service is tried again at the next start."},
      {"silent", [](test::FakeSecretStore&) {}, true,
       "Credential trelloToken is still in the settings file: the secret service has not answered within 15 s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemorySettingsStore store;
    test::FakeSecretStore service;
    test::FakeScheduler time;
    CredentialCache fresh(store, service, time);
    QStringList logLines;
    fresh.debugLogger = [&](DebugLogCategory, const QString& line) { logLines.append(line); };
    store.setValue(token, QStringLiteral("left-over"));

    fresh.migrate(token);
    EXPECT_EQ(fresh.availability(token), CredentialCache::Availability::known);
    EXPECT_EQ(fresh.value(token), QStringLiteral("left-over")) << "usable before the secret service answers";
    EXPECT_TRUE(store.contains(token));
    // The write, then the read that checks it.
    for (int round = 0; round < 2; ++round) {
      c.secretService(service);
      QCoreApplication::processEvents();
    }
    time.advance(15.0);
    EXPECT_EQ(store.contains(token), c.copyStays);
    EXPECT_EQ(logLines, QStringList{c.logLine});
    for (const QString& line : logLines) EXPECT_FALSE(line.contains(QStringLiteral("left-over")));
    ASSERT_EQ(service.calls.size(), c.readBack ? 2 : 1);
    EXPECT_EQ(service.calls[0].operation, QStringLiteral("writeWithoutPrompt"));
    if (c.readBack) {
      EXPECT_EQ(service.calls[1].operation, QStringLiteral("readWithoutPrompt"));
    }
    EXPECT_EQ(service.stored.stored(token) == QStringLiteral("left-over"), !c.copyStays || c.heldAnyway);
    // Where nothing was acknowledged, nothing at all is held.
    if (!c.readBack) {
      EXPECT_EQ(service.stored.stored(token).has_value(), !c.copyStays);
    }
  }
}

TEST_F(CredentialCacheTest, ALateAnswerStillMovesTheCredential) {
  settings.setValue(token, QStringLiteral("left-over"));
  cache.migrate(token);
  passTheAnswerBound();
  ASSERT_TRUE(logged(QStringLiteral("still in the settings file: the secret service has not answered within 15 s")));
  answerAll();
  EXPECT_FALSE(settings.contains(token));
  EXPECT_EQ(secrets.stored.stored(token), QStringLiteral("left-over"));
  EXPECT_TRUE(logged(QStringLiteral("Credential trelloToken is now in the secret service")));
}

TEST_F(CredentialCacheTest, AnEmptyLeftoverIsDroppedWithoutTouchingTheSecretService) {
  settings.setValue(token, QString());
  cache.migrate(token);
  EXPECT_FALSE(settings.contains(token));
  EXPECT_TRUE(secrets.calls.isEmpty());
  EXPECT_EQ(cache.availability(token), CredentialCache::Availability::pending);
}

TEST_F(CredentialCacheTest, ReadsOnceAtFirstNeedWithoutWaiting) {
  secrets.stored.write(token, QStringLiteral("from-keyring"));
  QSignalSpy changed(&cache, &CredentialCache::credentialChanged);
  EXPECT_TRUE(secrets.calls.isEmpty()) << "nothing is read before it is needed";

  EXPECT_EQ(cache.value(token), QString());
  EXPECT_EQ(cache.value(token), QString());
  EXPECT_EQ(cache.availability(token), CredentialCache::Availability::pending);
  passTheAnswerBound();
  EXPECT_TRUE(logged(QStringLiteral(
      "Credential trelloToken: the secret service has not answered within 15 s; it reads as not set until it does.")));

  answerAll();
  EXPECT_EQ(cache.availability(token), CredentialCache::Availability::known);
  EXPECT_EQ(cache.value(token), QStringLiteral("from-keyring"));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(logged(QStringLiteral("Credential trelloToken was read from the secret service after all.")));
  cache.value(token);
  EXPECT_EQ(secrets.calls.size(), 1) << "kept for the session";
}

TEST_F(CredentialCacheTest, ACredentialInALockedKeyringIsLockedNotMissingUntilAUseUnlocksIt) {
  const QString key = QStringLiteral("trelloApiKey");
  struct Case {
    const char* name;
    bool declines;
    std::optional<QString> failure;
    std::optional<QString> waiterGets;
    CredentialCache::Availability after;
    QString logLine;
  };
  const Case cases[] = {
      {"unlocked", false, std::nullopt, QStringLiteral("from-keyring"), CredentialCache::Availability::known,
       "Credential trelloToken was read from the keyring, now unlocked."},
      {"the user declines", true, std::nullopt, std::nullopt, CredentialCache::Availability::locked,
       "Credential trelloToken stays in the locked keyring: it was not unlocked. It is asked for again at its next "
       "use."},
      {"the secret service fails", false, QStringLiteral("No keychain service available"), std::nullopt,
       CredentialCache::Availability::unreadable,
       "Credential trelloToken could not be read from the secret service (No keychain service available); it reads "
       "as not set for this session."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InMemorySettingsStore store;
    test::FakeSecretStore service;
    test::FakeScheduler time;
    CredentialCache fresh(store, service, time);
    QStringList logLines;
    fresh.debugLogger = [&](DebugLogCategory, const QString& line) { logLines.append(line); };
    service.stored.write(token, QStringLiteral("from-keyring"));
    service.stored.write(key, QStringLiteral("key-from-keyring"));
    service.stored.locked = true;
    service.stored.declinesUnlock = c.declines;

    // Start-up's reads never unlock: both are found, locked.
    fresh.value(token);
    fresh.value(key);
    service.answerAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh.availability(token), CredentialCache::Availability::locked);
    EXPECT_EQ(fresh.value(token), QString());
    EXPECT_TRUE(
        logLines.contains(QStringLiteral("Credential trelloToken is kept in a locked keyring; it is read at "
                                         "its first use, which asks for the keyring's password.")));
    std::vector<std::optional<QString>> early;
    fresh.whenKnown(token, std::nullopt, &fresh, [&](std::optional<QString> value) { early.push_back(value); });
    ASSERT_EQ(early.size(), 1u) << "nobody is left waiting for a keyring nobody unlocks";
    EXPECT_EQ(early[0], std::nullopt);
    for (const auto& call : service.calls) EXPECT_EQ(call.operation, QStringLiteral("readWithoutPrompt"));

    // A use the user started reads it, and may make the keyring ask for its password.
    fresh.unlock(token);
    fresh.unlock(token);
    std::vector<std::optional<QString>> waiting;
    fresh.whenKnown(token, std::nullopt, &fresh, [&](std::optional<QString> value) { waiting.push_back(value); });
    EXPECT_TRUE(waiting.empty());
    ASSERT_EQ(service.calls.size(), 3);
    EXPECT_EQ(service.calls[2].operation, QStringLiteral("read"));
    if (c.failure) {
      service.failAll(*c.failure);
    } else {
      service.answerAll();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(fresh.availability(token), c.after);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0], c.waiterGets);
    EXPECT_TRUE(logLines.contains(c.logLine)) << logLines.join('\n').toStdString();

    // Once the keyring is open, the other credential in it is read again, still without a prompt.
    if (c.after == CredentialCache::Availability::known) {
      ASSERT_EQ(service.calls.size(), 4);
      EXPECT_EQ(service.calls[3].operation, QStringLiteral("readWithoutPrompt"));
      service.answerAll();
      QCoreApplication::processEvents();
      EXPECT_EQ(fresh.value(key), QStringLiteral("key-from-keyring"));
    } else {
      EXPECT_EQ(service.calls.size(), 3);
      EXPECT_EQ(fresh.availability(key), CredentialCache::Availability::locked);
    }
    // Declined, it is asked for again at the next use; read or unreadable, never.
    const qsizetype before = service.calls.size();
    fresh.unlock(token);
    EXPECT_EQ(service.calls.size() - before, c.after == CredentialCache::Availability::locked ? 1 : 0);
  }
}

TEST_F(CredentialCacheTest, AFailedReadIsUnreadableForTheSessionAndAnswersItsWaiters) {
  std::vector<std::optional<QString>> answers;
  cache.whenKnown(token, std::nullopt, &cache, [&](std::optional<QString> value) { answers.push_back(value); });
  EXPECT_TRUE(answers.empty());
  failAll(QStringLiteral("No keychain service available"));
  EXPECT_EQ(cache.availability(token), CredentialCache::Availability::unreadable);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::nullopt);
  EXPECT_TRUE(
      logged(QStringLiteral("Credential trelloToken could not be read from the secret service (No keychain "
                            "service available); it reads as not set for this session.")));
  cache.value(token);
  EXPECT_EQ(secrets.calls.size(), 1);
}

TEST_F(CredentialCacheTest, WaitersGetTheValueOrNothingAfterTheirBound) {
  std::vector<std::optional<QString>> early;
  std::vector<std::optional<QString>> patient;
  cache.whenKnown(token, std::chrono::milliseconds(2000), &cache,
                  [&](std::optional<QString> value) { early.push_back(value); });
  cache.whenKnown(token, std::nullopt, &cache, [&](std::optional<QString> value) { patient.push_back(value); });
  {
    QObject gone;
    cache.whenKnown(token, std::nullopt, &gone, [](std::optional<QString>) { ADD_FAILURE() << "its owner is gone"; });
  }
  scheduler.advance(2.0);
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0], std::nullopt);
  EXPECT_TRUE(patient.empty());

  secrets.stored.write(token, QStringLiteral("t"));
  answerAll();
  ASSERT_EQ(patient.size(), 1u);
  EXPECT_EQ(patient[0], QStringLiteral("t"));

  std::optional<QString> atOnce;
  cache.whenKnown(token, std::chrono::milliseconds(0), &cache, [&](std::optional<QString> value) { atOnce = value; });
  EXPECT_EQ(atOnce, QStringLiteral("t"));
}

TEST_F(CredentialCacheTest, AValueSetWhileTheReadIsUnderWayWinsOverItsAnswer) {
  secrets.stored.write(token, QStringLiteral("old"));
  cache.value(token);
  cache.set(token, QStringLiteral("typed"));
  answerAll();
  EXPECT_EQ(cache.value(token), QStringLiteral("typed"));
  EXPECT_EQ(secrets.stored.stored(token), QStringLiteral("typed"));
}

TEST_F(CredentialCacheTest, OnlyTheNewestValueDecidesWhereTheCredentialEndsUp) {
  settings.setValue(token, QStringLiteral("left-over"));
  cache.migrate(token);
  cache.set(token, QStringLiteral("newer"));
  EXPECT_EQ(settings.value(token), QVariant(QStringLiteral("newer"))) << "the durable copy never goes stale";

  // The leftover's write is stored, but a newer value is still on its way: the copy stays.
  ASSERT_TRUE(answerNext());
  EXPECT_TRUE(settings.contains(token));
  failAll(QStringLiteral("locked"));
  EXPECT_EQ(settings.value(token), QVariant(QStringLiteral("newer")));
  EXPECT_TRUE(logged(QStringLiteral(
      "Credential trelloToken is still in the settings file: the secret service did not store it (locked).")));
}

TEST_F(CredentialCacheTest, AValueTheSecretServiceDoesNotTakeIsKeptForTheSession) {
  cache.set(token, QStringLiteral("typed"));
  failAll(QStringLiteral("No keychain service available"));
  EXPECT_EQ(cache.value(token), QStringLiteral("typed"));
  EXPECT_FALSE(settings.contains(token)) << "never written to the settings file";
  EXPECT_TRUE(
      logged(QStringLiteral("Credential trelloToken is kept in memory for this session only: the secret "
                            "service did not store it (No keychain service available).")));

  cache.set(token, QString());
  answerAll();
  EXPECT_EQ(cache.value(token), QString());
  EXPECT_TRUE(logged(QStringLiteral("Credential trelloToken is removed from the secret service.")));
}

}  // namespace
