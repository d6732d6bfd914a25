#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tesseract {
class TessBaseAPI;
}

namespace wendril {

// One line of text that an engine read, with its box in pixels of the image it was given.
struct TesseractLine {
  QRect box;
  QString text;
  // 0 to 1.
  double confidence = 0;
};

// The lines of one image, or the engine's error.
struct TesseractLines {
  QList<TesseractLine> lines;
  std::optional<QString> error;
};

class SmallTextVote;

// One Tesseract LSTM engine, kept on a thread of its own: the engine serves one image at a time,
// in the order asked. It is loaded by its first image and again only when the custom words change.
//
// Images come at the screen's own size. Text in 10 to 12 px UI fonts loses words at that size, so
// when most lines of an image are small (as the engine measures them), it is read at one and a
// half times its size; larger text is read as it comes, which is faster and as accurate.
class TesseractEngine final {
 public:
  // An empty `dataPath` means Tesseract's own default (or $TESSDATA_PREFIX).
  TesseractEngine(QByteArray language, QByteArray dataPath);
  ~TesseractEngine();
  TesseractEngine(const TesseractEngine&) = delete;
  TesseractEngine& operator=(const TesseractEngine&) = delete;

  // Reads the lines of `gray` (8-bit grey) on the engine's thread, after the images asked before.
  // `resolution` is the image's pixels per inch; lines at most `smallLineHeight` pixels high count
  // as small (0: never enlarge). With a `vote`, the image is a strip of a larger one, enlarged
  // when most lines of all its strips are small; the engine casts its count there and waits for
  // the other strips' engines, which must be asked in the same order as this one.
  std::future<TesseractLines> recognize(QImage gray, QStringList customWords, int resolution, int smallLineHeight,
                                        std::shared_ptr<SmallTextVote> vote = nullptr);

  // How many times the engine was loaded.
  int loads() const { return loadCount; }

  // Ends the image being read and fails every later one at once (at quit).
  void cancel() { cancelled = true; }

 private:
  struct ApiDeleter {
    void operator()(tesseract::TessBaseAPI* api) const;
  };
  using Api = std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter>;

  // On the engine's thread.
  void run();
  std::optional<QString> load(const QStringList& customWords);
  TesseractLines read(const QImage& gray, const QStringList& customWords, int resolution, int smallLineHeight,
                      SmallTextVote* vote);

  const QByteArray language;
  const QByteArray dataPath;

  // Used on the engine's thread only.
  Api api;
  QStringList apiWords;
  std::atomic<int> loadCount = 0;
  std::atomic<bool> cancelled = false;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;
  std::thread thread;  // last: starts once everything above exists
};

}  // namespace wendril
