/*
 * Drives the copy history view against a real store while a fake pasteboard, a fake scheduler and
 * a manual clock stand in for the desktop and for time. Tests put entries in the store, act
 * through the view, its rows or the shared filter state, and then look at the rows, the pasteboard
 * or the saved file. Time passes only when a test advances the scheduler, which also moves the
 * clock, so debounces and marks are checked at exact moments without waiting. Entries are listed
 * newest first, and several tests rely on that order.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "history/CopyHistoryFilter.h"
#include "history/CopyHistoryList.h"
#include "history/CopyHistoryRow.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "history/GlassFilterChip.h"
#include "history/RowActionButton.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"
#include "support/ScopedDataDir.h"

using namespace wendril;
using wendril::test::FakePasteboard;

namespace {

using Type = CopyHistoryEntryType;

// The order of the members matters: the store is built from the pasteboard and the clock, and the
// view from the store, the filter state and the scheduler, so each is declared after what it is
// given. Destruction runs the other way, and the view goes first.
class CopyHistoryViewTest : public testing::Test {
 protected:
  CopyHistoryViewTest() {
    // The clock is set from the fixed start and not from its last value, so steps add no rounding
    // drift: a scheduler time of 1.5 s puts it 1500 ms after the start.
    scheduler.onAdvance = [this](double now) { clock.current = start.addMSecs(qint64(now * 1000)); };
    // Rows exist only for what is in view.
    view.resize(560, 680);
    view.show();
  }

  // Returns the entry as the store holds it, with its id. This works because a new entry goes to
  // the front of the list.
  CopyHistoryEntry add(Type type, const QString& text) {
    store.addEntry(type, text);
    return store.entries().first();
  }

  // Sees just the rows that are in view, top to bottom, so it stands for the whole list only while
  // the entries fit the window.
  QStringList listedTexts() const {
    QStringList result;
    for (CopyHistoryRow* row : view.rows()) result.append(row->entry().text);
    return result;
  }

  QString writeImage(const QString& name, QSize size) {
    const QString path = files.filePath(name);
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(path));
    return path;
  }
  // Opening for writing creates the file and leaves it empty. Under a .png name it therefore
  // exists but cannot be loaded as an image.
  QString writeFile(const QString& name) {
    const QString path = files.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return path;
  }

  // What the view's copy-back left on the fake clipboard under one type.
  std::optional<QByteArray> clipboardData(const QString& type) {
    if (pasteboard.items.isEmpty()) return std::nullopt;
    return pasteboard.data(0, type);
  }

  wendril::test::ScopedDataDir dataDir;
  QTemporaryDir files;
  wendril::test::ManualClock clock;
  // Copied while the clock still has its first value, so it must be declared after the clock.
  const QDateTime start = clock.current;
  wendril::test::FakeScheduler scheduler;
  FakePasteboard pasteboard;
  CopyHistoryStore store{pasteboard, clock};
  CopyHistoryFilterState filterState;
  CopyHistoryView view{store, filterState, scheduler};
};

TEST_F(CopyHistoryViewTest, TheListFollowsTheSearchFieldOnceTypingPauses) {
  add(Type::voice, "alpha");
  add(Type::voice, "beta");
  EXPECT_EQ(listedTexts(), (QStringList{"beta", "alpha"}));

  // Each key restarts the wait. The three steps add up to 150 ms, so a timer that kept running
  // from the first key would have fired within this loop.
  for (const QString text : {"a", "al", "alp"}) {
    view.searchField()->setText(text);
    scheduler.advance(0.05);
    EXPECT_EQ(view.debouncedSearch(), "") << "the list must wait while keys come less than 100 ms apart";
  }
  // The last key is already 50 ms old here, so these two steps look at 99 ms and then at 101 ms
  // after it.
  scheduler.advance(0.049);
  EXPECT_EQ(view.debouncedSearch(), "");
  scheduler.advance(0.002);
  EXPECT_EQ(view.debouncedSearch(), "alp");
  EXPECT_EQ(listedTexts(), QStringList{"alpha"});
  EXPECT_EQ(view.countText(), "1 item");
}

TEST_F(CopyHistoryViewTest, TheEmptyStateWordingFollowsTheFieldAtOnce) {
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.emptyStateText(), "No history yet");
  EXPECT_EQ(view.countText(), "0 items");
  add(Type::clipboard, "something");
  EXPECT_FALSE(view.showsEmptyState());

  view.setSearchText("zzz");
  EXPECT_FALSE(view.showsEmptyState()) << "the list waits for the debounce";
  scheduler.advance(0.1);
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.emptyStateText(), "No results");

  // The field is empty now but the list is still filtered by "zzz" until the debounce ends. So the
  // empty state stays for another 100 ms although the store has an entry.
  view.searchClearButton()->click();
  EXPECT_EQ(view.searchText(), "");
  EXPECT_EQ(view.emptyStateText(), "No history yet") << "the wording follows the field at once";
  EXPECT_TRUE(view.showsEmptyState());
  scheduler.advance(0.1);
  EXPECT_FALSE(view.showsEmptyState());
}

TEST_F(CopyHistoryViewTest, FiltersBySearchIgnoringCaseAndByKind) {
  add(Type::file, "/home/u/Report.pdf\n/home/u/notes.txt");
  add(Type::file, "/home/u/photo.png");
  add(Type::clipboard, "report draft");
  add(Type::voice, "the REPORT is due");

  // The file entry matches through one of its two paths; only photo.png drops out, which leaves
  // three rows.
  view.setSearchText("REPORT");
  scheduler.advance(0.1);
  EXPECT_EQ(view.rows().size(), 3);

  // A change of filter needs no advance of the scheduler, and it narrows the search already in
  // force instead of replacing it.
  filterState.setFilter(CopyHistoryFilter::file);
  EXPECT_EQ(listedTexts(), QStringList{"/home/u/Report.pdf\n/home/u/notes.txt"});
  EXPECT_EQ(view.countText(), "1 item");
  EXPECT_TRUE(view.chip(3)->isSelected());
  EXPECT_FALSE(view.chip(0)->isSelected());

  // A chip writes to the same filter state that the test set directly above, so both ways lead to
  // the same list.
  view.chip(1)->click();
  EXPECT_EQ(filterState.filter(), CopyHistoryFilter::voice);
  EXPECT_EQ(listedTexts(), QStringList{"the REPORT is due"});

  view.setSearchText("nothing like it");
  scheduler.advance(0.1);
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.emptyStateSymbol(), "waveform");
}

TEST_F(CopyHistoryViewTest, CopyingTextBackMarksOnlyTheLatestRowForItsFullTime) {
  const CopyHistoryEntry first = add(Type::clipboard, "first");
  const CopyHistoryEntry second = add(Type::voice, "second");

  view.copyToPasteboard(first);
  EXPECT_EQ(pasteboard.plainText(), "first");
  EXPECT_EQ(view.copiedID(), first.id);
  EXPECT_TRUE(view.row(first.id)->isCopied());

  // The second copy is made at 1.0 s. The checks below fall at 1.6 s, when its mark is 0.6 s old,
  // and at 2.5 s, when it is 1.5 s old and has to be gone.
  scheduler.advance(1.0);
  view.row(second.id)->setHovered(true);
  view.row(second.id)->copyButton()->click();
  EXPECT_EQ(pasteboard.plainText(), "second");
  EXPECT_FALSE(view.row(first.id)->isCopied()) << "the earlier mark goes at once";
  scheduler.advance(0.6);
  EXPECT_EQ(view.copiedID(), second.id) << "the first copy's timer must not clear the second mark";
  scheduler.advance(0.9);
  EXPECT_FALSE(view.copiedID().has_value());
  EXPECT_FALSE(view.row(second.id)->isCopied());
}

TEST_F(CopyHistoryViewTest, CopyingFilesBackWritesOnlyThoseThatStillExist) {
  const QString kept = writeFile("kept.txt");
  // The entry's text is one path per line. This one mixes a missing file, a path padded with
  // spaces and an empty line, and only the trimmed path of the existing file may come through.
  const CopyHistoryEntry entry = add(Type::file, files.filePath("gone.txt") + "\n  " + kept + "  \n\n");
  view.copyToPasteboard(entry);

  const QByteArray url = QUrl::fromLocalFile(kept).toEncoded();
  // The two formats differ in their line ends: a URI list closes each line with CR LF, while the
  // other starts with the word "copy" and has no newline after the last URL.
  EXPECT_EQ(clipboardData("text/uri-list"), url + "\r\n");
  EXPECT_EQ(clipboardData("x-special/gnome-copied-files"), "copy\n" + url);
  EXPECT_FALSE(clipboardData("image/png"));
  EXPECT_EQ(view.copiedID(), entry.id);
}

TEST_F(CopyHistoryViewTest, CopyingImagesBackAddsOnlyTheFirstLoadableImage) {
  const QString broken = writeFile("broken.png");
  const QString big = writeImage("big.png", QSize(40, 30));
  const QString small = writeImage("small.png", QSize(8, 6));
  // The broken file comes first and exists, so it counts among the three URLs but gives no
  // picture. The differing sizes tell which image was taken.
  const CopyHistoryEntry entry = add(Type::file, broken + "\n" + big + "\n" + small);
  view.copyToPasteboard(entry);

  const auto uris = clipboardData("text/uri-list");
  ASSERT_TRUE(uris);
  EXPECT_EQ(uris->count("file://"), 3);
  const auto png = clipboardData("image/png");
  ASSERT_TRUE(png);
  EXPECT_EQ(QImage::fromData(*png, "PNG").size(), QSize(40, 30)) << "the broken image is skipped, the second not added";
}

TEST_F(CopyHistoryViewTest, CopyingBackFilesThatAreAllGoneKeepsTheClipboardAndSaysSo) {
  // Set directly on the fake, so it does not count as a write and the count below must still be 0.
  pasteboard.items = {{{"text/plain", QByteArray("what the user had")}}};
  const CopyHistoryEntry entry = add(Type::file, files.filePath("a.txt") + "\n" + files.filePath("b.txt"));
  view.copyToPasteboard(entry);

  EXPECT_EQ(pasteboard.writes, 0);
  EXPECT_EQ(pasteboard.plainText(), "what the user had");
  EXPECT_FALSE(view.copiedID().has_value());
  CopyHistoryRow* row = view.row(entry.id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->showsFilesMissing());
  scheduler.advance(view.filesMissingMarkSeconds);
  EXPECT_FALSE(row->showsFilesMissing());
}

TEST_F(CopyHistoryViewTest, DeletingAndClearingRewriteTheFile) {
  const CopyHistoryEntry doomed = add(Type::voice, "doomed");
  add(Type::voice, "kept");
  view.row(doomed.id)->setHovered(true);
  view.row(doomed.id)->deleteButton()->click();
  EXPECT_EQ(listedTexts(), QStringList{"kept"});
  auto fileArray = [this] {
    // Saving may still be under way when the view has already changed, so the file is read only
    // after the store has finished.
    store.waitForSaves();
    QFile file(store.saveURL);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).array();
  };
  EXPECT_EQ(fileArray().size(), 1);

  view.clearAllButton()->click();
  // The click returns while the question is still open, which lets the test go on to find the box
  // and press its buttons.
  QMessageBox* confirm = view.clearConfirmation();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->text(), "Clear all copy history?");
  QAbstractButton* cancel = nullptr;
  QAbstractButton* clear = nullptr;
  for (QAbstractButton* button : confirm->buttons()) {
    if (button->text() == "Cancel") cancel = button;
    if (button->text() == "Clear All") clear = button;
  }
  ASSERT_TRUE(cancel && clear);
  cancel->click();
  EXPECT_EQ(store.entries().size(), 1);
  EXPECT_EQ(fileArray().size(), 1);

  view.confirmClearAll();
  ASSERT_TRUE(view.clearConfirmation());
  for (QAbstractButton* button : view.clearConfirmation()->buttons()) {
    if (button->text() == "Clear All") button->click();
  }
  EXPECT_TRUE(store.entries().isEmpty());
  EXPECT_EQ(fileArray(), QJsonArray());
  EXPECT_TRUE(view.showsEmptyState());
}

TEST_F(CopyHistoryViewTest, ARowKeepsItsExpandedStateWhileItStaysListed) {
  const CopyHistoryEntry kept = add(Type::voice, "line one\nline two");
  view.row(kept.id)->setHovered(true);
  view.row(kept.id)->expandButton()->click();
  add(Type::clipboard, "newer");
  EXPECT_TRUE(view.row(kept.id)->isExpanded());

  // Both changes take effect at once: the first takes the voice entry out of the list, and the
  // second brings it back with a new, collapsed row.
  filterState.setFilter(CopyHistoryFilter::clipboard);
  filterState.setFilter(CopyHistoryFilter::all);
  EXPECT_FALSE(view.row(kept.id)->isExpanded()) << "a row that left the list starts afresh";
}

TEST_F(CopyHistoryViewTest, AThousandEntriesMakeOnlyTheRowsInViewAndScrollingReusesThem) {
  QList<CopyHistoryEntry> many;
  // Multiples of 3 from 0 to 999 make 334 voice entries. Each entry is one second older than the
  // one before, so "entry 0" is the newest and comes first.
  for (int i = 0; i < 1000; ++i) {
    many.append({QUuid::createUuid(), i % 3 == 0 ? Type::voice : Type::clipboard, QString("entry %1").arg(i),
                 clock.now().addSecs(-i)});
  }
  store.setEntries(many);
  EXPECT_EQ(view.countText(), "1000 items");
  ASSERT_FALSE(view.rows().isEmpty());
  const int rowHeight = view.rows().first()->height();
  // The rows that fit the view's full height, plus three to spare for rows cut at the edges. With
  // rows of 68 pixels, 680 / 68 + 3 gives 13. The count of child widgets takes in hidden rows too,
  // so rows left behind by scrolling would break the bound.
  const int bound = view.height() / rowHeight + 3;
  EXPECT_LE(view.findChildren<CopyHistoryRow*>().size(), bound);
  EXPECT_EQ(view.rows().first()->entry().text, "entry 0");

  QScrollBar* bar = view.listView()->verticalScrollBar();
  // A scroll bar's maximum is the content height less one page, so adding the page step gives the
  // height of all rows, including those that have no widget.
  EXPECT_EQ(bar->maximum() + bar->pageStep(), 1000 * rowHeight);
  bar->setValue(bar->maximum());
  EXPECT_EQ(view.rows().last()->entry().text, "entry 999");
  // QRect's bottom is the last pixel inside the rectangle, hence the 1 here and in the check of
  // neighbouring rows further down.
  EXPECT_EQ(view.rows().last()->geometry().bottom(), view.listView()->viewport()->height() - 1);
  EXPECT_LE(view.findChildren<CopyHistoryRow*>().size(), bound);

  // Expanding a row in view makes room for it; the rows below move down.
  bar->setValue(0);
  const CopyHistoryEntry longEntry = {QUuid::createUuid(), Type::voice, QString("word ").repeated(200), clock.now()};
  many.prepend(longEntry);
  store.setEntries(many);
  CopyHistoryRow* longRow = view.row(longEntry.id);
  ASSERT_TRUE(longRow);
  longRow->setExpanded(true);
  EXPECT_GT(longRow->height(), rowHeight * 2);
  EXPECT_EQ(view.rows().at(1)->geometry().top(), longRow->geometry().bottom() + 1);
  EXPECT_EQ(bar->maximum() + bar->pageStep(), 1000 * rowHeight + longRow->height());

  // The filter lists a third of them; the count says so.
  filterState.setFilter(CopyHistoryFilter::voice);
  // The 334 voice entries from the loop and the long one put in front of them.
  EXPECT_EQ(view.countText(), "335 items");
  EXPECT_LE(view.findChildren<CopyHistoryRow*>().size(), bound);
}

}  // namespace
