#pragma once

#include "cleanup/ClaudeAPIModel.h"
#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// Which model a meeting Q&A agent answers with: a cloud model or a local GGUF model.
struct AgentBackend {
  enum class Case { claude, local };

  Case kind = Case::claude;
  // claude only.
  ClaudeAPIModel claudeModel = ClaudeAPIModel::sonnet;
  // local only.
  LocalCleanupModelKind localModel = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;

  static AgentBackend claude(ClaudeAPIModel model) { return {Case::claude, model, {}}; }
  static AgentBackend local(LocalCleanupModelKind model) { return {Case::local, {}, model}; }

  bool operator==(const AgentBackend& rhs) const {
    if (kind != rhs.kind) return false;
    return kind == Case::claude ? claudeModel == rhs.claudeModel : localModel == rhs.localModel;
  }
};

}  // namespace wendril
