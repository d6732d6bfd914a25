#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/TextRecognizer.h"
#include "platform/linux/TextStripCutter.h"

namespace wendril {

class TesseractEngine;

// Text recognition with Tesseract's LSTM engine, line by line, over a small pool of engines.
// An engine reads one image at a time and a window takes it seconds, so a tall image is cut into
// horizontal strips that the engines read at the same time; each line is taken from one strip
// only, and the lines come back with boxes in the whole image. Strip i of every call goes to
// engine i, so calls from several threads take turns; a small image is one strip, read by the
// first engine alone. Each engine is loaded on its own thread by its first strip and again only
// when the custom words change; the loads of all engines take turns.
class TesseractTextRecognizer final : public TextRecognizer {
 public:
  // One engine for each core, up to four: more strips cost more start-up than they save.
  static int defaultEngineCount();

  // An empty `dataPath` means Tesseract's own default (or $TESSDATA_PREFIX). `engineCount` is
  // at least 1.
  explicit TesseractTextRecognizer(QString language = QStringLiteral("eng"), QString dataPath = {},
                                   int engineCount = defaultEngineCount());
  ~TesseractTextRecognizer() override;
  TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
  TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

  TextRecognition recognizeText(const QImage& image, const QStringList& customWords) override;

  // Pixels per inch of the images handed in (the 96-dpi screen).
  int sourceResolution = 96;
  // Strips whose lines are mostly at most this many pixels high are read at one and a half times
  // their size; 0 never enlarges.
  int smallLineHeight = 13;
  // Where the strips are cut.
  TextStripCutter stripCutter;

  int engineCount() const { return static_cast<int>(engines.size()); }
  // How many times an engine of the pool was loaded, all engines together; for tests.
  int engineLoads() const;

  // At quit: ends what is being read and fails every later call at once, without waiting.
  void cancel();
  // Waits until no call is under way, until `deadline` at the latest; false when one still is.
  bool waitUntilIdle(std::chrono::steady_clock::time_point deadline);

 private:
  std::vector<std::unique_ptr<TesseractEngine>> engines;
  std::mutex dispatch;
  std::mutex callsMutex;
  std::condition_variable callsEnded;
  int calls = 0;
};

}  // namespace wendril
