#pragma once

#include <QByteArray>
#include <QString>

#include "platform/TextRecognizer.h"

namespace wendril {

// Text recognition with Tesseract's LSTM engine, line by line. Each call uses an engine of its
// own (Tesseract's API object is not thread-safe), so calls may run on several threads at once.
class TesseractTextRecognizer final : public TextRecognizer {
 public:
  // An empty `dataPath` means Tesseract's own default (or $TESSDATA_PREFIX).
  explicit TesseractTextRecognizer(QString language = QStringLiteral("eng"), QString dataPath = {});

  TextRecognition recognizeText(const QImage& image, const QStringList& customWords) override;

  // Pixels per inch told to the engine: screenshots are taken at twice the 96-dpi screen size.
  int sourceResolution = 192;

 private:
  QByteArray language;
  QByteArray dataPath;
};

}  // namespace wendril
