#pragma once

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace wendril {

// A titled card: the title in small capitals above a rounded body that stacks its content.
class SettingsCard : public QWidget {
 public:
  explicit SettingsCard(const QString& title, QWidget* parent = nullptr);

  // Adds one item to the body's stack, leading-aligned.
  void addContent(QWidget* content);
  // The body's stack, for spacing and non-widget items.
  QVBoxLayout* content() const { return bodyLayout; }
  QString title() const { return cardTitle; }

 private:
  QString cardTitle;
  QVBoxLayout* bodyLayout;
};

}  // namespace wendril
