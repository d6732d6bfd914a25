#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace wendril {

class BorderedTextEditor;
class CorrectionsEditor;
class ScreenRecordingRecoveryView;
class SettingsView;

// The Cleanup page: the cleanup switch with the model's load error, the cleanup prompt, the
// correction hints, and the window-context and learning switches with the screen-capture
// notices they need. It keeps no setting of its own: every control reads and writes the
// coordinator's settings or the correction store at once.
class CleanupSection : public QWidget {
 public:
  explicit CleanupSection(SettingsView& view, QWidget* parent = nullptr);

  static inline const QString enableExplanation = QStringLiteral(
      "When enabled, Wendril runs local cleanup with the selected cleanup model from the Models section.");
  static inline const QString promptExplanation =
      QStringLiteral("Wendril uses this prompt before adding OCR context and correction hints.");
  static inline const QString hintsExplanation = QStringLiteral(
      "Correction hints are added to the cleanup prompt; they are not applied as regexes or deterministic "
      "substitutions. Preferred transcriptions are also forwarded into OCR custom words.");
  static inline const QString contextExplanation = QStringLiteral(
      "Wendril uses high-quality OCR on the frontmost window and adds the result to the cleanup prompt. When "
      "learning is enabled, Wendril does a high-quality OCR check about 15 seconds after paste and only keeps "
      "narrow, high-confidence corrections.");
  static inline const QString modelErrorFallback = QStringLiteral("Error loading model");

  // The recovery views' button: ask for screen capture, open the desktop's page for it, then
  // read the grant again (which hides the notices once it is there).
  void openScreenRecordingSettings();
  // Asks the desktop for screen capture; an X11 session has nothing to ask.
  std::function<void()> requestScreenCapture;
  // Opens the desktop's screen-capture settings.
  std::function<void()> openScreenCaptureSettings;

  // The controls, for tests and renders.
  QCheckBox* enableToggle = nullptr;
  QLabel* modelError = nullptr;
  BorderedTextEditor* promptEditor = nullptr;
  QPushButton* resetButton = nullptr;
  CorrectionsEditor* preferredEditor = nullptr;
  CorrectionsEditor* misheardEditor = nullptr;
  QCheckBox* windowContextToggle = nullptr;
  ScreenRecordingRecoveryView* windowContextRecovery = nullptr;
  QCheckBox* learningToggle = nullptr;
  ScreenRecordingRecoveryView* learningRecovery = nullptr;

 private:
  QWidget* cleanupCard();
  QWidget* promptCard();
  QWidget* hintsCard();
  QWidget* contextCard();
  void refresh();
  void refreshTexts();

  SettingsView& view;
  // Set while the editors are given the stored texts, so that is not taken for an edit.
  bool showingStoredTexts = false;
};

}  // namespace wendril
