#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <utility>

#include "platform/TextRecognizer.h"

namespace wendril {

// A text recogniser that answers what tests set and records each call, with the thread it ran on.
class FakeTextRecognizer final : public TextRecognizer {
 public:
  struct Call {
    QSize imageSize;
    QStringList customWords;
    QThread* thread;
  };

  TextRecognition recognizeText(const QImage& image, const QStringList& customWords) override {
    QMutexLocker lock(&mutex);
    calls.append({image.size(), customWords, QThread::currentThread()});
    return result;
  }

  void setResult(TextRecognition newResult) {
    QMutexLocker lock(&mutex);
    result = std::move(newResult);
  }
  QList<Call> takeCalls() {
    QMutexLocker lock(&mutex);
    return std::exchange(calls, {});
  }

 private:
  QMutex mutex;
  TextRecognition result;
  QList<Call> calls;
};

}  // namespace wendril
