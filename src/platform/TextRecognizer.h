#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <optional>

namespace wendril {

// One recognised piece of text (about a line) with its best candidate.
struct TextObservation {
  // Normalised to the image, 0 to 1 on both axes, origin at the bottom-left.
  QRectF boundingBox;
  QString text;
  // 0 to 1.
  double confidence = 0;
};

// The observations of one image in no particular order, or the recogniser's error.
struct TextRecognition {
  QList<TextObservation> observations;
  std::optional<QString> error;
};

// Optical text recognition.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;

  // Recognises the text of `image` at the accurate level with language correction, favouring
  // `customWords` as spelled. Blocking and slow: call it on a background thread.
  virtual TextRecognition recognizeText(const QImage& image, const QStringList& customWords) = 0;
};

}  // namespace wendril
