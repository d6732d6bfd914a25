#pragma once

#include <QString>

namespace wendril {

// The four pieces of a prefilled rendering of the cleanup conversation.
struct CleanupPromptPrefillPlan {
  QString systemPromptPrefix;
  QString contextPrefix;
  QString promptSuffixAfterPrefix;
  QString suffixAfterUserInput;

  bool operator==(const CleanupPromptPrefillPlan&) const = default;
};

}  // namespace wendril
