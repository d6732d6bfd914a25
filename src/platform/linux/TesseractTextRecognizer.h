#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/TextRecognizer.h"

namespace tesseract {
class TessBaseAPI;
}

namespace wendril {

// Text recognition with Tesseract's LSTM engine, line by line. One engine is loaded once and
// kept on a thread of its own; calls from any thread wait there in turn, since the engine serves
// one image at a time. It is loaded again only when the custom words change.
//
// Images come at the screen's own size. Text in 10 to 12 px UI fonts loses words at that size, so
// when most lines of an image are that small (13 px high or less, as the engine measures them),
// it is recognised at one and a half times its size; larger text is recognised as it comes,
// which is faster and as accurate.
class TesseractTextRecognizer final : public TextRecognizer {
 public:
  // An empty `dataPath` means Tesseract's own default (or $TESSDATA_PREFIX).
  explicit TesseractTextRecognizer(QString language = QStringLiteral("eng"), QString dataPath = {});
  ~TesseractTextRecognizer() override;
  TesseractTextRecognizer(const TesseractTextRecognizer&) = delete;
  TesseractTextRecognizer& operator=(const TesseractTextRecognizer&) = delete;

  TextRecognition recognizeText(const QImage& image, const QStringList& customWords) override;

  // Pixels per inch of the images handed in (the 96-dpi screen).
  int sourceResolution = 96;
  // Lines at most this many pixels high count as small text; 0 never enlarges.
  int smallLineHeight = 13;

  // How many times an engine was loaded; for tests.
  int engineLoads() const { return loads; }

 private:
  struct EngineDeleter {
    void operator()(tesseract::TessBaseAPI* api) const;
  };
  using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

  // On the engine's thread.
  void run();
  TextRecognition recognizeOnEngineThread(const QImage& image, const QStringList& customWords, int resolution,
                                          int smallHeight);
  std::optional<QString> loadEngine(const QStringList& customWords);

  QByteArray language;
  QByteArray dataPath;

  // Used on the engine's thread only.
  Engine engine;
  QStringList engineWords;
  std::atomic<int> loads = 0;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;  // last: starts once everything above exists
};

}  // namespace wendril
