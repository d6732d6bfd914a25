#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "settings/RoundedPanel.h"
#include "speech/RecognizedVoiceProfile.h"
#include "speech/TranscriptionLabSpeakerProfile.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace wendril {

class Clock;
class ReadOnlyTextPane;
class RecognizedVoiceLinkedSpeakerProfileRow;

// One recognised voice on a card: its name (committed on Return or when the field loses
// focus), "This is me", when it was updated, how many matches built it, its latest evidence
// and the lab speaker prints linked to it, each of which can be unlinked. Its draft name and
// disclosure live as long as the card.
class RecognizedVoiceProfileEditor : public RoundedPanel {
 public:
  RecognizedVoiceProfileEditor(RecognizedVoiceProfile profile,
                               QList<TranscriptionLabSpeakerProfile> linkedSpeakerProfiles,
                               std::function<void(RecognizedVoiceProfile)> onChange,
                               std::function<void(TranscriptionLabSpeakerProfile)> onUnlinkSpeakerProfile,
                               const Clock& clock, QWidget* parent = nullptr);
  ~RecognizedVoiceProfileEditor() override;

  // New inputs after a save or a reload. The draft name follows a changed stored name only.
  void setInputs(RecognizedVoiceProfile profile, QList<TranscriptionLabSpeakerProfile> linkedSpeakerProfiles);
  // Step D: the name field was left or Return was pressed.
  void commitName();
  void setShowsLinkedSpeakerProfiles(bool shows);

  // "1 linked speaker print", else "<n> linked speaker prints".
  static QString linkedCountText(qsizetype count);
  static QString updatedText(const QDateTime& updatedAt);

  RecognizedVoiceProfile profile;
  QList<TranscriptionLabSpeakerProfile> linkedSpeakerProfiles;
  bool showsLinkedSpeakerProfiles = false;

  QLineEdit* nameField = nullptr;
  QCheckBox* isMeBox = nullptr;
  QLabel* updatedLabel = nullptr;
  QLabel* matchesLabel = nullptr;
  QLabel* linkedCountLabel = nullptr;
  // Absent without evidence.
  QPointer<QWidget> evidenceBlock;
  QToolButton* disclosure = nullptr;
  QWidget* linkedList = nullptr;
  QLabel* noLinksLabel = nullptr;
  std::vector<QPointer<RecognizedVoiceLinkedSpeakerProfileRow>> linkedRows;

 private:
  void refresh();
  void rebuildEvidence();
  void rebuildLinkedRows();

  std::function<void(RecognizedVoiceProfile)> onChange;
  std::function<void(TranscriptionLabSpeakerProfile)> onUnlinkSpeakerProfile;
  const Clock& clock;
  QVBoxLayout* stack = nullptr;
  QVBoxLayout* linkedRowsLayout = nullptr;
};

}  // namespace wendril
