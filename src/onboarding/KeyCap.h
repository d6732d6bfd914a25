#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace wendril {

// A key badge: orange while waiting, red while the key is held, plain when not highlighted.
class KeyCap : public QWidget {
  Q_OBJECT

 public:
  KeyCap(QString label, bool highlighted, bool isActive, QWidget* parent = nullptr);

  void setActive(bool active);
  bool isActive() const { return active; }
  const QString& label() const { return text; }
  QColor fillColor() const;

  QSize sizeHint() const override;
  int animationDuration = 200;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text;
  bool highlighted;
  bool active;
  // 0 shows the waiting colour, 1 the held colour.
  double blend;
  QVariantAnimation animation;
};

}  // namespace wendril
