#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace wendril {

class AppState;
class KeyCap;
class TryItController;
struct OnboardingServices;

// The third step of the first-run window: hold the push-to-talk chord, speak, release, and
// see the words; then on to the last step.
class TryItStep : public QWidget {
  Q_OBJECT

 public:
  // What the status area shows.
  enum class Status { waiting, recording, transcribing, result, monitorFailed };

  static inline const QString monitorFailedText = QStringLiteral(
      "Could not listen for the shortcut.\nWendril needs an X11 display with the XInput extension to see keys "
      "pressed in other windows.");

  // The chord the step listens for, named as the settings name keys: "Right Super + Right Alt".
  static QString chordName();
  // Its keys' names, in the same order, one per key cap.
  static QStringList keyCapLabels();

  TryItStep(AppState& appState, std::function<void()> onContinue, const OnboardingServices& services,
            QWidget* parent = nullptr);
  ~TryItStep() override;

  TryItController& controller() const { return *tryIt; }
  Status status() const;
  QLabel* resultLabel() const { return result; }
  QLabel* instructionLabel() const { return instruction; }
  QLabel* failureLabel() const { return failedText; }
  const QList<KeyCap*>& keyCaps() const { return caps; }
  QPushButton* skipButton() const { return skip; }
  QPushButton* continueButton() const { return next; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();

  std::function<void()> onContinue;
  std::unique_ptr<TryItController> tryIt;
  QLabel* instruction;
  QList<KeyCap*> caps;
  QStackedWidget* statusArea;
  QWidget* waitingView;
  QWidget* recordingView;
  QWidget* transcribingView;
  QWidget* resultView;
  QWidget* failedView;
  QLabel* failedText;
  QLabel* result;
  QPushButton* skip;
  QPushButton* next;
};

}  // namespace wendril
