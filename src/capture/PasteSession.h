#pragma once

#include <QDateTime>
#include <QRect>
#include <QString>
#include <optional>

namespace wendril {

// The record of one paste: what went where, and the field's text right after it.
struct PasteSession {
  QString pastedText;
  QDateTime pastedAt;
  std::optional<QString> frontmostAppBundleIdentifier;
  std::optional<quint32> frontmostWindowID;
  std::optional<QRect> frontmostWindowFrame;
  std::optional<QRect> focusedElementFrame;
  std::optional<QString> focusedElementText;
  // The process of the application that took the paste.
  std::optional<qint32> frontmostProcessID;

  bool operator==(const PasteSession&) const = default;
};

}  // namespace wendril
