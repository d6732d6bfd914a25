#include "capture/FrontmostWindowTextRecognition.h"

#include <cmath>

namespace wendril {

namespace {

constexpr double sameLineTolerance = 0.02;

// Boxes have their origin at the bottom-left, so a larger midpoint is higher on the page.
bool comesBefore(const TextObservation& a, const TextObservation& b) {
  const double aMid = a.boundingBox.center().y();
  const double bMid = b.boundingBox.center().y();
  if (std::abs(aMid - bMid) > sameLineTolerance) return aMid > bMid;
  return a.boundingBox.center().x() < b.boundingBox.center().x();
}

}  // namespace

void sortObservationsInReadingOrder(QList<TextObservation>& observations) {
  // The tolerance makes this order intransitive, which std::stable_sort may not be given;
  // a plain insertion sort is defined for any predicate, and windows hold few lines.
  for (qsizetype i = 1; i < observations.size(); ++i) {
    qsizetype j = i;
    while (j > 0 && comesBefore(observations[i], observations[j - 1])) --j;
    if (j != i) observations.move(i, j);
  }
}

RecognizedText recognizeFrontmostWindowText(TextRecognizer& recognizer, const QImage& image,
                                            const QStringList& customWords) {
  TextRecognition recognition = recognizer.recognizeText(image, customWords);
  if (recognition.error) return {std::nullopt, recognition.error};
  sortObservationsInReadingOrder(recognition.observations);
  QStringList parts;
  parts.reserve(recognition.observations.size());
  for (const TextObservation& observation : recognition.observations) parts.append(observation.text);
  const QString text = parts.join(QLatin1Char(' ')).trimmed();
  if (text.isEmpty()) return {};
  return {text, std::nullopt};
}

}  // namespace wendril
