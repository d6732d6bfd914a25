#pragma once

#include <QColor>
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

  // The panel's fill: dark, as desktop panels are in light and dark themes alike.
  static inline const QColor panelColor{0x2A, 0x2A, 0x2A};

  QPushButton* startButton() const { return button; }
  QLabel* clockLabel() const { return clock; }
  QLabel* trayIconLabel() const { return trayGlyph; }

 private:
  std::function<void()> onComplete;
  QPushButton* button;
  QLabel* clock;
  QLabel* trayGlyph;
};

}  // namespace wendril
