#include "platform/linux/TesseractTextRecognizer.h"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QTemporaryFile>
#include <algorithm>
#include <memory>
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

struct ApiDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};

}  // namespace

TesseractTextRecognizer::TesseractTextRecognizer(QString language, QString dataPath)
    : language(language.toUtf8()), dataPath(QFile::encodeName(dataPath)) {}

TextRecognition TesseractTextRecognizer::recognizeText(const QImage& image, const QStringList& customWords) {
  if (image.isNull() || image.width() < 1 || image.height() < 1) {
    return {{}, QStringLiteral("The image to recognise is empty.")};
  }

  limitEngineToCallingThread();

  std::vector<std::string> names{"debug_file"};
  std::vector<std::string> values{"/dev/null"};
  // Tesseract reads custom words from a file, one per line, when the engine loads.
  QTemporaryFile wordsFile;
  if (!customWords.isEmpty()) {
    if (!wordsFile.open()) return {{}, QStringLiteral("Cannot write the custom words for text recognition.")};
    for (QString word : customWords) {
      // A line break inside a word would make two words of it.
      word.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
      wordsFile.write(word.toUtf8() + '\n');
    }
    wordsFile.flush();
    names.push_back("user_words_file");
    values.push_back(QFile::encodeName(wordsFile.fileName()).toStdString());
  }

  std::unique_ptr<tesseract::TessBaseAPI, ApiDeleter> api(new tesseract::TessBaseAPI);
  if (api->Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), language.constData(), tesseract::OEM_LSTM_ONLY,
                nullptr, 0, &names, &values, false) != 0) {
    return {{}, QStringLiteral("Tesseract could not load its \"%1\" language data.").arg(QString::fromUtf8(language))};
  }
  api->SetPageSegMode(tesseract::PSM_AUTO);

  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  api->SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
  api->SetSourceResolution(sourceResolution);
  if (api->Recognize(nullptr) != 0) return {{}, QStringLiteral("Tesseract could not recognise the image.")};

  TextRecognition recognition;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (!it) return recognition;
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
  return recognition;
}

}  // namespace wendril
