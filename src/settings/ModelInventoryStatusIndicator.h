#pragma once

#include <QPainterPath>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "settings/RuntimeModelRow.h"

namespace wendril {

// The small glyph of a model row, 14 × 14: a download cloud while the files are missing, a
// spinner while the model loads, a green check once the files are there, and a pie while they
// download.
class ModelInventoryStatusIndicator : public QWidget {
 public:
  explicit ModelInventoryStatusIndicator(RuntimeModelStatus status, QWidget* parent = nullptr);

  const RuntimeModelStatus status;

  QSize sizeHint() const override { return {14, 14}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  // Turns the loading spinner.
  QTimer spin;
  int spinAngle = 0;
};

// The download glyph: a faint ring and an orange wedge for the fraction done; without a
// fraction a fixed wedge that turns once a second.
class PieProgressIndicator : public QWidget {
 public:
  PieProgressIndicator(std::optional<double> progress, QWidget* parent = nullptr);

  const std::optional<double> progress;
  // The turn of the indeterminate wedge, in degrees.
  double rotation = 0;

  // The wedge drawn for a progress: at least 0.05 so a download that just began shows.
  static double shownFraction(double progress);
  // A wedge from 12 o'clock clockwise over `progress` (clamped to 0 … 1) of the circle in `rect`.
  static QPainterPath pieSlicePath(const QRectF& rect, double progress);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QTimer turn;
};

}  // namespace wendril
