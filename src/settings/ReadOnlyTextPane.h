#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace wendril {

// A selectable, scrollable text in a rounded, bordered box whose height follows the same
// line rule as the editor; the 12 inset lies inside the scrolled content.
class ReadOnlyTextPane : public QWidget {
 public:
  ReadOnlyTextPane(const QString& text, double minimumHeight, double maximumHeight, bool monospaced,
                   QWidget* parent = nullptr);

  QLabel* label() const { return textLabel; }

 private:
  QLabel* textLabel;
};

}  // namespace wendril
