#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/linux/SmallTextVote.h"

using namespace wendril;

namespace {

struct VoteCase {
  const char* name;
  // Each strip's count of lines and of small ones.
  std::vector<std::pair<int, int>> strips;
  bool small;
};

void PrintTo(const VoteCase& c, std::ostream* os) { *os << c.name; }

class SmallTextVoteTest : public testing::TestWithParam<VoteCase> {};

// Every strip waits for all counts and gets the answer for all lines together, whatever its own.
TEST_P(SmallTextVoteTest, EveryStripGetsTheAnswerForAllLines) {
  const VoteCase& c = GetParam();
  SmallTextVote vote(static_cast<int>(c.strips.size()));
  std::vector<int> answers(c.strips.size(), -1);
  std::vector<std::thread> strips;
  for (size_t i = 0; i < c.strips.size(); ++i) {
    strips.emplace_back([&, i] { answers[i] = vote.cast(c.strips[i].first, c.strips[i].second); });
  }
  for (std::thread& strip : strips) strip.join();
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], c.small) << "strip " << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, SmallTextVoteTest,
                         testing::Values(
                             // The first strip alone is mostly large text; all lines are mostly small.
                             VoteCase{"MostLinesSmall", {{6, 2}, {10, 9}, {10, 10}, {8, 8}}, true},
                             VoteCase{"MostLinesLarge", {{6, 6}, {10, 1}, {10, 0}, {8, 1}}, false},
                             VoteCase{"HalfIsNoMajority", {{4, 4}, {4, 0}}, false},
                             // A strip whose engine failed counts nothing and is still waited for.
                             VoteCase{"AStripWithNothing", {{0, 0}, {5, 5}, {0, 0}}, true},
                             VoteCase{"NoLinesAtAll", {{0, 0}, {0, 0}}, false}, VoteCase{"OneStrip", {{3, 2}}, true}),
                         [](const testing::TestParamInfo<VoteCase>& info) { return info.param.name; });

}  // namespace
