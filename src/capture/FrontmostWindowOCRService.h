#pragma once

#include <QFuture>
#include <QImage>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "capture/FrontmostWindowTextRecognition.h"
#include "capture/OCRContext.h"
#include "capture/WindowCaptureServing.h"
#include "core/DebugLog.h"
#include "platform/TextRecognizer.h"

namespace wendril {

// Reads the text of the frontmost window: one screenshot, one text recognition.
class FrontmostWindowOCRService final {
 public:
  using RecognizeText = std::function<RecognizedText(const QImage& image, const QStringList& customWords)>;

  // `permissionProvider` is the capture pre-flight check; recognition goes to `recognizer`.
  FrontmostWindowOCRService(std::function<bool()> permissionProvider,
                            std::shared_ptr<WindowCaptureServing> windowCaptureService,
                            std::shared_ptr<TextRecognizer> recognizer);

  // The window's text, or none; never fails. Everything runs on the background executor,
  // loggers included; `customWords` are the words to recognise as spelled.
  QFuture<std::optional<OCRContext>> captureContext(const QStringList& customWords) const;

  // Chooses only the wording of the failure line.
  std::function<bool()> permissionProvider;
  std::shared_ptr<WindowCaptureServing> windowCaptureService;
  // Called on a background thread.
  RecognizeText recognizeText;
  DebugLogger debugLogger;
  // The only receiver of the recognised text itself.
  DebugLogger sensitiveDebugLogger;
};

}  // namespace wendril
