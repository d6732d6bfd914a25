#pragma once

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace wendril {

// The last step of the first-run window: setup is finished, where Wendril lives (a picture of a
// desktop panel with its tray icon), what the tray menu offers, and the button that ends the
// setup.
class DoneStep : public QWidget {
  Q_OBJECT

 public:
  // `now` is the time shown in the panel picture, taken once.
  explicit DoneStep(std::function<void()> onComplete, QDateTime now = QDateTime::currentDateTime(),
                    QWidget* parent = nullptr);

  static const QStringList& bullets();
  // The panel's clock: abbreviated weekday and month, day, hour and minute, in the user's locale.
  static QString panelClockText(const QDateTime& now, const QLocale& locale);

  QPushButton* startButton() const { return button; }
  QLabel* clockLabel() const { return clock; }

 private:
  std::function<void()> onComplete;
  QPushButton* button;
  QLabel* clock;
};

}  // namespace wendril
