#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;

namespace wendril {

// An editable multi-line text in a rounded, bordered box that grows 20 per line, between a
// minimum and a maximum height; beyond the maximum its content scrolls.
class BorderedTextEditor : public QWidget {
  Q_OBJECT

 public:
  BorderedTextEditor(const QString& text, double minimumHeight, double maximumHeight, bool monospaced,
                     QWidget* parent = nullptr);

  // The height of the text area for a text: 20 per line feed-separated line plus 28, raised
  // to the minimum, then lowered to the maximum (the maximum wins a conflict).
  static double heightRule(const QString& text, double minimumHeight, double maximumHeight);

  QString text() const;
  void setText(const QString& text);
  QPlainTextEdit* editor() const { return edit; }

 signals:
  // The user (or setText) changed the text.
  void textChanged(const QString& text);

 private:
  void fitHeight();

  double minimumHeight;
  double maximumHeight;
  QPlainTextEdit* edit;
};

}  // namespace wendril
