#pragma once

#include <QTimer>
#include <QWidget>

namespace wendril {

// An indeterminate spinner: an arc that turns while the widget is shown.
class ActivitySpinner : public QWidget {
  Q_OBJECT

 public:
  explicit ActivitySpinner(int diameter, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  QTimer timer;
  int angle = 0;
};

}  // namespace wendril
