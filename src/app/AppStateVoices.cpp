// The recognised voices as the settings edit them through a lab entry's speakers.

#include <algorithm>

#include "app/AppState.h"
#include "core/Clock.h"

namespace wendril {

Result<std::optional<RecognizedVoiceProfile>> AppState::syncRecognizedVoice(
    const TranscriptionLabSpeakerProfile& profile) {
  if (!profile.recognizedVoiceID) return std::optional<RecognizedVoiceProfile>();
  const Result<QList<RecognizedVoiceProfile>> voices = recognizedVoiceStore->loadAll();
  if (!voices.ok()) return voices.error();
  const auto found =
      std::find_if(voices.value().cbegin(), voices.value().cend(),
                   [&](const RecognizedVoiceProfile& voice) { return voice.id == *profile.recognizedVoiceID; });
  if (found == voices.value().cend()) return std::optional<RecognizedVoiceProfile>();

  RecognizedVoiceProfile voice = *found;
  const QString name = profile.displayName.trimmed();
  if (!name.isEmpty()) voice.displayName = name;
  voice.isMe = profile.isMe;
  if (!profile.evidenceTranscript.trimmed().isEmpty()) voice.evidenceTranscript = profile.evidenceTranscript;
  voice.updatedAt = dictationClock->now();
  const Result<void> written = recognizedVoiceStore->upsert(voice);
  if (!written.ok()) return written.error();
  return std::optional<RecognizedVoiceProfile>(voice);
}

}  // namespace wendril
