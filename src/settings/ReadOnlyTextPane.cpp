/*
 * Shows a fixed text inside a rounded panel, with a scroll area between the panel and the label.
 * The panel's height is worked out once from the text and the two limits; longer text scrolls
 * inside it.
 */
#include "settings/ReadOnlyTextPane.h"

#include <QFontDatabase>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "settings/BorderedTextEditor.h"
#include "settings/RoundedPanel.h"
#include "settings/SettingsStyle.h"

namespace wendril {

ReadOnlyTextPane::ReadOnlyTextPane(const QString& text, double minimumHeight, double maximumHeight, bool monospaced,
                                   QWidget* parent)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new RoundedPanel(
      12, [](const QPalette& palette) { return palette.color(QPalette::Base); },
      [](const QPalette& palette) { return palette.color(QPalette::Mid); }, this);
  box->setFixedHeight(int(std::lround(BorderedTextEditor::heightRule(text, minimumHeight, maximumHeight))));
  outer->addWidget(box);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(1, 1, 1, 1);
  auto* scroll = new QScrollArea(box);
  scroll->setFrameShape(QFrame::NoFrame);
  // The label follows the viewport's width, which word wrap needs; without it the text would keep
  // its own width.
  scroll->setWidgetResizable(true);
  // Lets the panel's base colour show through the scroll area and its viewport.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  inner->addWidget(scroll);
  textLabel = new QLabel(text);
  // Transcripts and window text, shown as written even when they look like markup.
  textLabel->setTextFormat(Qt::PlainText);
  textLabel->setWordWrap(true);
  textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Together with the 1 pixel the box keeps for its border, 11 makes the 12 inset.
  textLabel->setContentsMargins(11, 11, 11, 11);
  QFont font = settingsStyle::body();
  if (monospaced) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font brings its own size, so the body size is put back.
    font.setPixelSize(settingsStyle::body().pixelSize());
  }
  textLabel->setFont(font);
  // The label was created without a parent; the scroll area takes ownership here.
  scroll->setWidget(textLabel);
}

}  // namespace wendril
