#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace wendril {

// The first step of the first-run window: the app's icon and name, what it does, the privacy
// note and "Get Started".
class WelcomeStep : public QWidget {
  Q_OBJECT

 public:
  explicit WelcomeStep(std::function<void()> onContinue, QWidget* parent = nullptr);

  QPushButton* getStartedButton() const { return button; }

  // The app's icon: the tray microphone on an orange rounded square.
  static QPixmap appIcon(int size);

 private:
  std::function<void()> onContinue;
  QPushButton* button;
};

}  // namespace wendril
