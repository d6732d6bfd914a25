#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/TextRecognizer.h"

namespace wendril {

// The text of an image, none when nothing was recognised, or the recogniser's error.
struct RecognizedText {
  std::optional<QString> text;
  std::optional<QString> error;
};

// Orders observations top to bottom and, within a line (vertical midpoints no more than 0.02
// apart), left to right. Stable.
void sortObservationsInReadingOrder(QList<TextObservation>& observations);

// Recognises `image` with `recognizer` and joins the observations in reading order with single
// spaces, trimmed; no text when that leaves nothing. Blocking.
RecognizedText recognizeFrontmostWindowText(TextRecognizer& recognizer, const QImage& image,
                                            const QStringList& customWords);

}  // namespace wendril
