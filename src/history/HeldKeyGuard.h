#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace wendril {

// Keeps keys that were already down when a window came forward (the chord that opened it)
// from typing into it: their repeats are dropped until the key is pressed afresh in the window,
// and so is a key held with Super, which never types. Lives as long as the window.
class HeldKeyGuard : public QObject {
 public:
  explicit HeldKeyGuard(QWidget* window);
  ~HeldKeyGuard() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window;
  // Keys whose press reached the window and that have not been released since.
  QSet<int> pressedHere;
};

}  // namespace wendril
