/*
 * Feeds a table of shortcut strings to AtSpiKeyBinding::parse and compares each result with the
 * expected key and modifier number.
 */
#include <gtest/gtest.h>

#include "platform/linux/AtSpiKeyBinding.h"

namespace wendril {
namespace {

TEST(AtSpiKeyBinding, ReadsQtAndGtkForms) {
  struct Case {
    const char* binding;
    std::optional<AtSpiKeyBinding> expected;
  };
  // Shift adds 1, Alt 2, Meta 4 and a missing Control 8, so Ctrl+Alt+Shift+V gives 3. With
  // semicolons, the last field counts; left empty, it gives nullopt.
  const std::vector<Case> cases = {
      {"Ctrl+V", AtSpiKeyBinding{"V", 0}},
      {"Ctrl+Shift+V", AtSpiKeyBinding{"V", 1}},
      {"Ctrl+Alt+Shift+V", AtSpiKeyBinding{"V", 3}},
      {"Meta+Ctrl+V", AtSpiKeyBinding{"V", 4}},
      {"V", AtSpiKeyBinding{"V", 8}},
      {"Ctrl++", AtSpiKeyBinding{"+", 0}},
      {"p;<Alt>e:p;<Control>v", AtSpiKeyBinding{"v", 0}},
      {"_P;;<Primary><Shift>v", AtSpiKeyBinding{"v", 1}},
      {"p;<Alt>e:p;", std::nullopt},
      {"", std::nullopt},
      {";;", std::nullopt},
  };
  // Rows share this assertion, so the streamed binding tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(AtSpiKeyBinding::parse(QString::fromUtf8(c.binding)), c.expected) << c.binding;
}

}  // namespace
}  // namespace wendril
