#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;

namespace wendril {

// One card of the setup step: a symbol, a title and subtitle, and on the right either the
// check mark (complete) or the row's action view.
class SetupRow : public QFrame {
  Q_OBJECT

 public:
  SetupRow(QString icon, const QString& title, QWidget* parent = nullptr);

  // A problem the user should act on is shown in red.
  void setSubtitle(const QString& subtitle, bool isProblem = false);
  void setComplete(bool complete);
  // Replaces the action view (nothing: none); the row takes ownership. Hidden while complete.
  void setAction(QWidget* action);

  bool isComplete() const { return complete; }
  QString subtitle() const;
  bool subtitleIsProblem() const { return problem; }
  QWidget* action() const { return actionView; }
  QLabel* checkMark() const { return checkLabel; }

 private:
  void refreshIcon();

  QString icon;
  bool complete = false;
  bool problem = false;
  QLabel* iconLabel;
  QLabel* titleLabel;
  QLabel* subtitleLabel;
  QLabel* checkLabel;
  QHBoxLayout* trailing;
  QWidget* actionView = nullptr;
};

}  // namespace wendril
