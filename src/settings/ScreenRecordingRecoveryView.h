#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace wendril {

// A short red notice that the screen cannot be read, with a button whose action the caller
// chooses.
class ScreenRecordingRecoveryView : public QWidget {
  Q_OBJECT

 public:
  static inline const QString message = QStringLiteral(
      "Wendril needs Screen Recording access. Grant it in your desktop's settings, then return to Wendril.");
  static inline const QString buttonTitle = QStringLiteral("Open Screen Recording Settings");

  explicit ScreenRecordingRecoveryView(std::function<void()> onOpenSettings, QWidget* parent = nullptr);

  QLabel* messageLabel() const { return label; }
  QPushButton* openSettingsButton() const { return button; }

 private:
  std::function<void()> onOpenSettings;
  QLabel* label;
  QPushButton* button;
};

}  // namespace wendril
