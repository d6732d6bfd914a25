/*
 * Turns an image into text observations by cutting it into strips, reading them on separate
 * engines and merging the results. A call hands strip i to engine i and then collects the futures
 * in strip order, moving each box back into the whole image. Calls may overlap: one mutex orders
 * the handing out, another guards the count of running calls that waitUntilIdle watches.
 */
#include "platform/linux/TesseractTextRecognizer.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <future>
#include <mutex>

#include "platform/linux/SmallTextVote.h"
#include "platform/linux/TesseractEngine.h"

namespace wendril {

int TesseractTextRecognizer::defaultEngineCount() { return std::clamp(QThread::idealThreadCount(), 1, 4); }

TesseractTextRecognizer::TesseractTextRecognizer(QString language, QString dataPath, int engineCount) {
  const QByteArray languageName = language.toUtf8();
  const QByteArray dataFolder = QFile::encodeName(dataPath);
  for (int i = 0; i < std::max(1, engineCount); ++i) {
    engines.push_back(std::make_unique<TesseractEngine>(languageName, dataFolder));
  }
}

TesseractTextRecognizer::~TesseractTextRecognizer() = default;

int TesseractTextRecognizer::engineLoads() const {
  int loads = 0;
  for (const auto& engine : engines) loads += engine->loads();
  return loads;
}

void TesseractTextRecognizer::cancel() {
  // This only sets flags: jobs already queued still run and answer with an error, so no call is
  // left waiting on its future.
  for (const auto& engine : engines) engine->cancel();
}

bool TesseractTextRecognizer::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(callsMutex);
  return callsEnded.wait_until(lock, deadline, [this] { return calls == 0; });
}

TextRecognition TesseractTextRecognizer::recognizeText(const QImage& image, const QStringList& customWords) {
  {
    std::lock_guard lock(callsMutex);
    ++calls;
  }
  // A shared_ptr runs its deleter even for a null pointer, so the count falls again on each way
  // out, the early return included.
  const std::shared_ptr<void> ended(nullptr, [this](void*) {
    std::lock_guard lock(callsMutex);
    --calls;
    callsEnded.notify_all();
  });
  if (image.isNull() || image.width() < 1 || image.height() < 1) {
    return {{}, QStringLiteral("The image to recognise is empty.")};
  }
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  const QList<TextStrip> strips = stripCutter.cut(gray, engineCount());

  // All strips are handed out before any is awaited, so they are read at the same time; and all
  // at once, so that every engine serves the calls in the same order and the first call asked is
  // the first one answered.
  std::vector<std::future<TesseractLines>> pending;
  pending.reserve(strips.size());
  // The vote expects one cast per strip, so its count must equal the number of jobs handed out
  // below.
  const auto vote = strips.size() > 1 ? std::make_shared<SmallTextVote>(static_cast<int>(strips.size())) : nullptr;
  // Without this lock two calls could reach the engines in different orders, and each would hold
  // an engine while waiting for a vote queued behind the other, forever.
  std::unique_lock lock(dispatch);
  for (qsizetype i = 0; i < strips.size(); ++i) {
    const TextStrip& strip = strips[i];
    const QImage band = strips.size() == 1 ? gray : gray.copy(0, strip.top, gray.width(), strip.bottom - strip.top);
    pending.push_back(engines[i]->recognize(band, customWords, sourceResolution, smallLineHeight, vote));
  }
  lock.unlock();

  TextRecognition recognition;
  const double width = gray.width();
  const double height = gray.height();
  for (qsizetype i = 0; i < strips.size(); ++i) {
    const TextStrip& strip = strips[i];
    // Later strips are still awaited after an error, but the first error is the one reported and
    // one failed strip discards all lines.
    const TesseractLines read = pending[i].get();
    if (read.error) {
      if (!recognition.error) recognition.error = read.error;
      continue;
    }
    for (const TesseractLine& line : read.lines) {
      const QRect box = line.box.translated(0, strip.top);
      // A line the strip above or below holds whole belongs to that strip.
      const double middle = box.top() + box.height() / 2.0;
      if (middle < strip.keepTop || middle >= strip.keepBottom) continue;
      TextObservation observation;
      observation.text = line.text;
      // Tesseract counts from the top; observations count from the bottom.
      observation.boundingBox = QRectF(box.left() / width, 1.0 - (box.top() + box.height()) / height,
                                       box.width() / width, box.height() / height);
      observation.confidence = line.confidence;
      recognition.observations.append(observation);
    }
  }
  if (recognition.error) recognition.observations.clear();
  return recognition;
}

}  // namespace wendril
