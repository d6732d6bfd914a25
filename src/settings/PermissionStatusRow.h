#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace wendril {

// One grant: a green check or a red cross, its name, and a "Grant" button while it is missing.
class PermissionStatusRow : public QWidget {
 public:
  PermissionStatusRow(const QString& title, bool isGranted, std::function<void()> action, QWidget* parent = nullptr);

  void setGranted(bool granted);
  bool isGranted() const { return granted; }
  QPushButton* grantButton() const { return button; }

 private:
  bool granted;
  std::function<void()> action;
  QLabel* symbol;
  QPushButton* button;
};

}  // namespace wendril
