#include "platform/linux/TesseractTextRecognizer.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QFile>
#include <QTemporaryFile>
#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace wendril {

namespace {

// Tesseract's OpenMP threads spin while they wait: beside transcription (and on any busy
// machine) they cost many times the CPU for little gain, so recognition runs on the one thread
// that calls it. Its parallel loops ask for their thread counts explicitly, so only "no active
// parallel levels" limits them, a setting of the calling thread. The runtime is there only when
// Tesseract was built with it.
void limitEngineToCallingThread() {
  using SetMaxActiveLevels = void (*)(int);
  static const auto setMaxActiveLevels =
      reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (setMaxActiveLevels) setMaxActiveLevels(0);
}

// Whether most text lines the engine found in its current image are at most `smallHeight`
// pixels high. Finds the layout, which the recognition that follows on the same image reuses.
bool mostLinesAreSmall(tesseract::TessBaseAPI& api, int smallHeight) {
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  if (!it) return false;
  int lines = 0;
  int small = 0;
  do {
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    ++lines;
    if (bottom - top <= smallHeight) ++small;
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return lines > 0 && small * 2 > lines;
}

}  // namespace

void TesseractTextRecognizer::EngineDeleter::operator()(tesseract::TessBaseAPI* api) const {
  api->End();
  delete api;
}

TesseractTextRecognizer::TesseractTextRecognizer(QString language, QString dataPath)
    : language(language.toUtf8()), dataPath(QFile::encodeName(dataPath)), thread([this] { run(); }) {}

TesseractTextRecognizer::~TesseractTextRecognizer() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  thread.join();
}

void TesseractTextRecognizer::run() {
  limitEngineToCallingThread();
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (jobs.empty()) break;
    std::function<void()> job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  lock.unlock();
  engine.reset();  // unloaded on the thread that loaded it
}

TextRecognition TesseractTextRecognizer::recognizeText(const QImage& image, const QStringList& customWords) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) {
    return {{}, QStringLiteral("The image to recognise is empty.")};
  }
  // The settings as they are at the call.
  std::packaged_task<TextRecognition()> task(
      [this, image, customWords, resolution = sourceResolution, smallHeight = smallLineHeight] {
        return recognizeOnEngineThread(image, customWords, resolution, smallHeight);
      });
  std::future<TextRecognition> result = task.get_future();
  {
    std::lock_guard lock(mutex);
    jobs.emplace_back([task = std::make_shared<decltype(task)>(std::move(task))] { (*task)(); });
  }
  wake.notify_one();
  return result.get();
}

std::optional<QString> TesseractTextRecognizer::loadEngine(const QStringList& customWords) {
  if (engine && engineWords == customWords) return std::nullopt;
  engine.reset();

  std::vector<std::string> names{"debug_file"};
  std::vector<std::string> values{"/dev/null"};
  // Tesseract reads custom words from a file, one per line, when the engine loads.
  QTemporaryFile wordsFile;
  if (!customWords.isEmpty()) {
    if (!wordsFile.open()) return QStringLiteral("Cannot write the custom words for text recognition.");
    for (QString word : customWords) {
      // A line break inside a word would make two words of it.
      word.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
      wordsFile.write(word.toUtf8() + '\n');
    }
    wordsFile.flush();
    names.push_back("user_words_file");
    values.push_back(QFile::encodeName(wordsFile.fileName()).toStdString());
  }

  Engine loaded(new tesseract::TessBaseAPI);
  ++loads;
  if (loaded->Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), language.constData(), tesseract::OEM_LSTM_ONLY,
                   nullptr, 0, &names, &values, false) != 0) {
    return QStringLiteral("Tesseract could not load its \"%1\" language data.").arg(QString::fromUtf8(language));
  }
  loaded->SetPageSegMode(tesseract::PSM_AUTO);
  engine = std::move(loaded);
  engineWords = customWords;
  return std::nullopt;
}

TextRecognition TesseractTextRecognizer::recognizeOnEngineThread(const QImage& image, const QStringList& customWords,
                                                                 int resolution, int smallHeight) {
  if (const std::optional<QString> error = loadEngine(customWords)) return {{}, error};
  tesseract::TessBaseAPI& api = *engine;

  QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
  api.SetSourceResolution(resolution);
  if (smallHeight > 0 && mostLinesAreSmall(api, smallHeight)) {
    // One and a half times reads them all; twice costs more for no more words.
    gray = gray.scaled(gray.size() * 3 / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    api.SetSourceResolution(resolution * 3 / 2);
  }
  const bool recognized = api.Recognize(nullptr) == 0;
  TextRecognition recognition;
  if (!recognized) {
    recognition.error = QStringLiteral("Tesseract could not recognise the image.");
  } else if (std::unique_ptr<tesseract::ResultIterator> it{api.GetIterator()}) {
    const double width = gray.width();
    const double height = gray.height();
    constexpr auto level = tesseract::RIL_TEXTLINE;
    do {
      if (it->Empty(level)) continue;
      const std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
      const QString text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
      int left = 0, top = 0, right = 0, bottom = 0;
      if (text.isEmpty() || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
      TextObservation observation;
      observation.text = text;
      // Tesseract counts from the top; observations count from the bottom.
      observation.boundingBox =
          QRectF(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
      observation.confidence = std::clamp(it->Confidence(level) / 100.0, 0.0, 1.0);
      recognition.observations.append(observation);
    } while (it->Next(level));
  }
  // The image is the caller's; the engine keeps no pointer to it past this call.
  api.Clear();
  return recognition;
}

}  // namespace wendril
