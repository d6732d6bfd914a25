/*
 * Shows the store's entries narrowed by a filter and a search text, and sends deletions and copies
 * back out through the store. Control runs in one direction: chips, search field and rows change
 * the filter state, the debounced text or the store, and the signal or timer that follows calls
 * refreshList, which filters the store's entries afresh. The widgets must exist before the first
 * refresh, so build runs first. Timed work goes through the scheduler, whose callbacks hold the
 * view weakly and check that their value is still the current one.
 */
#include "history/CopyHistoryView.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <functional>

#include "history/CopyHistoryFilter.h"
#include "history/CopyHistoryList.h"
#include "history/CopyHistoryRow.h"
#include "history/CopyHistoryStore.h"
#include "history/GlassFilterChip.h"
#include "history/HistoryStyle.h"
#include "history/HistorySymbols.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

namespace wendril {

namespace {

// A plain widget whose look is one painting function.
class Painted final : public QWidget {
 public:
  Painted(std::function<void(QPainter&, const QWidget&)> paint, QWidget* parent)
      : QWidget(parent), paint(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The widget is handed to the function, so a painter can read its size and palette at each
    // paint instead of capturing them.
    paint(painter, *this);
  }

 private:
  std::function<void(QPainter&, const QWidget&)> paint;
};

// Used both for the picture in refreshHeader and for emptyStateSymbol, so the two agree. A value
// outside the four cases gives an empty name.
QString emptySymbolFor(CopyHistoryFilter filter) {
  switch (filter) {
    case CopyHistoryFilter::all:
      return QStringLiteral("clock");
    case CopyHistoryFilter::voice:
      return QStringLiteral("waveform");
    case CopyHistoryFilter::clipboard:
      return QStringLiteral("doc.on.clipboard");
    case CopyHistoryFilter::file:
      return QStringLiteral("doc.fill");
  }
  return {};
}

// Goes by the last suffix alone, in any case: "photo.JPG" counts, a name without a dot does not.
// The content is not looked at here; writeFiles finds out whether the image can be decoded.
bool isImagePath(const QString& path) {
  static const QStringList extensions = {"png", "jpg", "jpeg", "gif", "tiff", "tif", "heic", "webp", "bmp"};
  return extensions.contains(QFileInfo(path).suffix().toLower());
}

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
void tintLabel(QLabel* label, const QColor& color) {
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, color);
  label->setPalette(colours);
}

}  // namespace

CopyHistoryView::CopyHistoryView(CopyHistoryStore& store, CopyHistoryFilterState& filterState, QWidget* parent)
    : CopyHistoryView(store, filterState, Scheduler::main(), parent) {}

CopyHistoryView::CopyHistoryView(CopyHistoryStore& store, CopyHistoryFilterState& filterState, Scheduler& scheduler,
                                 QWidget* parent)
    : QWidget(parent), store(store), filterState(filterState), scheduler(scheduler) {
  // Must come before the connections and refreshes below, which use the labels, chips and list it
  // creates.
  build();
  connect(&store, &CopyHistoryStore::entriesChanged, this, &CopyHistoryView::refreshList);
  // The filter state is an object outside the view, so a change made elsewhere also arrives here
  // and moves the chips along with the list.
  connect(&filterState, &CopyHistoryFilterState::filterChanged, this, [this] {
    refreshHeader();
    refreshList();
  });
  refreshHeader();
  refreshList();
}

