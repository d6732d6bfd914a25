#include "platform/linux/TesseractEngine.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QFile>
#include <QTemporaryFile>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/linux/SmallTextVote.h"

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

struct LineCount {
  int lines = 0;
  // Lines at most the small height high.
  int small = 0;
};

// The text lines the engine finds in its current image. Finds the layout, which the recognition
// that follows on the same image reuses.
LineCount countLines(tesseract::TessBaseAPI& api, int smallHeight) {
  LineCount count;
  std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
  if (!it) return count;
  do {
    if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    ++count.lines;
    if (bottom - top <= smallHeight) ++count.small;
  } while (it->Next(tesseract::RIL_TEXTLINE));
  return count;
}

}  // namespace

void TesseractEngine::ApiDeleter::operator()(tesseract::TessBaseAPI* api) const {
  api->End();
  delete api;
}

TesseractEngine::TesseractEngine(QByteArray language, QByteArray dataPath)
    : language(std::move(language)), dataPath(std::move(dataPath)), thread([this] { run(); }) {}

TesseractEngine::~TesseractEngine() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  thread.join();
}

void TesseractEngine::run() {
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
  api.reset();  // unloaded on the thread that loaded it
}

std::future<TesseractLines> TesseractEngine::recognize(QImage gray, QStringList customWords, int resolution,
                                                       int smallLineHeight, std::shared_ptr<SmallTextVote> vote) {
  auto task = std::make_shared<std::packaged_task<TesseractLines()>>(
      [this, gray = std::move(gray), customWords = std::move(customWords), resolution, smallLineHeight,
       vote = std::move(vote)] { return read(gray, customWords, resolution, smallLineHeight, vote.get()); });
  std::future<TesseractLines> result = task->get_future();
  {
    std::lock_guard lock(mutex);
    jobs.emplace_back([task] { (*task)(); });
  }
  wake.notify_one();
  return result;
}

std::optional<QString> TesseractEngine::load(const QStringList& customWords) {
  if (api && apiWords == customWords) return std::nullopt;
  api.reset();

  // Loads take turns. A load writes settings of the whole process: where Tesseract's messages go
  // (given by the first load) and whatever a language's own config sets, which nobody here
  // vouches for, for every language a user may install.
  static std::mutex loading;
  static bool messagesSilenced = false;
  const std::lock_guard turn(loading);
  const bool silencing = !messagesSilenced;

  std::vector<std::string> names;
  std::vector<std::string> values;
  if (silencing) {
    names.push_back("debug_file");
    values.push_back("/dev/null");
  }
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

  Api loaded(new tesseract::TessBaseAPI);
  ++loadCount;
  if (loaded->Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), language.constData(), tesseract::OEM_LSTM_ONLY,
                   nullptr, 0, &names, &values, false) != 0) {
    return QStringLiteral("Tesseract could not load its \"%1\" language data.").arg(QString::fromUtf8(language));
  }
  if (silencing) messagesSilenced = true;
  loaded->SetPageSegMode(tesseract::PSM_AUTO);
  api = std::move(loaded);
  apiWords = customWords;
  return std::nullopt;
}

TesseractLines TesseractEngine::read(const QImage& source, const QStringList& customWords, int resolution,
                                     int smallLineHeight, SmallTextVote* vote) {
  const std::optional<QString> error =
      cancelled ? QStringLiteral("Text recognition was cancelled.") : load(customWords);
  if (error) {
    // The other strips wait for every count.
    if (vote) vote->cast(0, 0);
    return {{}, error};
  }
  tesseract::TessBaseAPI& engine = *api;

  QImage gray = source;
  engine.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
  engine.SetSourceResolution(resolution);
  bool enlarge = false;
  if (smallLineHeight > 0) {
    const LineCount count = countLines(engine, smallLineHeight);
    enlarge = vote ? vote->cast(count.lines, count.small) : count.lines > 0 && count.small * 2 > count.lines;
  } else if (vote) {
    vote->cast(0, 0);
  }
  double scale = 1.0;
  if (enlarge) {
    // One and a half times reads them all; twice costs more for no more words.
    scale = 1.5;
    gray = gray.scaled(gray.size() * 3 / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    engine.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    engine.SetSourceResolution(resolution * 3 / 2);
  }
  // Asked between words: a quit does not wait for the rest of a window.
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = [](void* engine, int) { return static_cast<TesseractEngine*>(engine)->cancelled.load(); };
  monitor.cancel_this = this;
  const bool recognized = engine.Recognize(&monitor) == 0 && !cancelled;
  TesseractLines result;
  if (cancelled) {
    result.error = QStringLiteral("Text recognition was cancelled.");
  } else if (!recognized) {
    result.error = QStringLiteral("Tesseract could not recognise the image.");
  } else if (std::unique_ptr<tesseract::ResultIterator> it{engine.GetIterator()}) {
    constexpr auto level = tesseract::RIL_TEXTLINE;
    do {
      if (it->Empty(level)) continue;
      const std::unique_ptr<char[]> utf8(it->GetUTF8Text(level));
      const QString text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
      int left = 0, top = 0, right = 0, bottom = 0;
      if (text.isEmpty() || !it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
      // Back to the pixels of the image as it came.
      const int x = std::lround(left / scale);
      const int y = std::lround(top / scale);
      const QRect box(x, y, std::lround(right / scale) - x, std::lround(bottom / scale) - y);
      result.lines.append({box, text, std::clamp(it->Confidence(level) / 100.0, 0.0, 1.0)});
    } while (it->Next(level));
  }
  // The image is gone after this call; the engine keeps no pointer to it.
  engine.Clear();
  return result;
}

}  // namespace wendril
