#include "settings/BorderedTextEditor.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "settings/RoundedPanel.h"
#include "settings/SettingsStyle.h"

namespace wendril {

double BorderedTextEditor::heightRule(const QString& text, double minimumHeight, double maximumHeight) {
  const qsizetype lines = std::max<qsizetype>(1, text.count(u'\n') + 1);
  const double natural = double(lines) * 20.0 + 28.0;
  return std::min(std::max(natural, minimumHeight), maximumHeight);
}

BorderedTextEditor::BorderedTextEditor(const QString& text, double minimumHeight, double maximumHeight, bool monospaced,
                                       QWidget* parent)
    : QWidget(parent), minimumHeight(minimumHeight), maximumHeight(maximumHeight) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new RoundedPanel(
      12, [](const QPalette& palette) { return palette.color(QPalette::Base); },
      [](const QPalette& palette) { return palette.color(QPalette::Mid); }, this);
  outer->addWidget(box);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(10, 10, 10, 10);
  edit = new QPlainTextEdit(text, box);
  edit->setFrameShape(QFrame::NoFrame);
  edit->viewport()->setAutoFillBackground(false);
  edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
  QFont font = settingsStyle::body();
  if (monospaced) {
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(settingsStyle::body().pixelSize());
  }
  edit->setFont(font);
  inner->addWidget(edit);
  connect(edit, &QPlainTextEdit::textChanged, this, [this] {
    fitHeight();
    emit textChanged(edit->toPlainText());
  });
  fitHeight();
}

QString BorderedTextEditor::text() const { return edit->toPlainText(); }

void BorderedTextEditor::setText(const QString& text) {
  if (text != edit->toPlainText()) edit->setPlainText(text);
}

void BorderedTextEditor::fitHeight() {
  edit->setFixedHeight(int(std::lround(heightRule(edit->toPlainText(), minimumHeight, maximumHeight))));
}

}  // namespace wendril
