/*
 * Drives the history view over a store with a hand-set clock, a fake pasteboard and a fake
 * scheduler, and saves what it draws as PNG files. Entries go in through fill() or setEntries(); a
 * test then brings the view into a state, calls render() and checks rows, texts or the number of
 * pixels near a colour. The dark-palette test builds and saves a second view itself.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <array>

#include "history/CopyHistoryFilter.h"
#include "history/CopyHistoryList.h"
#include "history/CopyHistoryRow.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "support/FakePasteboard.h"
#include "support/FakeScheduler.h"
#include "support/ManualClock.h"
#include "support/ScopedDataDir.h"

using namespace wendril;

namespace {

// Renders the copy history in each state the user meets to renders/ for a look, and checks the
// few things a picture can get wrong without failing anything else.
class CopyHistoryRenderTest : public testing::Test {
 protected:
  // Moves the clock forward before each add, so entries go in oldest first: two days, three hours
  // and twelve minutes old, then new. The store lists the newest first, so the long voice text is
  // at index 1 and the file entry last.
  void fill() {
    clock.current = QDateTime::currentDateTimeUtc().addDays(-2);
    store.addEntry(CopyHistoryEntryType::file, "/home/ada/Pictures/harbour.png\n/home/ada/Documents/plan.odt");
    clock.current = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
    store.addEntry(CopyHistoryEntryType::clipboard, "https://example.org/tickets/4471");
    clock.current = QDateTime::currentDateTimeUtc().addSecs(-12 * 60);
    store.addEntry(CopyHistoryEntryType::voice,
                   "Please move the Thursday review to Friday morning and invite the whole design team, including "
                   "the two new contractors who joined last week.");
    clock.current = QDateTime::currentDateTimeUtc();
    store.addEntry(CopyHistoryEntryType::voice, "Sounds good, see you at ten.");
  }

  // Runs pending events before the grab so that layout changes made by the caller are in the
  // picture. A failed save is reported but does not stop the test.
  QImage render(const QString& name) {
    view.show();
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    const QString folder = QDir::current().filePath("renders");
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(QDir(folder).filePath("copy-history-" + name + ".png")));
    return image;
  }

  // Counts a pixel when its red, green and blue differences add up to less than 60, which lets in
  // softened edges. Against (10, 122, 240), a pixel of (30, 140, 255) differs by 20 + 18 + 15 = 53
  // and counts; one off by 20 in each channel reaches 60 and does not.
  static int pixelsLike(const QImage& image, QColor colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                std::abs(c.blue() - colour.blue()) <
            60)
          ++count;
      }
    }
    return count;
  }

  // Declaration order matters: the data directory is there before the store is built, and the
  // view, which takes the store, comes last and is destroyed first.
  wendril::test::ScopedDataDir dataDir;
  wendril::test::ManualClock clock;
  wendril::test::FakeScheduler scheduler;
  wendril::test::FakePasteboard pasteboard;
  CopyHistoryStore store{pasteboard, clock};
  CopyHistoryFilterState filterState;
  CopyHistoryView view{store, filterState, scheduler};
  void SetUp() override {
    view.resize(560, 680);
    // Rows exist only for what is in view.
    view.show();
  }
};

TEST_F(CopyHistoryRenderTest, Empty) {
  render("empty");
  EXPECT_EQ(view.emptyStateText(), "No history yet");
}

TEST_F(CopyHistoryRenderTest, Filled) {
  fill();
  const QImage image = render("filled");
  EXPECT_EQ(view.rows().size(), 4);
  // Each kind's badge is drawn in its colour.
  EXPECT_GT(pixelsLike(image, QColor(0x0A, 0x7A, 0xF0)), 20);
  EXPECT_GT(pixelsLike(image, QColor(0xF0, 0x8A, 0x00)), 20);
}

TEST_F(CopyHistoryRenderTest, SearchedWithNoResult) {
  fill();
  view.setSearchText("quarterly budget");
  // Moves the fake time on, so that work the view has put off by up to this much is done before
  // the picture.
  scheduler.advance(0.1);
  render("no-results");
  EXPECT_EQ(view.emptyStateText(), "No results");
}

TEST_F(CopyHistoryRenderTest, RowExpanded) {
  fill();
  // Index 1 is the voice text of well over 60 characters; the newest entry, at index 0, is too
  // short to expand.
  CopyHistoryRow* row = view.rows().at(1);
  view.show();
  const int collapsedHeight = row->height();
  row->setHovered(true);
  row->setExpanded(true);
  render("expanded");
  EXPECT_GT(row->height(), collapsedHeight);
}

TEST_F(CopyHistoryRenderTest, RowJustCopied) {
  fill();
  view.copyToPasteboard(store.entries().first());
  const QImage image = render("copied");
  EXPECT_GT(pixelsLike(image, QColor(0x2F, 0xA8, 0x4F)), 10) << "the green checkmark";
}

TEST_F(CopyHistoryRenderTest, FilledOnADarkDesktop) {
  fill();
  // The palette belongs to the whole application, so it is kept here and put back for the tests
  // that follow.
  const QPalette light = QApplication::palette();
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x26));
  dark.setColor(QPalette::WindowText, QColor(0xF2, 0xF2, 0xF2));
  dark.setColor(QPalette::Base, QColor(0x30, 0x30, 0x33));
  dark.setColor(QPalette::Text, QColor(0xF2, 0xF2, 0xF2));
  dark.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
  dark.setColor(QPalette::ButtonText, QColor(0xF2, 0xF2, 0xF2));
  dark.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x52));
  QApplication::setPalette(dark);
  {
    // The palette is already dark when this view is built, unlike the fixture's view, and the
    // block destroys it before the light one returns.
    CopyHistoryView darkView(store, filterState, scheduler);
    darkView.resize(560, 680);
    darkView.show();
    darkView.rows().at(1)->setHovered(true);
    QCoreApplication::processEvents();
    const QImage image = darkView.grab().toImage();
    QDir().mkpath("renders");
    EXPECT_TRUE(image.save("renders/copy-history-filled-dark.png"));
    // The text of the first row is light on the dark window.
    EXPECT_GT(pixelsLike(image, QColor(0xF2, 0xF2, 0xF2)), 100);
  }
  // Reached even when a check above fails, because those are EXPECTs; an ASSERT would return early
  // and leave the dark palette set.
  QApplication::setPalette(light);
}

TEST_F(CopyHistoryRenderTest, AThousandEntriesScrolledHalfWay) {
  QList<CopyHistoryEntry> many;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  clock.current = now;
  for (int i = 0; i < 1000; ++i) {
    // Kinds rotate with i % 3, and each entry is ten minutes older than the one before, so the
    // list is newest first. Entry 500 has 500 % 3 = 2: a file, report-500.odt, 300000 seconds old.
    const auto type =
        std::array{CopyHistoryEntryType::voice, CopyHistoryEntryType::clipboard, CopyHistoryEntryType::file}[i % 3];
    const QString text = type == CopyHistoryEntryType::file
                             ? QString("/home/ada/Documents/report-%1.odt").arg(i)
                             : QString("Entry %1: notes from the planning call about the launch checklist").arg(i);
    many.append({QUuid::createUuid(), type, text, now.addSecs(-i * 600)});
  }
  store.setEntries(many);
  view.show();
  view.listView()->scrollToIndex(500);
  render("thousand");
  EXPECT_EQ(view.countText(), "1000 items");
  EXPECT_EQ(view.rows().first()->entry().text, many[500].text);
  // Counts the row widgets anywhere under the view, not just those rows() returns, so rows left
  // behind by scrolling would be counted too.
  EXPECT_LE(view.findChildren<CopyHistoryRow*>().size(), 20);
}

TEST_F(CopyHistoryRenderTest, AFiftyMegabyteSingleLineEntry) {
  fill();
  // A copy of the list; the entry added to it is 90 seconds old, so at index 1 it keeps the list
  // newest first.
  QList<CopyHistoryEntry> entries = store.entries();
  // Kept from before the size cap: an old file may hold one.
  entries.insert(1, {QUuid::createUuid(), CopyHistoryEntryType::clipboard,
                     QString("A very long log line that goes on ").repeated(50 * 1024 * 1024 / 34),
                     QDateTime::currentDateTimeUtc().addSecs(-90)});
  store.setEntries(entries);
  view.show();
  CopyHistoryRow* row = view.rows().at(1);
  render("huge-entry");
  EXPECT_LT(row->visibleText().size(), 100);
  row->setHovered(true);
  row->setExpanded(true);
  render("huge-entry-expanded");
  EXPECT_EQ(row->visibleText().size(), CopyHistoryRow::expandedCharacters + 1);
  EXPECT_LT(row->height(), 3000) << "the expanded text is cut, not laid out whole";
}

TEST_F(CopyHistoryRenderTest, FileEntryWhoseFilesAreGone) {
  fill();
  // The oldest entry, hence the last; the test relies on its two paths not existing on the machine
  // that runs it.
  const CopyHistoryEntry files = store.entries().last();
  view.copyToPasteboard(files);
  const QImage image = render("files-missing");
  EXPECT_TRUE(view.row(files.id)->showsFilesMissing());
  EXPECT_GT(pixelsLike(image, QColor(0xE0, 0x3B, 0x30)), 10) << "the red notice";
}

}  // namespace