void CopyHistoryView::build() {
  const QPalette colours = palette();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new Painted(
      [](QPainter& painter, const QWidget& widget) {
        painter.fillRect(widget.rect(), historyStyle::material(widget.palette()));
        QColor divider = widget.palette().color(QPalette::Mid);
        divider.setAlphaF(0.6f);
        // A one-pixel line along the bottom edge: in a header 80 high it fills row 79.
        painter.fillRect(QRect(0, widget.height() - 1, widget.width(), 1), divider);
      },
      this);
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(16, 12, 16, 12);
  headerColumn->setSpacing(10);

  auto* searchRow = new Painted(
      [](QPainter& painter, const QWidget& widget) {
        // Insetting by half a pixel centres the one-pixel outline on pixel middles: at a width of
        // 200 it runs from 0.5 to 199.5, so it stays sharp and is not cut off at the edge.
        const QRectF bounds = QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, 11, 11);
        painter.fillPath(shape, historyStyle::material(widget.palette()));
        painter.setPen(QPen(historyStyle::primary(widget.palette(), 0.07), 1));
        painter.drawPath(shape);
      },
      header);
  auto* search = new QHBoxLayout(searchRow);
  search->setContentsMargins(12, 9, 12, 9);
  search->setSpacing(8);
  auto* magnifier = new QLabel(searchRow);
  magnifier->setPixmap(HistorySymbols::pixmap(QStringLiteral("magnifyingglass"), historyStyle::tertiary(colours), 13,
                                              devicePixelRatioF()));
  search->addWidget(magnifier);
  searchEdit = new QLineEdit(searchRow);
  searchEdit->setFrame(false);
  searchEdit->setPlaceholderText(QStringLiteral("Search history\u2026"));
  searchEdit->setFont(historyStyle::font(13));
  searchEdit->setAccessibleName(QStringLiteral("Search history"));
  searchEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  QPalette fieldColours = searchEdit->palette();
  fieldColours.setColor(QPalette::PlaceholderText, historyStyle::tertiary(colours));
  searchEdit->setPalette(fieldColours);
  search->addWidget(searchEdit, 1);
  searchClear = new QToolButton(searchRow);
  searchClear->setAutoRaise(true);
  searchClear->setIcon(HistorySymbols::pixmap(QStringLiteral("xmark.circle.fill"), historyStyle::tertiary(colours), 13,
                                              devicePixelRatioF()));
  searchClear->setIconSize(QSize(13, 13));
  searchClear->setToolTip(QStringLiteral("Clear search"));
  searchClear->setAccessibleName(QStringLiteral("Clear search"));
  searchClear->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
  searchClear->hide();
  // Clearing goes through the field's text, so the textChanged handler hides this button and
  // starts the debounce just as typing does.
  connect(searchClear, &QToolButton::clicked, this, [this] { setSearchText(QString()); });
  search->addWidget(searchClear);
  clearAll_ = new QToolButton(searchRow);
  clearAll_->setFixedSize(28, 28);
  clearAll_->setIcon(
      HistorySymbols::pixmap(QStringLiteral("trash"), historyStyle::secondary(colours), 12, devicePixelRatioF()));
  clearAll_->setIconSize(QSize(12, 12));
  clearAll_->setToolTip(QStringLiteral("Clear all history"));
  clearAll_->setAccessibleName(QStringLiteral("Clear all history"));
  clearAll_->setCursor(Qt::PointingHandCursor);
  // HexArgb keeps the alpha in the colour's name; the default form of name() would drop it and
  // make the background opaque.
  clearAll_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 7px; background: %1; }")
                               .arg(historyStyle::primary(colours, 0.06).name(QColor::HexArgb)));
  connect(clearAll_, &QToolButton::clicked, this, &CopyHistoryView::confirmClearAll);
  search->addWidget(clearAll_);
  headerColumn->addWidget(searchRow);

  auto* filterRow = new QHBoxLayout;
  filterRow->setSpacing(6);
  // Chips are appended in the order of allCopyHistoryFilters; refreshHeader pairs the two by
  // index.
  for (const CopyHistoryFilter filter : allCopyHistoryFilters) {
    auto* chip = new GlassFilterChip(rawValue(filter), filter == filterState.filter(), header);
    // A click only sets the filter. The chip's selected look follows from filterChanged, through
    // refreshHeader.
    connect(chip, &GlassFilterChip::clicked, this, [this, filter] { filterState.setFilter(filter); });
    chips.append(chip);
    filterRow->addWidget(chip);
  }
  filterRow->addStretch();
  count = new QLabel(header);
  count->setFont(historyStyle::monospacedDigitFont(11));
  tintLabel(count, historyStyle::quaternary(colours));
  filterRow->addWidget(count);
  headerColumn->addLayout(filterRow);
  column->addWidget(header);

  content = new QStackedWidget(this);
  auto* empty = new QWidget(content);
  auto* emptyColumn = new QVBoxLayout(empty);
  emptyColumn->setSpacing(10);
  emptyColumn->addStretch();
  emptySymbol = new QLabel(empty);
  emptySymbol->setAlignment(Qt::AlignCenter);
  emptyColumn->addWidget(emptySymbol);
  emptyText = new QLabel(empty);
  emptyText->setAlignment(Qt::AlignCenter);
  emptyText->setFont(historyStyle::font(14));
  tintLabel(emptyText, historyStyle::tertiary(colours));
  emptyColumn->addWidget(emptyText);
  emptyColumn->addStretch();
  // Added first, so the empty state is page 0 and the list page 1; refreshList and showsEmptyState
  // rely on these numbers.
  content->addWidget(empty);

  list = new CopyHistoryList(store.clock(), content);
  // Rows know their entry by id, which is looked up in the store at the time of the click; an id
  // no longer there does nothing. The entry is passed as a copy, so it does not depend on the
  // store's list staying unchanged during the call.
  list->onCopy = [this](const QUuid& id) {
    for (const CopyHistoryEntry& e : store.entries()) {
      if (e.id == id) return copyToPasteboard(CopyHistoryEntry(e));
    }
  };
  // The copy matters here: deleting changes the store, and a refresh that follows replaces the
  // list `e` refers to.
  list->onDelete = [this](const QUuid& id) {
    for (const CopyHistoryEntry& e : list->entries()) {
      if (e.id == id) return deleteEntry(CopyHistoryEntry(e));
    }
  };
  content->addWidget(list);
  column->addWidget(content, 1);

  // Every change of the field, and only those, starts a debounce; an overtaken one does nothing.
  connect(searchEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    // The clear button and the empty-state wording follow each keystroke at once; the filtering
    // waits for the pause.
    searchClear->setVisible(!text.isEmpty());
    refreshEmptyState();
    // With "a" typed and "ab" 0.05 s later, the first callback finds "ab" in the field and
    // returns, and the second applies it. If the text goes "a", "ab", "a" within the delay, the
    // first callback applies "a" and the last finds it already applied. The QPointer covers a view
    // destroyed while a callback is pending.
    scheduler.schedule(searchDebounceSeconds, [self = QPointer<CopyHistoryView>(this), text] {
      if (!self || self->searchText() != text || self->debounced == text) return;
      self->debounced = text;
      self->refreshList();
    });
  });
}

