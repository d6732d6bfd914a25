#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

namespace wendril {

// A rounded rectangle behind its children: filled, then outlined 1 wide. The colours are
// asked of the palette on every paint, so they follow a palette change.
class RoundedPanel : public QWidget {
 public:
  using ColorForPalette = std::function<QColor(const QPalette&)>;

  RoundedPanel(double radius, ColorForPalette fill, ColorForPalette stroke, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius;
  ColorForPalette fill;
  ColorForPalette stroke;
};

}  // namespace wendril
