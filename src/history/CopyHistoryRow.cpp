#include "history/CopyHistoryRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QtMath>

#include "history/HistoryStyle.h"
#include "history/HistorySymbols.h"
#include "history/RowActionButton.h"

namespace wendril {

namespace {

constexpr int expandThreshold = 60;

int graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// The kind's symbol on a faint disc of the kind's colour.
class Badge final : public QWidget {
 public:
  Badge(CopyHistoryEntryType type, QWidget* parent) : QWidget(parent), type(type) { setFixedSize(32, 32); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor disc = historyStyle::typeColor(type);
    disc.setAlphaF(0.12f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(rect());
    const int size = 15;
    painter.drawPixmap(QPoint((width() - size) / 2, (height() - size) / 2),
                       HistorySymbols::pixmap(historyStyle::typeSymbol(type), historyStyle::typeColor(type), size,
                                              devicePixelRatioF()));
  }

 private:
  CopyHistoryEntryType type;
};

}  // namespace

// The entry's text: one elided line, or every line wrapped to the width (long words and paths
// break anywhere rather than run out of the row).
class CopyHistoryRow::RowText final : public QWidget {
 public:
  RowText(const QString& text, QWidget* parent) : QWidget(parent), text(text) {
    setFont(historyStyle::font(13));
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void setExpanded(bool isExpanded) {
    expanded = isExpanded;
    updateGeometry();
    update();
  }

  QString firstLine() const { return text.section(QLatin1Char('\n'), 0, 0); }
  QString visible() const {
    if (expanded) return text;
    return fontMetrics().elidedText(firstLine(), Qt::ElideRight, width());
  }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (!expanded) return fontMetrics().height();
    QTextLayout layout;
    return qCeil(lay(layout, width));
  }
  QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 400)}; }
  QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(historyStyle::primary(palette()));
    if (!expanded) {
      painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, visible());
      return;
    }
    QTextLayout layout;
    lay(layout, width());
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  qreal lay(QTextLayout& layout, int width) const {
    QString laidOut = text;
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(laidOut);
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(width, 1));
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    return y;
  }

  QString text;
  bool expanded = false;
};

CopyHistoryRow::CopyHistoryRow(CopyHistoryEntry entry, bool isCopied, std::function<void()> onCopy,
                               std::function<void()> onDelete, const Clock& clock, QWidget* parent)
    : QWidget(parent),
      shownEntry(std::move(entry)),
      copied(isCopied),
      expandable(isExpandable(shownEntry.text)),
      onCopy(std::move(onCopy)),
      onDelete(std::move(onDelete)),
      clock(clock) {
  setAttribute(Qt::WA_Hover);
  // As tall as its content, never stretched by the list.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 11, 16, 11);
  row->setSpacing(12);

  auto* badgeColumn = new QVBoxLayout;
  badgeColumn->setContentsMargins(0, 1, 0, 0);
  badgeColumn->addWidget(new Badge(shownEntry.type, this));
  badgeColumn->addStretch();
  row->addLayout(badgeColumn);

  auto* textColumn = new QVBoxLayout;
  textColumn->setSpacing(4);
  textView = new RowText(shownEntry.text, this);
  textColumn->addWidget(textView);
  auto* meta = new QHBoxLayout;
  meta->setSpacing(8);
  const QColor faint = historyStyle::quaternary(palette());
  auto metaLabel = [&](const QString& text, const QFont& font) {
    auto* label = new QLabel(text, this);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, faint);
    label->setPalette(colours);
    meta->addWidget(label);
    return label;
  };
  timeLabel = metaLabel(shownEntry.relativeTime(clock.now()), historyStyle::monospacedDigitFont(11));
  metaLabel(QStringLiteral("\u00B7"), historyStyle::font(11));
  metaLabel(historyStyle::typeLabel(shownEntry.type), historyStyle::font(11));
  missingLabel = metaLabel(QStringLiteral("Files no longer exist"), historyStyle::font(11, QFont::DemiBold));
  QPalette warning = missingLabel->palette();
  warning.setColor(QPalette::WindowText, historyStyle::red());
  missingLabel->setPalette(warning);
  missingLabel->hide();
  meta->addStretch();
  showLess = new QPushButton(QStringLiteral("Show less"), this);
  showLess->setFlat(true);
  showLess->setFont(historyStyle::font(11));
  showLess->setCursor(Qt::PointingHandCursor);
  QPalette linkColours = showLess->palette();
  linkColours.setColor(QPalette::ButtonText, historyStyle::secondary(palette()));
  showLess->setPalette(linkColours);
  showLess->hide();
  connect(showLess, &QPushButton::clicked, this, [this] { setExpanded(false); });
  meta->addWidget(showLess);
  textColumn->addLayout(meta);
  textColumn->addStretch();
  row->addLayout(textColumn, 1);

  actions = new QWidget(this);
  actions->setFixedSize(actionsWidth(), 28 + 1);
  auto* buttons = new QHBoxLayout(actions);
  buttons->setContentsMargins(0, 1, 0, 0);
  buttons->setSpacing(5);
  buttons->addStretch();
  if (expandable) {
    expandAction = new RowActionButton(QString(), QString(), std::nullopt, actions);
    connect(expandAction, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded); });
    buttons->addWidget(expandAction);
  }
  copyAction = new RowActionButton(QString(), QString(), std::nullopt, actions);
  connect(copyAction, &QAbstractButton::clicked, this, [this] {
    if (this->onCopy) this->onCopy();
  });
  buttons->addWidget(copyAction);
  deleteAction = new RowActionButton(QStringLiteral("trash"), QStringLiteral("Delete"), historyStyle::red(), actions);
  connect(deleteAction, &QAbstractButton::clicked, this, [this] {
    if (this->onDelete) this->onDelete();
  });
  buttons->addWidget(deleteAction);
  auto* actionsColumn = new QVBoxLayout;
  actionsColumn->addWidget(actions);
  actionsColumn->addStretch();
  row->addLayout(actionsColumn);
  updateActions();
}

