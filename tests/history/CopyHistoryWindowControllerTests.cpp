/*
 * Drives one controller through opening, closing and reopening its window over a store backed by a
 * fake pasteboard. A show takes effect at once, but the filter it asks for arrives only when the
 * event loop next turns, so the tests call processEvents before expecting it. Closing only hides
 * the window, so its search text survives to the next show.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>

#include "history/CopyHistoryRow.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "history/CopyHistoryWindowController.h"
#include "support/FakePasteboard.h"
#include "support/ScopedDataDir.h"

using namespace wendril;

namespace {

class CopyHistoryWindowControllerTest : public testing::Test {
 protected:
  // Members are destroyed in reverse order: the controller goes before the store it points to, and
  // the store before its pasteboard.
  wendril::test::ScopedDataDir dataDir;
  wendril::test::FakePasteboard pasteboard;
  CopyHistoryStore store{pasteboard};
  CopyHistoryWindowController controller;
};

TEST_F(CopyHistoryWindowControllerTest, FirstShowMakesTheWindowAndSetsTheFilterOnTheNextTurn) {
  EXPECT_FALSE(controller.window);
  controller.showWindow(store, CopyHistoryFilter::voice);
  ASSERT_TRUE(controller.window);
  EXPECT_EQ(controller.window->windowTitle(), "Copy History");
  EXPECT_EQ(controller.window->size(), QSize(560, 680));
  EXPECT_EQ(controller.window->minimumSize(), QSize(400, 400));
  EXPECT_TRUE(controller.window->isVisible());
  EXPECT_EQ(controller.store, &store);
  EXPECT_EQ(controller.filterState->filter(), CopyHistoryFilter::all);

  QCoreApplication::processEvents();
  EXPECT_EQ(controller.filterState->filter(), CopyHistoryFilter::voice);
}

TEST_F(CopyHistoryWindowControllerTest, ClosingHidesAndReopeningRaisesTheSameWindowWithItsSearch) {
  controller.showWindow(store, CopyHistoryFilter::all);
  QCoreApplication::processEvents();
  QWidget* first = controller.window;
  controller.view()->setSearchText("invoice");
  // Differs from both the first filter and the one asked for next, so a kept filter can't pass for
  // either.
  controller.filterState->setFilter(CopyHistoryFilter::clipboard);

  EXPECT_FALSE(first->close()) << "the close is refused";
  EXPECT_FALSE(first->isVisible());
  EXPECT_TRUE(controller.window);

  controller.showWindow(store, CopyHistoryFilter::voice);
  EXPECT_EQ(controller.window, first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(controller.filterState->filter(), CopyHistoryFilter::clipboard) << "the filter follows on the next turn";
  QCoreApplication::processEvents();
  EXPECT_EQ(controller.filterState->filter(), CopyHistoryFilter::voice);
  EXPECT_EQ(controller.view()->searchText(), "invoice");
}

TEST_F(CopyHistoryWindowControllerTest, AtAThousandEntriesTheWindowMakesOnlyTheRowsItShows) {
  QList<CopyHistoryEntry> many;
  for (int i = 0; i < 1000; ++i) {
    many.append({QUuid::createUuid(), CopyHistoryEntryType::clipboard, QString("copied text %1").arg(i),
                 QDateTime::currentDateTimeUtc()});
  }
  store.setEntries(many);
  controller.showWindow(store, CopyHistoryFilter::all);
  QCoreApplication::processEvents();
  // The search is recursive, so rows made anywhere under the window count, not just those the view
  // lists.
  const int made = controller.window->findChildren<CopyHistoryRow*>().size();
  // Must stop the test when empty, since first() below needs a row.
  ASSERT_FALSE(controller.view()->rows().isEmpty());
  // Whole-number division: rows 60 high would give 680 / 60 = 11, so at most 14 widgets for 1000
  // entries.
  EXPECT_LE(made, 680 / controller.view()->rows().first()->height() + 3);
  EXPECT_EQ(controller.view()->countText(), "1000 items");
}

}  // namespace
