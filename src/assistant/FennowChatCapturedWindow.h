#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace wendril {

// One window captured during a Context Bundler recording: its application's name with the
// screenshot and the text read from it, when those were found.
struct FennowChatCapturedWindow {
  QString appName;
  std::optional<QImage> screenshot;
  std::optional<QString> contextText;
};

}  // namespace wendril
