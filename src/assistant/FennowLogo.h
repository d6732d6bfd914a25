#pragma once

#include <QWidget>

namespace wendril {

// The assistant's character in a square of `size`: the app's "wendril-character" picture,
// else a small ghost drawn in its place.
class FennowLogo final : public QWidget {
  Q_OBJECT

 public:
  explicit FennowLogo(qreal size, QWidget* parent = nullptr);

  qreal size() const { return side; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal side;
};

}  // namespace wendril
