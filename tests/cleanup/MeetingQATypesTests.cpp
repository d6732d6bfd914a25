/*
 * Checks the value types used for questions about meetings: model identifiers, backends, usage
 * figures and stop reasons. They are plain values, so the tests cover conversion from raw text and
 * equality, including near misses that must stay unequal.
 */
#include <gtest/gtest.h>

#include "cleanup/AgentBackend.h"
#include "cleanup/ClaudeAPIModel.h"
#include "cleanup/QAUsage.h"
#include "cleanup/StopReason.h"

namespace wendril {
namespace {

TEST(MeetingQATypesTest, ClaudeModelsRoundTripTheirRawValuesOnly) {
  QStringList raw;
  for (const ClaudeAPIModel model : allClaudeAPIModels()) {
    raw.append(rawValue(model));
    EXPECT_EQ(claudeAPIModelFromRaw(rawValue(model)), model);
  }
  // The order is checked along with the identifiers, so reordering the list fails here as well.
  EXPECT_EQ(raw, (QStringList{"claude-opus-4-7", "claude-sonnet-4-6", "claude-haiku-4-5"}));
  // Empty text, another letter case and a short name are refused; matching is exact.
  for (const QString& other : {QString(), QStringLiteral("Claude-Sonnet-4-6"), QStringLiteral("sonnet")}) {
    EXPECT_FALSE(claudeAPIModelFromRaw(other).has_value()) << other.toStdString();
  }
}

TEST(MeetingQATypesTest, AgentBackendsAreEqualByCaseAndPayload) {
  const AgentBackend sonnet = AgentBackend::claude(ClaudeAPIModel::sonnet);
  EXPECT_EQ(sonnet, AgentBackend::claude(ClaudeAPIModel::sonnet));
  EXPECT_NE(sonnet, AgentBackend::claude(ClaudeAPIModel::haiku));
  for (const LocalCleanupModelKind kind : allLocalCleanupModelKinds()) {
    EXPECT_NE(sonnet, AgentBackend::local(kind));
    for (const LocalCleanupModelKind other : allLocalCleanupModelKinds()) {
      // Compares each local kind with each kind: equal on the diagonal, unequal elsewhere.
      EXPECT_EQ(AgentBackend::local(kind) == AgentBackend::local(other), kind == other);
    }
  }
}

TEST(MeetingQATypesTest, UsagesAreEqualOnlyWhenEveryFieldIs) {
  const QAUsage base{"Sonnet", 10, 20, 3, 4, 0.0125, false};
  EXPECT_EQ(base, (QAUsage{"Sonnet", 10, 20, 3, 4, 0.0125, false}));
  QAUsage local = base;
  local.isLocal = true;
  QAUsage pricier = base;
  pricier.estimatedCostUSD = 0.0126;
  QAUsage renamed = base;
  renamed.modelDisplayName = "sonnet";
  // Each copy differs from the base in one field, so ignoring that field in the comparison would
  // fail.
  for (const QAUsage& other : {local, pricier, renamed}) EXPECT_NE(base, other);
}

TEST(MeetingQATypesTest, OtherStopReasonsCompareTheirText) {
  EXPECT_EQ(StopReason::other("refusal"), StopReason::other("refusal"));
  EXPECT_NE(StopReason::other("refusal"), StopReason::other("pause_turn"));
  // A text that reads like a known reason still does not turn into that reason.
  EXPECT_NE(StopReason::other("end_turn"), StopReason::endTurn());
}

}  // namespace
}  // namespace wendril