void CopyHistoryView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

void CopyHistoryView::showEvent(QShowEvent*) {
  // Ages move on while the window is hidden.
  list->refreshRelativeTimes();
}

QString CopyHistoryView::searchText() const { return searchEdit->text(); }
// QLineEdit signals only a real change, so setting the text it already has starts no debounce.
void CopyHistoryView::setSearchText(const QString& text) { searchEdit->setText(text); }

// Both the filter and the search must admit the entry. The search is the debounced text, not what
// the field holds right now, and is matched as one piece, spaces included: "report" finds
// "/tmp/Report.pdf". For a file entry the text is its paths, so folder names match too.
bool CopyHistoryView::matchesFilter(const CopyHistoryEntry& entry) const {
  if (!admits(filterState.filter(), entry.type)) return false;
  return debounced.isEmpty() || entry.text.contains(debounced, Qt::CaseInsensitive);
}

// Keeps the store's order, so the result is newest first without sorting.
QList<CopyHistoryEntry> CopyHistoryView::filteredEntries() const {
  QList<CopyHistoryEntry> result;
  for (const CopyHistoryEntry& entry : store.entries()) {
    if (matchesFilter(entry)) result.append(entry);
  }
  return result;
}

void CopyHistoryView::refreshHeader() {
  for (int i = 0; i < chips.size(); ++i) chips[i]->setSelected(allCopyHistoryFilters[i] == filterState.filter());
  emptySymbol->setPixmap(HistorySymbols::pixmap(emptySymbolFor(filterState.filter()),
                                                historyStyle::quaternary(palette()), 36, devicePixelRatioF()));
}

// Reads the field itself rather than the debounced text, so the wording can change before the list
// does.
void CopyHistoryView::refreshEmptyState() {
  emptyText->setText(searchText().isEmpty() ? QStringLiteral("No history yet") : QStringLiteral("No results"));
}

void CopyHistoryView::refreshList() {
  const QList<CopyHistoryEntry> entries = filteredEntries();
  // Counts the entries that pass the filter and search, not the whole store; 0 and 2 take "items",
  // 1 takes "item".
  count->setText(QString::number(entries.size()) +
                 (entries.size() == 1 ? QStringLiteral(" item") : QStringLiteral(" items")));
  refreshEmptyState();
  content->setCurrentIndex(entries.isEmpty() ? 0 : 1);

  // Passed on even when empty, so the list behind the empty page does not keep rows that no longer
  // match.
  list->setEntries(entries);
}

QList<CopyHistoryRow*> CopyHistoryView::rows() const { return list->rows(); }
CopyHistoryRow* CopyHistoryView::row(const QUuid& id) const { return list->row(id); }
bool CopyHistoryView::showsEmptyState() const { return content->currentIndex() == 0; }
QString CopyHistoryView::emptyStateText() const { return emptyText->text(); }
QString CopyHistoryView::emptyStateSymbol() const { return emptySymbolFor(filterState.filter()); }
QString CopyHistoryView::countText() const { return count->text(); }

