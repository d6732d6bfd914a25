#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <vector>

namespace wendril {

// A voice the app has learnt to recognise across recordings, with its voice print.
struct RecognizedVoiceProfile {
  QUuid id;
  QString displayName;
  bool isMe = false;
  std::vector<float> embedding;
  // How many matches have updated the voice print.
  int updateCount = 0;
  QDateTime createdAt;
  QDateTime updatedAt;
  QString evidenceTranscript;

  bool operator==(const RecognizedVoiceProfile&) const = default;
};

}  // namespace wendril
