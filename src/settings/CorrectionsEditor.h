#pragma once

#include <QString>
#include <QWidget>

namespace wendril {

class BorderedTextEditor;

// A block of correction hints: a title, an editor 96 to 160 high and a line of guidance.
class CorrectionsEditor : public QWidget {
 public:
  CorrectionsEditor(const QString& title, const QString& text, const QString& prompt, QWidget* parent = nullptr);

  BorderedTextEditor* editor() const { return textEditor; }

 private:
  BorderedTextEditor* textEditor;
};

}  // namespace wendril
