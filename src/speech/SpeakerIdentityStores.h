#pragma once

#include <QList>
#include <QUuid>
#include <functional>

#include "platform/Result.h"
#include "speech/RecognizedVoiceProfile.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

// How resolving a lab entry's speakers reads and writes the recognised voices and the entry's
// speaker profiles: one closure per store operation. A missing file reads as an empty list; an
// unreadable one is an error, and nothing is then written.
struct SpeakerIdentityStores {
  std::function<Result<QList<RecognizedVoiceProfile>>()> loadRecognizedVoices;
  std::function<Result<QList<TranscriptionLabSpeakerProfile>>(const QUuid& entryID)> loadSpeakerProfiles;
  std::function<Result<void>(const RecognizedVoiceProfile&)> upsertRecognizedVoice;
  std::function<Result<void>(const TranscriptionLabSpeakerProfile&)> upsertSpeakerProfile;

  bool isComplete() const {
    return loadRecognizedVoices && loadSpeakerProfiles && upsertRecognizedVoice && upsertSpeakerProfile;
  }
};

}  // namespace wendril
