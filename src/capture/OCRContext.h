#pragma once

#include <QString>

namespace wendril {

// The text of the frontmost window as read by OCR.
struct OCRContext {
  // In reading order, lines and words joined by single spaces, trimmed.
  QString windowContents;

  friend bool operator==(const OCRContext&, const OCRContext&) = default;
};

}  // namespace wendril
