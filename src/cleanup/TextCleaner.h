#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "cleanup/CleanupBackend.h"
#include "cleanup/LocalCleanupModelKind.h"
#include "cleanup/TextCleanerResult.h"
#include "core/DebugLog.h"

namespace wendril {

class Clock;
class CorrectionStore;

// Runs one cleanup pass over a raw transcript. Never fails towards its caller: whatever
// goes wrong, the raw transcript comes back with usedFallback set. Main thread.
class TextCleaner : public QObject {
  Q_OBJECT

 public:
  TextCleaner(std::shared_ptr<CleanupBackend> localBackend, CorrectionStore* correctionStore,
              QObject* parent = nullptr);

  // The built-in cleanup prompt: the default of the user's prompt setting and the prompt
  // used when a caller gives none.
  static const QString& defaultCleanupPrompt();

  // Cleans `text` under `systemPrompt` (absent: the default prompt) with `modelKind`
  // (absent: the engine's selected kind).
  QCoro::Task<TextCleanerResult> clean(QString text, std::optional<QString> systemPrompt = std::nullopt,
                                       std::optional<LocalCleanupModelKind> modelKind = std::nullopt);

  // Removes closed reasoning blocks, an unclosed one that opens the text, and the blanks at
  // both ends.
  static QString sanitizeModelOutput(const QString& text);

  std::shared_ptr<CleanupBackend> localBackend;
  // Not read by the pass: the hints reach the model inside the system prompt.
  CorrectionStore* correctionStore = nullptr;
  DebugLogger debugLogger;
  // For lines that carry the user's words (prompt, transcript, model output).
  DebugLogger sensitiveDebugLogger;
  const Clock* clock;

 private:
  void log(const QString& line) const;
  void logExchange(const QString& prompt, const QString& userMessage, const QString& raw, const QString& sanitized,
                   const QString& finalOutput) const;
};

}  // namespace wendril
