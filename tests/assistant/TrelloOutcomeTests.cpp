#include <gtest/gtest.h>

#include "assistant/TrelloOutcome.h"
#include "support/QtPrinters.h"

using namespace wendril;

namespace {

TEST(TrelloOutcomeTest, EachOutcomeIsToldInPlainWordsWithoutTheAppsInnerNames) {
  using Kind = TrelloOutcome::Kind;
  using E = TrelloError::Kind;
  const QString page = QStringLiteral("<html>\n<body>\n<h1>502 Bad Gateway</h1>\n") + QString(400, 'x') +
                       QStringLiteral("\n</body></html>");
  struct Case {
    const char* name;
    TrelloOutcome outcome;
    QString title;
    QString detail;
  };
  const Case cases[] = {
      {"created with a link",
       {Kind::created, "add fix login", "Fix login", "https://trello.com/c/abc", std::nullopt},
       "Added to Trello",
       "“Fix login”\nhttps://trello.com/c/abc"},
      {"created without a link",
       {Kind::created, "add <b>milk</b>", "<b>milk</b>", std::nullopt, std::nullopt},
       "Added to Trello",
       "“<b>milk</b>”"},
      {"no list",
       {Kind::noListFound, "add x", "X", std::nullopt, std::nullopt},
       "Not added to Trello",
       "There is no Trello list to put the card in. Your boards load when Wendril starts: check your Trello key, "
       "token and connection, then restart Wendril."},
      {"refused",
       {Kind::failed, "add x", "X", std::nullopt, TrelloError{E::apiError, "invalid token"}},
       "Not added to Trello",
       "Trello refused it: invalid token"},
      {"refused without a reason",
       {Kind::failed, "add x", "X", std::nullopt, TrelloError{E::apiError, "  \n"}},
       "Not added to Trello",
       "Trello refused it."},
      {"unreachable",
       {Kind::failed, "add x", "X", std::nullopt, TrelloError{E::transport, "Could not connect to the server."}},
       "Not added to Trello",
       "Trello could not be reached. Could not connect to the server."},
      {"unreadable",
       {Kind::failed, "add x", "X", std::nullopt, TrelloError{E::invalidResponse, {}}},
       "Not added to Trello",
       "Trello's answer could not be read. Check Trello before trying again."},
      {"not set up",
       {Kind::failed, "add x", "X", std::nullopt, TrelloError{E::notConfigured, {}}},
       "Not added to Trello",
       "Trello is not set up: Wendril needs your Trello key and token."},
      {"keyring left locked",
       {Kind::failed, "add x", "X", std::nullopt, TrelloError{E::keyringLocked, {}}},
       "Not added to Trello",
       "Your Trello key and token are in a keyring that was not unlocked. Nothing was sent."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.outcome.title(), c.title);
    EXPECT_EQ(c.outcome.detail(), c.detail);
    EXPECT_EQ(c.outcome.isProblem(), c.outcome.kind != Kind::created);
    for (const QString& text : {c.outcome.title(), c.outcome.detail()}) {
      EXPECT_FALSE(text.contains("Context Bundler"));
      EXPECT_FALSE(text.contains("API error"));
    }
  }

  // A whole error page from a proxy becomes one short line.
  const TrelloOutcome proxy{Kind::failed, "add x", "X", std::nullopt, TrelloError{E::apiError, page}};
  EXPECT_TRUE(proxy.detail().startsWith("Trello refused it: <html> <body> <h1>502 Bad Gateway</h1> xxx"));
  EXPECT_FALSE(proxy.detail().contains('\n'));
  EXPECT_LE(proxy.detail().size(), QStringLiteral("Trello refused it: ").size() + 160);
  EXPECT_TRUE(proxy.detail().endsWith(QChar(0x2026)));
}

}  // namespace
