/*
 * Builds, fills and paints the widget for one copy-history entry, and works out the bounded
 * excerpt of its text that the widget shows. The constructor makes the children once and leaves
 * them mostly blank; `bind` fills them, both at the end of construction and whenever the row is
 * given another entry. `preview` is static and needs no widget, so its result can be kept by the
 * caller and handed to `bind`. Hovered, copied and expanded are plain flags on the row, and
 * `updateActions` turns them into which buttons show and how they look, so it has to run after one
 * of them changes.
 */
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
// Enough code units for 61 characters of any ordinary script; a text that is longer without
// reaching them is made of absurdly long characters and counts as long.
constexpr qsizetype graphemeWindow = 2000;

// Counts by stepping from one character boundary to the next until the finder reports -1 at the
// end. Empty text gives 0. The cost grows with the text, so `preview` passes it only the first
// window.
int graphemeCount(QStringView text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), static_cast<int>(text.size()));
  int count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

// Where to cut `text` at most `length` code units in without splitting a surrogate pair.
qsizetype cutAt(QStringView text, qsizetype length) {
  if (length >= text.size()) return text.size();
  // The unit before the cut is the first half of a pair, so the cut moves back by one: a limit of
  // 1000 with a high surrogate at index 999 gives 999. The result can therefore be one less than
  // asked, never more.
  if (length > 0 && text.at(length - 1).isHighSurrogate()) --length;
  return length;
}

}  // namespace

// The kind's symbol on a faint disc of the kind's colour.
class CopyHistoryRow::Badge final : public QWidget {
 public:
  Badge(CopyHistoryEntryType type, QWidget* parent) : QWidget(parent), type(type) { setFixedSize(32, 32); }

