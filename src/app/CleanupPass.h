#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "cleanup/CleanupPromptBuilder.h"
#include "cleanup/LocalCleanupModelKind.h"
#include "core/DebugLog.h"

namespace wendril {

class Clock;
class CorrectionStore;
class TextCleaner;

// The coordinator's cleanup outcome for one transcript.
struct CleanupPassResult {
  // The text to paste: the cleaned text or the raw transcript.
  QString text;
  // The system prompt used; empty when cleanup is off.
  QString prompt;
  // The cleanup model was ready when the cleaner returned.
  bool attemptedCleanup = false;
  // The cleaner fell back to the raw transcript.
  bool cleanupUsedFallback = false;

  bool operator==(const CleanupPassResult&) const = default;
};

// The system prompt in two parts: the user's prompt with language note and correction
// hints (what the prompt prefill evaluates), and the window-text block (empty when none).
struct CleanupPromptParts {
  QString systemPart;
  QString windowBlock;
};

// The performance-trace fields the pass writes.
enum class CleanupTraceField { promptBuildDuration, modelCallDuration, postProcessDuration };

// The coordinator's step between transcription and paste: decides whether the model is
// used, assembles the system prompt and hands it with the transcript to the cleaner.
// Everything it reads of the coordinator comes through the closures below, read at the
// moment the pass needs them. Main thread.
class CleanupPass : public QObject {
  Q_OBJECT

 public:
  CleanupPass(TextCleaner& textCleaner, CorrectionStore& correctionStore, QObject* parent = nullptr);

  // Settings of the coordinator.
  std::function<bool()> cleanupEnabled;
  std::function<QString()> cleanupPrompt;
  std::function<QString()> preferredLanguage;
  std::function<bool()> frontmostWindowContextEnabled;
  // Whether the cleanup engine's state is ready, and the engine's selected kind.
  std::function<bool()> isCleanupModelReady;
  std::function<LocalCleanupModelKind()> selectedCleanupModelKind;
  // Writes one duration (absent values included) into the dictation's performance trace;
  // does nothing when no trace runs. Unset: nothing is recorded.
  std::function<void(CleanupTraceField, std::optional<double>)> recordTraceDuration;
  // Replaces the whole pass when set (tests of the coordinator).
  std::function<QCoro::Task<CleanupPassResult>(QString, std::optional<QString>)> cleanedTranscriptionResultOverride;
  // The diagnostic dump goes here, one line at a time, only while liveViewerCount() >= 1.
  DebugLogger debugLogger;
  std::function<int()> liveViewerCount;

  CleanupPromptBuilder cleanupPromptBuilder;
  const Clock* clock;

  // The user's prompt, plus the language note unless the language is "auto" or "en".
  QString effectiveCleanupPrompt() const;
  // The prompt with correction hints, and the window block when window context is on and
  // window text is given.
  CleanupPromptParts buildCleanupPrompt(const std::optional<QString>& windowText) const;
  // Cleans a raw transcript with the window text the recording captured (if any). Never
  // fails: whatever goes wrong, the raw transcript comes back.
  QCoro::Task<CleanupPassResult> cleanupTranscription(QString rawText, std::optional<QString> windowText);
  // The detailed dump of one pass (raw, flags, window summary, final), for a live viewer.
  void logCleanupResult(const QString& rawText, const std::optional<QString>& windowText, const QString& cleanedText,
                        bool attemptedCleanup) const;

 private:
  TextCleaner& textCleaner;
  CorrectionStore& correctionStore;
};

}  // namespace wendril
