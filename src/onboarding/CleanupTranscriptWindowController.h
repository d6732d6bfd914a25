#pragma once

#include <QPointer>

#include "onboarding/PromptEditorController.h"

namespace wendril {

class CleanupTranscriptView;

// A window controller for a cleanup exchange that nothing shows. Installed on a window as its
// event filter, it turns the close button into a hide, as the prompt editor's does.
class CleanupTranscriptWindowController : public PromptEditorController {
  Q_OBJECT

 public:
  explicit CleanupTranscriptWindowController(QObject* parent = nullptr);

  QPointer<CleanupTranscriptView> hostingController;
};

}  // namespace wendril