bool CopyHistoryRow::isExpandable(const QString& text) {
  return text.contains(QLatin1Char('\n')) || graphemeCount(text) > expandThreshold;
}

void CopyHistoryRow::setCopied(bool isCopied) {
  if (copied == isCopied) return;
  copied = isCopied;
  updateActions();
}

void CopyHistoryRow::setExpanded(bool isExpanded) {
  if (expanded == isExpanded) return;
  expanded = isExpanded;
  textView->setExpanded(expanded);
  showLess->setVisible(expanded);
  updateActions();
}

void CopyHistoryRow::setHovered(bool isHovered) {
  if (hovered == isHovered) return;
  hovered = isHovered;
  updateActions();
  update();
}

void CopyHistoryRow::setFilesMissing(bool missing) {
  filesMissing = missing;
  missingLabel->setVisible(missing);
}

void CopyHistoryRow::refreshRelativeTime() { timeLabel->setText(shownEntry.relativeTime(clock.now())); }

QString CopyHistoryRow::visibleText() const { return textView->visible(); }

RowActionButton* CopyHistoryRow::expandButton() const {
  return expandAction && expandAction->isVisibleTo(this) ? expandAction : nullptr;
}
RowActionButton* CopyHistoryRow::copyButton() const { return copyAction->isVisibleTo(this) ? copyAction : nullptr; }
RowActionButton* CopyHistoryRow::deleteButton() const {
  return deleteAction->isVisibleTo(this) ? deleteAction : nullptr;
}

int CopyHistoryRow::actionsWidth() const { return expandable ? 100 : 66; }

void CopyHistoryRow::updateActions() {
  const bool shown = hovered || copied;
  if (expandAction) {
    expandAction->setLook(
        expanded ? QStringLiteral("chevron.up") : QStringLiteral("arrow.up.left.and.arrow.down.right"),
        expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"), std::nullopt);
    expandAction->setVisible(shown);
  }
  if (copied) {
    copyAction->setLook(QStringLiteral("checkmark"), QStringLiteral("Copy to clipboard"), historyStyle::green());
  } else {
    copyAction->setLook(QStringLiteral("doc.on.doc"), QStringLiteral("Copy to clipboard"), std::nullopt);
  }
  copyAction->setVisible(shown);
  deleteAction->setVisible(shown);
}

void CopyHistoryRow::enterEvent(QEnterEvent*) { setHovered(true); }
void CopyHistoryRow::leaveEvent(QEvent*) { setHovered(false); }

void CopyHistoryRow::paintEvent(QPaintEvent*) {
  if (!hovered) return;
  QPainter painter(this);
  painter.fillRect(rect(), historyStyle::primary(palette(), 0.04));
}

}  // namespace wendril
