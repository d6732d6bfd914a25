#include "app/CleanupPass.h"

#include <QPointer>

#include "cleanup/CorrectionStore.h"
#include "cleanup/TextCleaner.h"
#include "core/Clock.h"

namespace wendril {

namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

CleanupPass::CleanupPass(TextCleaner& textCleaner, CorrectionStore& correctionStore, QObject* parent)
    : QObject(parent), clock(&Clock::system()), textCleaner(textCleaner), correctionStore(correctionStore) {}

QString CleanupPass::effectiveCleanupPrompt() const {
  const QString prompt = cleanupPrompt ? cleanupPrompt() : TextCleaner::defaultCleanupPrompt();
  const QString language = preferredLanguage ? preferredLanguage() : QStringLiteral("auto");
  if (language == QLatin1String("auto") || language == QLatin1String("en")) return prompt;
  return prompt + CleanupPromptBuilder::languageNote(language);
}

CleanupPromptParts CleanupPass::buildCleanupPrompt(const std::optional<QString>& windowText) const {
  CleanupPromptParts parts;
  parts.systemPart = effectiveCleanupPrompt();
  const QString hints = cleanupPromptBuilder.correctionHints(correctionStore.preferredTranscriptions(),
                                                             correctionStore.commonlyMisheard());
  if (!hints.isEmpty()) parts.systemPart += QStringLiteral("\n\n") + hints;
  const bool windowContext = frontmostWindowContextEnabled && frontmostWindowContextEnabled();
  if (windowContext && windowText) parts.windowBlock = cleanupPromptBuilder.windowContextBlock(*windowText);
  return parts;
}

QCoro::Task<CleanupPassResult> CleanupPass::cleanupTranscription(QString rawText, std::optional<QString> windowText) {
  if (cleanedTranscriptionResultOverride) {
    co_return co_await cleanedTranscriptionResultOverride(std::move(rawText), std::move(windowText));
  }
  // The prompt is not read: a stored prompt may be long, and nothing here needs it.
  if (!cleanupEnabled || !cleanupEnabled()) co_return CleanupPassResult{rawText, QString(), false, false};

  QString prompt;
  if (isCleanupModelReady && isCleanupModelReady()) {
    const double start = clock->uptimeSeconds();
    const CleanupPromptParts parts = buildCleanupPrompt(windowText);
    prompt = parts.systemPart + parts.windowBlock;
    if (recordTraceDuration)
      recordTraceDuration(CleanupTraceField::promptBuildDuration, clock->uptimeSeconds() - start);
  } else {
    prompt = effectiveCleanupPrompt();
  }

  std::optional<LocalCleanupModelKind> kind;
  if (selectedCleanupModelKind) kind = selectedCleanupModelKind();
  QPointer<CleanupPass> self(this);
  const TextCleanerResult result = co_await textCleaner.clean(rawText, prompt, kind);
  if (!self) co_return CleanupPassResult{result.text, prompt, false, result.usedFallback};

  if (recordTraceDuration) {
    recordTraceDuration(CleanupTraceField::modelCallDuration, result.performance.modelCallDuration);
    recordTraceDuration(CleanupTraceField::postProcessDuration, result.performance.postProcessDuration);
  }
  const bool attemptedCleanup = isCleanupModelReady && isCleanupModelReady();
  co_return CleanupPassResult{result.text, prompt, attemptedCleanup, result.usedFallback};
}

void CleanupPass::logCleanupResult(const QString& rawText, const std::optional<QString>& windowText,
                                   const QString& cleanedText, bool attemptedCleanup) const {
  const auto write = [this](const QString& line) {
    if (debugLogger && liveViewerCount && liveViewerCount() >= 1) debugLogger(DebugLogCategory::cleanup, line);
  };
  write(QStringLiteral("Raw transcription:\n") + rawText);
  write(QStringLiteral("cleanupEnabled=") + flag(cleanupEnabled && cleanupEnabled()) +
        QStringLiteral(" attemptedCleanup=") + flag(attemptedCleanup) + QStringLiteral(" backend=localModels"));
  const bool captured = windowText && !windowText->isEmpty();
  write(QStringLiteral("Cleanup context summary: windowContext=") +
        (captured ? QStringLiteral("captured") : QStringLiteral("none")));
  write(QStringLiteral("Final cleaned output:\n") + cleanedText);
}

}  // namespace wendril
