#pragma once

#include <QAbstractButton>

namespace wendril {

// A capsule button of the copy history's filter row; the selected one stands out.
class GlassFilterChip : public QAbstractButton {
  Q_OBJECT

 public:
  GlassFilterChip(const QString& label, bool isSelected, QWidget* parent = nullptr);

  bool isSelected() const { return selected; }
  void setSelected(bool isSelected);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont labelFont() const;

  bool selected;
};

}  // namespace wendril
