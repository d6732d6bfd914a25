#pragma once

#include <QWidget>
#include <functional>

#include "speech/TranscriptionLabSpeakerProfile.h"

class QLabel;
class QPushButton;

namespace wendril {

// One lab speaker print linked to a voice: its label, the start of its entry id, an "Unlink"
// button and, when there is one, two lines of what the speaker said; a hairline below.
class RecognizedVoiceLinkedSpeakerProfileRow : public QWidget {
 public:
  RecognizedVoiceLinkedSpeakerProfileRow(TranscriptionLabSpeakerProfile profile, std::function<void()> onUnlink,
                                         QWidget* parent = nullptr);

  // "<entry id>-<speaker id>", which tells the prints apart.
  static QString rowIdentifier(const TranscriptionLabSpeakerProfile& profile);

  const TranscriptionLabSpeakerProfile profile;
  QLabel* speakerLabel = nullptr;
  QLabel* entryLabel = nullptr;
  QPushButton* unlinkButton = nullptr;
  // Absent without evidence.
  QLabel* evidenceLabel = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> onUnlink;
};

}  // namespace wendril
