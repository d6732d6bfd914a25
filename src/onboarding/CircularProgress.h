#pragma once

#include <QWidget>

namespace wendril {

// A small ring filled clockwise from 12 o'clock to a fraction of 1.
class CircularProgress : public QWidget {
  Q_OBJECT

 public:
  CircularProgress(double progress, int diameter, QWidget* parent = nullptr);

  double progress() const { return value; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double value;
};

}  // namespace wendril
