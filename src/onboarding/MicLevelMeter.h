#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace wendril {

class MicLevelMonitor;

// The "Sound check" row: a microphone glyph, a bar filled to the monitor's level in green,
// orange or red, and its caption.
class MicLevelMeter : public QWidget {
  Q_OBJECT

 public:
  explicit MicLevelMeter(MicLevelMonitor& monitor, QWidget* parent = nullptr);

  // Green up to 0.3, orange up to 0.7, red above.
  static QColor fillColor(float level);

  // The level the bar is drawn at (it follows the monitor over `animationDuration`).
  double shownLevel() const { return drawnLevel; }
  QWidget* bar() const { return barWidget; }

  int animationDuration = 80;

 private:
  void follow(float level);

  QWidget* barWidget;
  QVariantAnimation animation;
  double drawnLevel = 0;
  float targetLevel = 0;
};

}  // namespace wendril
