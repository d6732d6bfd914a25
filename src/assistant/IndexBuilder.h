#pragma once

#include <QFuture>
#include <QString>
#include <map>

#include "assistant/IndexKind.h"
#include "cleanup/AnthropicProvider.h"

namespace wendril {

// The state of a builder of indexes written with a cloud language model; it builds nothing.
class IndexBuilder final {
 public:
  AnthropicProvider provider;
  ClaudeAPIModel model = ClaudeAPIModel::sonnet;
  // The folder the index pages go to.
  QString saveDir;
  // The last queued write of each index; later writes of a kind wait for it.
  std::map<IndexKind, QFuture<void>> perKindChain;
};

}  // namespace wendril
