#pragma once

#include <QString>
#include <optional>

namespace wendril {

// Seconds spent in the model call and in post-processing of one cleanup pass.
struct TextCleanerPerformance {
  std::optional<double> modelCallDuration;
  std::optional<double> postProcessDuration;

  bool operator==(const TextCleanerPerformance&) const = default;
};

// What was exchanged with the model in one pass.
struct TextCleanerTranscript {
  QString prompt;     // the system prompt sent
  QString inputText;  // the user message sent, with its tags
  QString rawOutput;  // the model's text before sanitising

  bool operator==(const TextCleanerTranscript&) const = default;
};

// The outcome of one cleanup pass.
struct TextCleanerResult {
  // The text handed on to paste.
  QString text;
  TextCleanerPerformance performance;
  // Present after an answer (usable or not); absent when the backend gave none.
  std::optional<TextCleanerTranscript> transcript;
  // True when `text` is the raw transcript because the pass failed.
  bool usedFallback = false;
};

}  // namespace wendril
