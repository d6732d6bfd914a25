#pragma once

#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "speech/RecognizedVoiceProfile.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

namespace wendril {

class AppState;

// What the Recognized Voices page shows, kept by the settings view for as long as it lives:
// the voices, the lab speaker prints linked to each, and the page's one error line. Reads and
// writes the coordinator's voice stores synchronously. Main thread.
class RecognizedVoicesState : public QObject {
  Q_OBJECT

 public:
  static inline const QString loadFailedMessage = QStringLiteral("Could not load recognized voices.");
  static inline const QString saveFailedMessage = QStringLiteral("Could not save that recognized voice.");
  static inline const QString unlinkFailedMessage = QStringLiteral("Could not unlink that speaker print.");

  explicit RecognizedVoicesState(AppState& appState, QObject* parent = nullptr);

  // Rereads both stores; any failure shows no voices and the load message.
  void loadRecognizedVoices();
  // Stores an edited voice and shows it in its place; a failure keeps what was shown.
  void saveRecognizedVoice(const RecognizedVoiceProfile& voice);
  // Stores the print without its link, then reloads this page and `afterUnlink`.
  void unlinkSpeakerProfile(const TranscriptionLabSpeakerProfile& profile);
  // The prints linked to a voice, in store order.
  QList<TranscriptionLabSpeakerProfile> linkedSpeakerProfiles(const QUuid& voiceID) const;

  QList<RecognizedVoiceProfile> recognizedVoices;
  QHash<QUuid, QList<TranscriptionLabSpeakerProfile>> recognizedVoiceSpeakerProfilesByID;
  std::optional<QString> recognizedVoicesErrorMessage;
  // Lets the lab follow an unlink.
  std::function<void()> afterUnlink;

 signals:
  void changed();

 private:
  AppState& appState;
};

}  // namespace wendril
