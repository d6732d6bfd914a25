/*
 * Hands its parent to the PromptEditorController base and adds no behaviour of its own.
 */
#include "onboarding/CleanupTranscriptWindowController.h"

#include "onboarding/CleanupTranscriptView.h"

namespace wendril {

CleanupTranscriptWindowController::CleanupTranscriptWindowController(QObject* parent)
    : PromptEditorController(parent) {}

}  // namespace wendril
