#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace wendril {

// A key's name in a small tinted capsule; with no tint, the primary text colour.
class KeyChip : public QLabel {
 public:
  explicit KeyChip(const QString& label, std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor tintColor() const;

  std::optional<QColor> tint;
};

}  // namespace wendril
