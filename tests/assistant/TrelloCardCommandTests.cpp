/*
 * Feeds spoken commands to the parser one at a time and compares the title, board and list it
 * reads from each. A board or list that was not recognised comes back as an empty optional, while
 * there is always a title to expect.
 */
#include <gtest/gtest.h>

#include "assistant/TrelloCardCommand.h"
#include "support/QtPrinters.h"

using namespace wendril;

namespace {

struct Case {
  const char* command;
  const char* title;
  std::optional<QString> board;
  std::optional<QString> list;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside Case; without
// it a failure would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.command << '"'; }

class TrelloCardCommandTest : public testing::TestWithParam<Case> {};

TEST_P(TrelloCardCommandTest, ReadsTitleBoardAndList) {
  const Case& c = GetParam();
  const TrelloCardCommand parsed = parseTrelloCardTitle(QString::fromUtf8(c.command));
  EXPECT_EQ(parsed.title, QString::fromUtf8(c.title)) << c.command;
  EXPECT_EQ(parsed.board, c.board) << c.command;
  EXPECT_EQ(parsed.list, c.list) << c.command;
}

INSTANTIATE_TEST_SUITE_P(
    SpokenCommands, TrelloCardCommandTest,
    testing::Values(
        Case{"", "New Task", std::nullopt, std::nullopt},
        Case{"Could you create a Trello card called fix login in my work board under doing.", "Fix login", "Work Board",
             "Doing"},
        Case{"add buy milk to my shopping list", "Buy milk to my shopping list", std::nullopt, std::nullopt},
        // The marker needs its blank: the verb path reads "a card called".
        Case{"create a card called", "Called", std::nullopt, std::nullopt},
        Case{"put it in my inbox and call it weekly review", "Weekly review", "Inbox And Call It Weekly Review",
             std::nullopt},
        Case{"add a card for the demo in the marketing board", "For the demo", "Marketing Board", std::nullopt},
        Case{"put the report on my desk", "The report", std::nullopt, std::nullopt},
        Case{"make a task", "A task", std::nullopt, std::nullopt},
        Case{"please add milk and eggs", "Milk and eggs", std::nullopt, std::nullopt},
        Case{"add notes under ideas.", "Notes", std::nullopt, "Ideas"},
        Case{"add x in my TODO list", "X", "Todo List", std::nullopt},
        // A board named after the list would be read backwards: no board, and no crash.
        Case{"add x under backlog in my work board", "X", std::nullopt, "Backlog In My Work Board"},
        // Only the filler words: the fallback leaves nothing.
        Case{"Can you please trello", "New Task", std::nullopt, std::nullopt},
        Case{"create under", "Under", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::to_string(info.index); });

}  // namespace
