#include "capture/FrontmostWindowOCRService.h"

#include <QtConcurrent/QtConcurrentRun>

namespace wendril {

FrontmostWindowOCRService::FrontmostWindowOCRService(std::function<bool()> permissionProvider,
                                                     std::shared_ptr<WindowCaptureServing> windowCaptureService,
                                                     std::shared_ptr<TextRecognizer> recognizer)
    : permissionProvider(std::move(permissionProvider)),
      windowCaptureService(std::move(windowCaptureService)),
      recognizeText([recognizer = std::move(recognizer)](const QImage& image, const QStringList& customWords) {
        return recognizeFrontmostWindowText(*recognizer, image, customWords);
      }) {}

QFuture<std::optional<OCRContext>> FrontmostWindowOCRService::captureContext(const QStringList& customWords) const {
  // The work holds copies of the fields as they are now, not this object.
  return QtConcurrent::run([permissionProvider = permissionProvider, capture = windowCaptureService,
                            recognize = recognizeText, debugLogger = debugLogger,
                            sensitiveDebugLogger = sensitiveDebugLogger, customWords]() -> std::optional<OCRContext> {
    const auto log = [&](const QString& message) {
      if (debugLogger) debugLogger(DebugLogCategory::ocr, message);
    };
    const auto fail = [&](const QString& description) -> std::optional<OCRContext> {
      if (permissionProvider && permissionProvider()) {
        log(QStringLiteral("Frontmost-window OCR failed: ") + description);
      } else {
        log(QStringLiteral("Frontmost-window OCR failed while Screen Recording permission appears unavailable: ") +
            description);
      }
      return std::nullopt;
    };
    const QString noText = QStringLiteral("Frontmost-window OCR produced no text.");

    const WindowImage captured = capture->captureFrontmostWindow().result();
    if (captured.error) return fail(*captured.error);
    if (!captured.image) {
      log(noText);
      return std::nullopt;
    }
    const RecognizedText recognized = recognize(*captured.image, customWords);
    if (recognized.error) return fail(*recognized.error);
    if (!recognized.text || recognized.text->isEmpty()) {
      log(noText);
      return std::nullopt;
    }
    log(QStringLiteral("Frontmost-window OCR captured text."));
    if (sensitiveDebugLogger) {
      sensitiveDebugLogger(DebugLogCategory::ocr, QStringLiteral("Frontmost-window OCR text:\n") + *recognized.text);
    }
    return OCRContext{*recognized.text};
  });
}

}  // namespace wendril
