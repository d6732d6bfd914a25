// The review of a spoken command: its header, what was captured (screenshots, removable
// chips, a preview of the text) and the action bar.
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextLayout>

#include "assistant/ChatPanelButton.h"
#include "assistant/ChatPanelStyle.h"
#include "assistant/ContextBubbleView.h"
#include "assistant/FennowChatSession.h"
#include "assistant/FennowLogo.h"
#include "assistant/FlowLayout.h"
#include "core/TextUnits.h"

namespace wendril {

using namespace chatPanelStyle;

namespace {

const QRegularExpression& lineBreaks() {
  // The pair "\r\n" comes first so that it counts as one break; matched singly, it would leave an
  // empty line between the two. The pattern is static and so is built once.
  static const QRegularExpression pattern(
      QStringLiteral("\\r\\n|[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
  return pattern;
}

// Tabs and Unicode space separators count as blank, the no-break space among them. For a line of
// blanks start meets end, and the result is empty.
QString trimmedLine(const QString& line) {
  qsizetype start = 0, end = line.size();
  const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
  while (start < end && blank(line[start])) ++start;
  while (end > start && blank(line[end - 1])) --end;
  return line.sliced(start, end - start);
}

bool holdsLink(const QString& line) {
  return line.contains(QLatin1String("http")) || line.contains(QLatin1String("www.")) ||
         line.contains(QLatin1String(".com/"));
}

// The index, among the context's lines, of the line the "url" chip stands for.
std::optional<qsizetype> linkLineIndex(const QStringList& lines) {
  // Only the first five lines are searched, blank ones included in the count, so the index fits
  // any list split from the same context with lineBreaks().
  for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 5); ++i) {
    if (holdsLink(trimmedLine(lines[i]))) return i;
  }
  return std::nullopt;
}

// `text` cut to what `font` lays out in `lines` lines of `width`, ending in "…" when cut.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines) {
  QTextLayout layout(text, font);
  QTextOption option;
  // Lines break between words where they can and inside a word where they must, so a long address
  // cannot run past the width.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int count = 0;
  qsizetype end = text.size();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    // Layout stops at the last allowed line, and end becomes the position after it. When the text
    // runs out earlier, end keeps the full length and the text is returned uncut.
    if (++count == lines) {
      end = line.textStart() + line.textLength();
      break;
    }
  }
  layout.endLayout();
  if (end >= text.size()) return text;
  QString kept = text.left(end);
  while (kept.endsWith(QLatin1Char('\n')) || kept.endsWith(QLatin1Char(' '))) kept.chop(1);
  // One more character gives way to the ellipsis, so "abcdef" becomes "abcde…"; the lower bound of
  // 0 covers a text that was all blanks.
  return kept.left(std::max<qsizetype>(0, kept.size() - 1)) + QStringLiteral("…");
}

// A screenshot filling 80 × 50 with rounded corners and a faint outline.
class ScreenshotThumbnail final : public QWidget {
 public:
  ScreenshotThumbnail(QImage image, QWidget* parent) : QWidget(parent), image(std::move(image)) {
    setFixedSize(80, 50);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The half-pixel inset puts the one-pixel outline on whole pixels.
    const QRectF frame(0.5, 0.5, 79, 49);
    QPainterPath shape;
    shape.addRoundedRect(frame, 4, 4);
    painter.setClipPath(shape);
    QSizeF filled = image.deviceIndependentSize();
    // The picture is scaled to cover the frame, and the clip hides the excess: 1920 × 1080 becomes
    // about 87 × 49 over a frame of 79 × 49, losing some 4 pixels on each side.
    filled.scale(frame.size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF(frame.center() - QPointF(filled.width() / 2, filled.height() / 2), filled), image);
    // The outline is stroked after the clip is lifted, as the clip would cut off its outer half.
    painter.setClipping(false);
    painter.strokePath(shape, QPen(white(0.1), 1));
  }

 private:
  QImage image;
};

// The capsule behind a chip.
class ChipBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(shape, white(0.06));
    painter.strokePath(shape, QPen(white(0.08), 1));
  }
};

}  // namespace

