#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace wendril {

class SettingsDictationTestController;

// The "Test dictation" card's content: guidance, the start/stop button with the run's state,
// and the transcript or the error.
class DictationTestCard : public QWidget {
 public:
  explicit DictationTestCard(SettingsDictationTestController& controller, QWidget* parent = nullptr);

  QPushButton* button() const { return toggle; }
  // Follows the controller.
  void refresh();

 private:
  SettingsDictationTestController& controller;
  QPushButton* toggle;
  QWidget* recordingIndicator;
  QWidget* transcribingIndicator;
  QWidget* transcriptBox;
  QLabel* transcriptLabel;
  QLabel* errorLabel;
};

}  // namespace wendril
