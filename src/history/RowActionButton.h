#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

namespace wendril {

// A square icon button of a copy-history row: the symbol on a faint rounded square.
class RowActionButton : public QAbstractButton {
  Q_OBJECT

 public:
  RowActionButton(const QString& icon, const QString& help, std::optional<QColor> tint, QWidget* parent = nullptr);

  // Changes what the button shows, e.g. the copy button's checkmark.
  void setLook(const QString& icon, const QString& help, std::optional<QColor> tint);

  QString icon() const { return iconName; }
  QString help() const { return toolTip(); }
  std::optional<QColor> tint() const { return tintColor; }

  QSize sizeHint() const override { return {28, 28}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString iconName;
  std::optional<QColor> tintColor;
};

}  // namespace wendril
