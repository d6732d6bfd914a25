#include <gtest/gtest.h>

#include "platform/linux/KeychainSecretStore.h"

using namespace wendril;

namespace {

// The private session bus of the test has no secret service.
TEST(KeychainSecretStore, WithoutASecretServiceSecretsLastTheSessionAndWritesAreNotDurable) {
  KeychainSecretStore store(QStringLiteral("Wendril tests"));
  store.timeoutMs = 5000;
  QStringList lines;
  store.debugLogger = [&](DebugLogCategory, const QString& message) { lines.append(message); };

  EXPECT_FALSE(store.read(QStringLiteral("trelloToken")).has_value());
  EXPECT_FALSE(store.write(QStringLiteral("trelloToken"), QStringLiteral("secret-token")));
  EXPECT_EQ(store.read(QStringLiteral("trelloToken")), QStringLiteral("secret-token"));
  EXPECT_FALSE(store.write(QStringLiteral("trelloApiKey"), QStringLiteral("secret-key")));

  ASSERT_EQ(lines.size(), 1) << "said once";
  EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Keychain: no secret service answered")));
  EXPECT_FALSE(lines.first().contains(QStringLiteral("secret-")));

  EXPECT_FALSE(store.remove(QStringLiteral("trelloToken"))) << "a durable copy may still exist";
  EXPECT_FALSE(store.read(QStringLiteral("trelloToken")).has_value());
}

}  // namespace
