#pragma once

#include <QString>

namespace wendril {

// Where a dictation's text goes after the paste, so the user can copy it again later.
class CopyHistoryRecording {
 public:
  enum class EntryType { voice };

  virtual ~CopyHistoryRecording() = default;
  // Adds one entry; empty text is ignored.
  virtual void addEntry(EntryType type, const QString& text) = 0;
};

}  // namespace wendril