// Applications whose windows gave text come first; only when there are none are all captured names
// used. Repeats are dropped in order of appearance, so windows of A, B and A give "A, B".
QString ContextBubbleView::capturedApplicationName() const {
  QStringList names;
  for (const FennowChatCapturedWindow& window : chatSession.capturedWindows()) {
    if (window.contextText && !names.contains(window.appName)) names.append(window.appName);
  }
  if (names.isEmpty()) {
    for (const QString& name : chatSession.capturedAppNames()) {
      if (!names.contains(name)) names.append(name);
    }
  }
  return names.join(QStringLiteral(", "));
}

QList<ContextBubbleView::ContextChip> ContextBubbleView::contextChips(const QString& context) const {
  QList<ContextChip> chips;
  // The application the context was captured from, not whichever is in front now.
  if (const QString app = capturedApplicationName(); !app.isEmpty()) {
    chips.append({appChipKey, appChipKey, QStringLiteral("💻"), app});
  }
  const QStringList lines = context.split(lineBreaks());
  if (const std::optional<qsizetype> index = linkLineIndex(lines)) {
    // The chip shows at most 40 characters, but removal goes by line index, so the whole line is
    // dropped and not just the part shown.
    chips.append({urlChipKey, urlChipKey, QStringLiteral("🔗"), firstCharacters(trimmedLine(lines[*index]), 40)});
  }
  return chips;
}

// Keeps the first eight lines that are neither blank nor hold "http", each trimmed. The caller
// shortens the result further to the lines that fit.
QString ContextBubbleView::contextPreviewText(const QString& context) {
  QStringList kept;
  for (const QString& line : context.split(lineBreaks())) {
    const QString trimmed = trimmedLine(line);
    if (trimmed.isEmpty() || trimmed.contains(QLatin1String("http"))) continue;
    kept.append(trimmed);
    if (kept.size() == 8) break;
  }
  return kept.join(QLatin1Char('\n'));
}

void ContextBubbleView::removeContextChip(const QString& key) {
  // The captured text itself is not touched; the chip row and bundleContext() look the key up
  // here, so it must be inserted before the refresh.
  removedKeys.insert(key);
  refresh();
}

// Applies the removed chips to the context. Without the application's chip nothing is left,
// without the link's chip its line is missing, and otherwise the context is returned unchanged.
std::optional<QString> ContextBubbleView::bundleContext(const std::optional<QString>& context) const {
  if (!context || context->isEmpty()) return context;
  bool dropLink = false;
  // The chips are worked out anew from this context, so a removed key has an effect only when the
  // context still yields that chip.
  for (const ContextChip& chip : contextChips(*context)) {
    if (!removedKeys.contains(chip.key)) continue;
    // The application's chip stands for everything read from its windows.
    if (chip.key == appChipKey) return std::nullopt;
    if (chip.key == urlChipKey) dropLink = true;
  }
  if (!dropLink) return context;
  // The split must match the one in contextChips(), or the index could name another line. Joining
  // again turns all kinds of line break into "\n".
  QStringList lines = context->split(lineBreaks());
  if (const std::optional<qsizetype> index = linkLineIndex(lines)) lines.removeAt(*index);
  const QString rest = lines.join(QLatin1Char('\n'));
  // A context that held only the link's line counts as no context, not as an empty one.
  if (rest.trimmed().isEmpty()) return std::nullopt;
  return rest;
}

QWidget* ContextBubbleView::reviewSection() {
  const QString command = chatSession.capturedCommand().value_or(QString());
  const std::optional<QString> context = chatSession.capturedScreenContext();
  auto* section = new QWidget(this);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The row has no parent yet; adding it to the column below hands its widgets to the section,
  // which then owns them.
  auto* header = new QHBoxLayout();
  header->setContentsMargins(20, 20, 20, 14);
  header->setAlignment(Qt::AlignTop);
  header->addWidget(new FennowLogo(28), 0, Qt::AlignTop);
  auto* commandLabel = label(command, textFont(15, QFont::Medium), Qt::white);
  commandLabel->setWordWrap(true);
  commandLabel->setAccessibleName(QStringLiteral("Command"));
  header->addWidget(commandLabel, 1, Qt::AlignTop);
  header->addWidget(closeButton(0.5), 0, Qt::AlignTop);
  column->addLayout(header);

  // Without captured text this whole part is left out, the screenshots included.
  if (context && !context->isEmpty()) column->addWidget(capturedContextSection(*context));
  column->addWidget(actionBar(command, context));
  return section;
}

