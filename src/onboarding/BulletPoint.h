#pragma once

#include <QWidget>

namespace wendril {

// One line of a list: a bullet and its text.
class BulletPoint : public QWidget {
  Q_OBJECT

 public:
  explicit BulletPoint(const QString& text, QWidget* parent = nullptr);
};

}  // namespace wendril