  // Repaints only on a real change, since a reused row is often bound to another entry of the same
  // kind.
  void setType(CopyHistoryEntryType newType) {
    if (type == newType) return;
    type = newType;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor disc = historyStyle::typeColor(type);
    // Only this copy of the colour is made faint; the symbol below asks for the colour again and
    // is drawn at full strength.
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

// The entry's text: one elided line, or every line wrapped to the width (long words and paths
// break anywhere rather than run out of the row).
class CopyHistoryRow::RowText final : public QWidget {
 public:
  explicit RowText(QWidget* parent) : QWidget(parent) {
    setFont(historyStyle::font(13));
    // The ignored horizontal policy keeps a long line from widening the row. The height-for-width
    // flag makes the layout ask `heightForWidth`, which the wrapped text depends on.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void setTexts(const QString& newFirstLine, const QString& newExpandedText) {
    firstLine = newFirstLine;
    expandedText = newExpandedText;
    // The cached layout is keyed by width alone, so new text must reset it, or `lay` would return
    // the old text's height at an unchanged width.
    laidOutWidth = -1;
    updateGeometry();
    update();
  }

  void setExpanded(bool isExpanded) {
    expanded = isExpanded;
    updateGeometry();
    update();
  }

  // The collapsed text is elided against the current width on each call, so it follows a resize
  // with nothing to invalidate.
  QString visible() const {
    if (expanded) return expandedText;
    return fontMetrics().elidedText(firstLine, Qt::ElideRight, width());
  }

  bool hasHeightForWidth() const override { return true; }
  // Collapsed, the height is one line of the font whatever the text or width. Expanded, the
  // fractional layout height is rounded up so that the last line is not clipped.
  int heightForWidth(int width) const override {
    if (!expanded) return fontMetrics().height();
    return qCeil(lay(width));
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
    // The layout may last have been measured at some other width while the parent was asking for
    // heights, so it is brought to the real width before drawing. At an unchanged width this costs
    // nothing.
    lay(width());
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  // Lays the expanded text out at `width`, once per width.
  qreal lay(int width) const {
    // Keeps the width at 1 or more, which also keeps it apart from the -1 that marks the cache as
    // empty.
    width = std::max(width, 1);
    if (laidOutWidth == width) return laidOutHeight;
    QString laidOut = expandedText;
    // QTextLayout starts a new line at a line separator, not at a newline character. The swap is
    // made on a copy, so `visible` still returns the text with its newlines.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(laidOut);
    layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
    laidOutWidth = width;
    laidOutHeight = y;
    return y;
  }

  QString firstLine;
  QString expandedText;
  bool expanded = false;
  // Mutable because the const `heightForWidth` fills the cache through `lay`.
  mutable QTextLayout layout;
  mutable int laidOutWidth = -1;
  mutable qreal laidOutHeight = 0;
};

// The clock is held by reference and must outlive the row.
CopyHistoryRow::CopyHistoryRow(CopyHistoryEntry entry, bool isCopied, std::function<void()> onCopy,
                               std::function<void()> onDelete, const Clock& clock, QWidget* parent)
    : QWidget(parent), copied(isCopied), onCopy(std::move(onCopy)), onDelete(std::move(onDelete)), clock(clock) {
  setAttribute(Qt::WA_Hover);
  // As tall as its content, never stretched by the list.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 11, 16, 11);
  row->setSpacing(12);

  auto* badgeColumn = new QVBoxLayout;
  badgeColumn->setContentsMargins(0, 1, 0, 0);
  badge = new Badge(entry.type, this);
  badgeColumn->addWidget(badge);
  // The stretch keeps the badge at the top when the expanded text makes the row taller.
  badgeColumn->addStretch();
  row->addLayout(badgeColumn);

  auto* textColumn = new QVBoxLayout;
  textColumn->setSpacing(4);
  textView = new RowText(this);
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
  timeLabel = metaLabel(QString(), historyStyle::monospacedDigitFont(11));
  metaLabel(QStringLiteral("\u00B7"), historyStyle::font(11));
  typeLabel = metaLabel(QString(), historyStyle::font(11));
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

  // The buttons sit in a holder whose size `bind` fixes, so showing or hiding them on hover does
  // not move or rewrap the text.
  actions = new QWidget(this);
  auto* buttons = new QHBoxLayout(actions);
  buttons->setContentsMargins(0, 1, 0, 0);
  buttons->setSpacing(5);
  buttons->addStretch();
  expandAction = new RowActionButton(QString(), QString(), std::nullopt, actions);
  connect(expandAction, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded); });
  buttons->addWidget(expandAction);
  copyAction = new RowActionButton(QString(), QString(), std::nullopt, actions);
  connect(copyAction, &QAbstractButton::clicked, this, [this] {
    // `this->` picks the member: the bare name would be the constructor's parameter, already moved
    // from and gone by the time of a click. An empty callback is skipped.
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

  const Preview shown = preview(entry.text);
  // Comes last because `bind` touches the children and the layout made above.
  bind(entry, shown, isCopied, false, false);
}

bool CopyHistoryRow::isExpandable(const QString& text) { return preview(text).expandable; }

CopyHistoryRow::Preview CopyHistoryRow::preview(const QString& text) {
  Preview result;
  const QStringView whole(text);
  const QStringView start = whole.left(cutAt(whole, graphemeWindow));
  const qsizetype lineEnd = start.indexOf(QLatin1Char('\n'));
  // The cheap tests come first, so characters are counted only for a single line within the
  // window. A line of 60 letters is not expandable and one of 61 is; "hi" followed by a newline
  // is, because of the newline. A newline beyond the window need not be found, as such a text
  // already passes the length test.
  result.expandable = lineEnd >= 0 || whole.size() > graphemeWindow || graphemeCount(start) > expandThreshold;

  const QStringView line = lineEnd >= 0 ? start.left(lineEnd) : start;
  result.firstLine = line.left(cutAt(line, firstLineCharacters)).toString();

  qsizetype cut = cutAt(whole, expandedCharacters);
  qsizetype from = 0;
  for (int lines = 1; from < cut; ++lines) {
    const qsizetype next = whole.left(cut).indexOf(QLatin1Char('\n'), from);
    if (next < 0) break;
    if (lines == expandedLines) {
      cut = next;
      break;
    }
    from = next + 1;
  }
  result.expandedText = whole.left(cut).toString();
  // The ellipsis marks that something was left out: 6,000 letters on one line become 5,000 and the
  // ellipsis.
  if (cut < whole.size()) result.expandedText += QChar(0x2026);
  return result;
}

void CopyHistoryRow::bind(const CopyHistoryEntry& entry, const Preview& shown, bool isCopied, bool isExpanded,
                          bool missing) {
  // Compared before `shownEntry` is overwritten on the next line, or every entry would look like
  // the same one.
  const bool otherEntry = entry.id != shownEntry.id;
  shownEntry = entry;
  shownPreview = shown;
  badge->setType(entry.type);
  textView->setTexts(shown.firstLine, shown.expandedText);
  typeLabel->setText(historyStyle::typeLabel(entry.type));
  // `actionsWidth` reads `shownPreview`, so that has to be set first.
  actions->setFixedSize(actionsWidth(), 28 + 1);
  refreshRelativeTime();
  copied = isCopied;
  // A request to expand is dropped for a text with nothing more to show. The flag is set here
  // directly, since `setExpanded` would emit `expandedChanged`.
  expanded = isExpanded && shown.expandable;
  textView->setExpanded(expanded);
  showLess->setVisible(expanded);
  setFilesMissing(missing);
  // A reused row can land under a resting pointer or leave it, so the hover is read afresh instead
  // of carried over from the last entry. Binding the same entry again keeps the hover as it was.
  if (otherEntry) hovered = underMouse();
  updateActions();
  // New texts, new widths: laid out now rather than on a later turn, so the row is never shown
  // with the last entry's measures.
  layout()->activate();
  update();
}

void CopyHistoryRow::setCopied(bool isCopied) {
  if (copied == isCopied) return;
  copied = isCopied;
  updateActions();
}

void CopyHistoryRow::setExpanded(bool isExpanded) {
  if (expanded == isExpanded || (isExpanded && !shownPreview.expandable)) return;
  expanded = isExpanded;
  textView->setExpanded(expanded);
  showLess->setVisible(expanded);
  updateActions();
  // Emitted last, so a slot that reads the row finds the text and buttons already in the new
  // state.
  emit expandedChanged(expanded);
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
  // `isVisibleTo` asks whether the button would show if the row did, so the answer holds even
  // while the row or its window is hidden.
  return shownPreview.expandable && expandAction->isVisibleTo(this) ? expandAction : nullptr;
}
RowActionButton* CopyHistoryRow::copyButton() const { return copyAction->isVisibleTo(this) ? copyAction : nullptr; }
RowActionButton* CopyHistoryRow::deleteButton() const {
  return deleteAction->isVisibleTo(this) ? deleteAction : nullptr;
}

// Depends on the entry only, not on the hover, so the text keeps its width as the buttons come and
// go.
int CopyHistoryRow::actionsWidth() const { return shownPreview.expandable ? 100 : 66; }

void CopyHistoryRow::updateActions() {
  // A copied row keeps its buttons after the pointer leaves, so the checkmark stays in view until
  // `setCopied(false)` or another `bind` clears it.
  const bool shown = hovered || copied;
  expandAction->setLook(expanded ? QStringLiteral("chevron.up") : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                        expanded ? QStringLiteral("Collapse") : QStringLiteral("Expand"), std::nullopt);
  expandAction->setVisible(shown && shownPreview.expandable);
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
  // A parent paints before its children, so this tint lies beneath the text and the buttons.
  painter.fillRect(rect(), historyStyle::primary(palette(), 0.04));
}

}  // namespace wendril
