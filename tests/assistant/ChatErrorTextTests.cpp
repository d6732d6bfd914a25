/*
 * Checks the sentence that chatErrorText gives the user for a FennowChatBackendError. A table
 * pairs hand-built errors with their exact wording, then a long server error page is fed in to see
 * that it is flattened to one line and shortened. No request is made.
 */
#include <gtest/gtest.h>

#include "assistant/ChatErrorText.h"
#include "support/QtPrinters.h"

using namespace wendril;

namespace {

TEST(ChatErrorTextTest, EachErrorIsToldWithoutTheAppsInnerNames) {
  using Kind = FennowChatBackendError::Kind;
  // 537 characters with one line break, so both the flattening and the length limit checked below
  // have something to act on.
  const QString page =
      QStringLiteral("HTTP 502: <html>\n<body>") + QString(500, 'x') + QStringLiteral("</body></html>");
  // The kind alone does not settle the wording: of the three transport messages, the timeout gets
  // "could not be reached" in front, while the other two already explain themselves and must come
  // through unchanged.
  const std::pair<FennowChatBackendError, QString> cases[] = {
      {{Kind::serverError, "HTTP 500: boom"}, "The chat service answered with an error (HTTP 500: boom)."},
      {{Kind::notConfigured, {}}, "The chat service is not set up: Wendril needs its address and an API key."},
      {{Kind::invalidResponse, {}}, "The chat service's answer could not be read."},
      {{Kind::insecureHost, {}},
       "The chat service's address must start with https:// (plain http:// only for this computer), so your key "
       "stays private. Nothing was sent."},
      {{Kind::invalidHost, {}}, "The chat service's address is not a valid address. Nothing was sent."},
      {{Kind::transport, "The request timed out."}, "The chat service could not be reached. The request timed out."},
      {{Kind::transport, "The chat service redirected the request to another address; it was not followed."},
       "The chat service redirected the request to another address; it was not followed."},
      {{Kind::transport, "The chat API key has not come from the secret service yet. Nothing was sent."},
       "The chat API key has not come from the secret service yet. Nothing was sent."},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(chatErrorText(error), expected);
    EXPECT_FALSE(chatErrorText(error).contains("Context Bundler"));
  }
  // A server's error page becomes one short line.
  const QString text = chatErrorText({Kind::serverError, page});
  EXPECT_FALSE(text.contains('\n'));
  EXPECT_LT(text.size(), 220);
  EXPECT_TRUE(text.startsWith("The chat service answered with an error (HTTP 502: <html> <body>xxx"));
}

}  // namespace