void CopyHistoryView::copyToPasteboard(const CopyHistoryEntry& entry) {
  bool written = false;
  if (entry.type == CopyHistoryEntryType::file) {
    written = writeFiles(entry);
    // Covers every false from writeFiles: no path that still exists, or a clipboard write that
    // failed.
    if (!written) {
      setFilesMissingID(entry.id);
      return;
    }
  } else {
    written = store.pasteboard().writeString(entry.text);
  }
  if (!written) return;
  // A copy that worked takes away an earlier missing-files mark before setting its own, so the two
  // are not shown together.
  setFilesMissingID(std::nullopt);
  setCopiedID(entry.id);
  scheduler.schedule(copiedMarkSeconds, [self = QPointer<CopyHistoryView>(this), id = entry.id] {
    // Clears the mark only if it still belongs to this entry. With A copied at 0 s and B at 1 s,
    // A's callback at 1.5 s leaves B's mark alone, and B's own ends it at 2.5 s.
    if (self && self->copied == id) self->setCopiedID(std::nullopt);
  });
}

bool CopyHistoryView::writeFiles(const CopyHistoryEntry& entry) {
  QStringList paths;
  // A file entry holds one path per line. Blank lines and paths that no longer exist are dropped,
  // so a partly deleted set still copies what is left.
  for (const QString& piece : entry.text.split(QLatin1Char('\n'))) {
    const QString path = piece.trimmed();
    if (!path.isEmpty() && QFileInfo::exists(path)) paths.append(path);
  }
  // Nothing left to write: the clipboard keeps what the user had on it.
  if (paths.isEmpty()) return false;
  QByteArray uriList;
  // The two formats differ in their separators: the uri list ends each line with CRLF, while this
  // one starts with the word "copy" and puts a bare newline before each url, with none at the end.
  QByteArray copiedFiles("copy");
  for (const QString& path : paths) {
    const QByteArray url = QUrl::fromLocalFile(path).toEncoded();
    uriList += url + "\r\n";
    copiedFiles += "\n" + url;
  }
  // File managers read the uri list; GNOME's file list stands for the older file-names list.
  PasteboardItem item{{QStringLiteral("text/uri-list"), uriList},
                      {QStringLiteral("x-special/gnome-copied-files"), copiedFiles}};
  // Adds the first image that can be decoded, as PNG. One that fails to load, being damaged or of
  // a format Qt has no plugin for, is skipped and the next is tried; after the first that loads
  // the loop ends, so at most one image is read in full and offered.
  for (const QString& path : paths) {
    if (!isImagePath(path)) continue;
    const QImage image(path);
    if (image.isNull()) continue;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.save(&buffer, "PNG")) item.append({QStringLiteral("image/png"), png});
    break;
  }
  // All formats go into a single item, as different forms of the same copy.
  return store.pasteboard().writeItems({item});
}

void CopyHistoryView::setCopiedID(std::optional<QUuid> id) {
  copied = id;
  list->setCopiedID(id);
}

// Setting an id also starts the timer that takes it away. That timer calls back with no id, which
// returns before scheduling, so the chain ends there.
void CopyHistoryView::setFilesMissingID(std::optional<QUuid> id) {
  filesMissing = id;
  list->setFilesMissingID(id);
  if (!id) return;
  scheduler.schedule(filesMissingMarkSeconds, [self = QPointer<CopyHistoryView>(this), id] {
    if (self && self->filesMissing == id) self->setFilesMissingID(std::nullopt);
  });
}

void CopyHistoryView::deleteEntry(const CopyHistoryEntry& entry) {
  // Starts from the store's full list, not the filtered one, so entries hidden by the filter or
  // search survive the deletion.
  QList<CopyHistoryEntry> entries = store.entries();
  entries.removeIf([&](const CopyHistoryEntry& e) { return e.id == entry.id; });
  store.setEntries(std::move(entries));
  // Replacing the entries does not write the file; the caller has to ask for the save.
  store.save();
}

// Empties the whole store, whatever filter or search is active.
void CopyHistoryView::clearAll() {
  store.setEntries({});
  store.save();
}

void CopyHistoryView::confirmClearAll() {
  // One dialog at a time: a second click brings the open one forward. The pointer turns null by
  // itself once the closed dialog is deleted, and the next click builds a new one.
  if (clearConfirm) {
    clearConfirm->raise();
    return;
  }
  auto* dialog = new QMessageBox(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setIcon(QMessageBox::Warning);
  dialog->setWindowTitle(QStringLiteral("Clear all copy history?"));
  dialog->setText(QStringLiteral("Clear all copy history?"));
  QPushButton* clear = dialog->addButton(QStringLiteral("Clear All"), QMessageBox::DestructiveRole);
  dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  connect(dialog, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
    // Compares with the button itself, so any other way of answering leaves the history as it is.
    if (button == clear) clearAll();
  });
  clearConfirm = dialog;
  // open() returns at once and the answer arrives through buttonClicked, so clearConfirm is set
  // before it.
  dialog->open();
}

}  // namespace wendril
