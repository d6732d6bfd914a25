/*
 * Stacks a heading, a bordered text editor and a wrapped line of guidance in one widget. The title
 * serves twice, as the visible heading and as the accessible name of the inner editor. Callers
 * reach the text through `editor()`, and Qt's parent chain deletes the children with this widget.
 */
#include "settings/CorrectionsEditor.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "settings/BorderedTextEditor.h"
#include "settings/SettingsStyle.h"

namespace wendril {

CorrectionsEditor::CorrectionsEditor(const QString& title, const QString& text, const QString& prompt, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(6);
  auto* heading = new QLabel(title, this);
  heading->setFont(settingsStyle::subheadline(QFont::Medium));
  layout->addWidget(heading);
  textEditor = new BorderedTextEditor(text, 96, 160, false, this);
  textEditor->editor()->setAccessibleName(title);
  layout->addWidget(textEditor);
  auto* guidance = new QLabel(prompt, this);
  guidance->setWordWrap(true);
  guidance->setFont(settingsStyle::caption());
  guidance->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
  layout->addWidget(guidance);
}

}  // namespace wendril