QWidget* ContextBubbleView::capturedContextSection(const QString& context) {
  auto* section = new QWidget(this);
  section->setObjectName(QStringLiteral("capturedContext"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  QFont headerFont = textFont(10, QFont::Bold);
  headerFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  auto* header = label(QStringLiteral("WHAT I CAPTURED"), headerFont, orange(0.6));
  header->setContentsMargins(20, 0, 20, 0);
  column->addWidget(header);

  if (!chatSession.capturedScreenshots().isEmpty()) column->addWidget(screenshotStrip());

  const QList<ContextChip> chips = contextChips(context);
  if (!chips.isEmpty()) {
    auto* row = new QWidget(section);
    row->setObjectName(QStringLiteral("contextChips"));
    auto* flow = new FlowLayout(chipSpacing, row);
    for (const ContextChip& chip : chips) {
      if (!removedKeys.contains(chip.key)) flow->addWidget(contextChipView(chip));
    }
    auto* padded = new QHBoxLayout();
    padded->setContentsMargins(20, 0, 20, 0);
    padded->addWidget(row);
    column->addLayout(padded);
  }

  // The preview shows what the bundle will carry.
  const QString preview = contextPreviewText(bundleContext(context).value_or(QString()));
  if (!preview.isEmpty()) {
    const QFont previewFont = textFont(12);
    // The 40 are the label's side margins of 20 each. The cut must use the width the label really
    // has, or wrapping could give more than four lines.
    auto* text = label(elidedToLines(preview, previewFont, bubbleWidth - 40, 4), previewFont, secondaryLabel());
    text->setObjectName(QStringLiteral("contextPreview"));
    text->setWordWrap(true);
    text->setContentsMargins(20, 4, 20, 0);
    column->addWidget(text);
  }
  return section;
}

QWidget* ContextBubbleView::screenshotStrip() {
  const QList<QImage>& screenshots = chatSession.capturedScreenshots();
  const QStringList& names = chatSession.capturedAppNames();
  auto* strip = new QWidget();
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(8, 8, 8, 8);
  row->setSpacing(8);
  for (qsizetype i = 0; i < screenshots.size(); ++i) {
    auto* item = new QVBoxLayout();
    item->setSpacing(4);
    item->addWidget(new ScreenshotThumbnail(screenshots[i], strip), 0, Qt::AlignHCenter);
    // Names belong to screenshots by position; a screenshot beyond the end of the names gets no
    // caption.
    if (i < names.size()) {
      auto* name = label(names[i], textFont(9), white(0.4));
      name->setMaximumWidth(80);
      name->setText(name->fontMetrics().elidedText(names[i], Qt::ElideRight, 80));
      item->addWidget(name, 0, Qt::AlignHCenter);
    }
    // The stretch holds the picture at the top, so items with and without a caption line up.
    item->addStretch(1);
    row->addLayout(item);
  }
  row->addStretch(1);

  auto* area = new QScrollArea(this);
  area->setObjectName(QStringLiteral("screenshotStrip"));
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // The strip is filled before it is handed over, because the area sizes it from its size hint at
  // this moment. The area owns it from here on.
  area->setWidget(strip);
  area->setFixedHeight(strip->sizeHint().height());
  auto* padded = new QWidget(this);
  auto* paddedRow = new QHBoxLayout(padded);
  paddedRow->setContentsMargins(12, 0, 12, 0);
  paddedRow->addWidget(area);
  return padded;
}

QWidget* ContextBubbleView::contextChipView(const ContextChip& chip) {
  auto* box = new ChipBox();
  box->setObjectName(QStringLiteral("chip-") + chip.key);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(5);
  const QString icon =
      chip.key == appChipKey ? QStringLiteral("computer-symbolic") : QStringLiteral("insert-link-symbolic");
  row->addWidget(symbol(icon, white(0.8), 11));
  row->addWidget(label(chip.text, textFont(11), white(0.8)));
  auto* remove = new ChatPanelButton(QStringLiteral("Remove ") + chip.text);
  remove->setObjectName(QStringLiteral("remove-") + chip.key);
  remove->row()->addWidget(symbol(QStringLiteral("window-close-symbolic"), white(0.3), 7));
  // The key is copied into the handler, since the chip is only a reference into the caller's list,
  // which is gone by the time of a click.
  connect(remove, &QAbstractButton::clicked, this, [this, key = chip.key] { removeContextChip(key); });
  row->addWidget(remove);
  // The size is fixed last, once the row holds everything that the size hint measures.
  box->setFixedSize(box->sizeHint());
  return box;
}

QWidget* ContextBubbleView::actionBar(const QString& command, const std::optional<QString>& context) {
  auto* area = new QWidget(this);
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(20, 8, 20, 20);
  column->setSpacing(8);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  bar->addStretch(1);
  // Desktop fonts run wider than the bubble was drawn for: tighter buttons when they must.
  for (const bool compact : {false, true}) {
    QList<QWidget*> buttons;
    int index = 0;
    buttons.append(actionButton(index++, BundleAction::send, command, context, compact));
    // Indexes stay without gaps: copy is 2 when Trello is set up and 1 when it is not.
    // actionButton() compares them with selectedAction, so the order here is also the order of
    // selection.
    if (trelloConfigured) buttons.append(actionButton(index++, BundleAction::trello, command, context, compact));
    buttons.append(actionButton(index, BundleAction::copy, command, context, compact));
    // Three buttons have two gaps of 8, so the sum starts at 16 before their own widths are added.
    // It is held against the bubble less its margins of 20 on either side.
    int width = bar->spacing() * static_cast<int>(buttons.size() - 1);
    for (QWidget* button : buttons) width += button->sizeHint().width();
    if (!compact && width > bubbleWidth - 40) {
      // These buttons have no parent and are in no layout yet, so nothing else would delete them.
      qDeleteAll(buttons);
      continue;
    }
    for (QWidget* button : buttons) bar->addWidget(button);
    break;
  }
  bar->addStretch(1);
  column->addLayout(bar);
  auto* hint = label(QStringLiteral("← → to switch · ⏎ to confirm · esc to cancel"), textFont(10), white(0.3));
  hint->setAlignment(Qt::AlignCenter);
  column->addWidget(hint);
  return area;
}

QWidget* ContextBubbleView::actionButton(int index, BundleAction action, const QString& command,
                                         const std::optional<QString>& context, bool compact) {
  // Compared once, while the button is built; the text colour, the icon and the frame all follow
  // from it.
  const bool selected = selectedAction == index;
  const QColor foreground = selected ? QColor(Qt::black) : white(0.8);
  QString title;
  switch (action) {
    case BundleAction::send:
      title = QStringLiteral("Send to Wendril");
      break;
    case BundleAction::trello:
      title = QStringLiteral("Add to Trello");
      break;
    case BundleAction::copy:
      title = QStringLiteral("Copy");
      break;
  }
  auto* button = new ChatPanelButton(title);
  button->setObjectName(QStringLiteral("action-%1").arg(index));
  button->setCheckable(false);
  // Compact padding saves 6 pixels on each side, 36 over three buttons, in addition to the smaller
  // font.
  const int padding = compact ? 8 : 14;
  button->row()->setContentsMargins(padding, 8, padding, 8);
  button->row()->setSpacing(5);
  if (action == BundleAction::send) {
    button->row()->addWidget(new FennowLogo(14));
  } else {
    const QString icon =
        action == BundleAction::trello ? QStringLiteral("view-list-symbolic") : QStringLiteral("edit-copy-symbolic");
    button->row()->addWidget(symbol(icon, foreground, 11));
  }
  button->row()->addWidget(label(title, textFont(compact ? 11 : 12, QFont::DemiBold), foreground));
  button->setFrame(selected ? orange() : white(0.08), selected ? orange() : QColor(Qt::transparent), 2, 8);
  // The command and context are copied into the handler, so a click passes on what this button was
  // built with, even if the session has captured something else since.
  connect(button, &QAbstractButton::clicked, this, [this, action, command, context] {
    switch (action) {
      case BundleAction::send:
        sendBundle(command, context);
        break;
      case BundleAction::trello:
        sendBundleToTrello(command, context);
        break;
      case BundleAction::copy:
        copyBundle(command, context);
        break;
    }
  });
  return button;
}

}  // namespace wendril
