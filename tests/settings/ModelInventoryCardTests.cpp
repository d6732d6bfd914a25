/*
 * Feeds the model inventory card hand-made rows and checks what each row shows and which callback
 * its buttons fire. Rows go in through setRows, the card builds a view for each, and a click hands
 * the row back to a delete, download or retry callback that appends it to a list. Removal runs on
 * delays, so the tests step a fake scheduler instead of waiting. Apart from the passing look of a
 * removal, a view's content changes only when the owner calls setRows again.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "settings/ModelInventoryCard.h"
#include "settings/ModelInventoryStatusIndicator.h"
#include "support/FakeScheduler.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

using test::FakeScheduler;

// The name is made from the id, so "m" gives "m model". The failure is left out of the braces and
// keeps its default until a test sets it.
RuntimeModelRow modelRow(const QString& id, RuntimeModelStatus status, bool selected = false) {
  return RuntimeModelRow{id, id + QStringLiteral(" model"), QStringLiteral("~466 MB"), selected, status};
}

class ModelInventoryCardTest : public ::testing::Test {
 protected:
  // A second call destroys the earlier card, so pointers to that card's views must not be kept
  // across it.
  ModelInventoryCard& makeCard() {
    card = std::make_unique<ModelInventoryCard>([this](const RuntimeModelRow& row) { deleted.append(row); },
                                                [this](const RuntimeModelRow& row) { downloaded.append(row); },
                                                [this](const RuntimeModelRow& row) { retried.append(row); });
    // Must be in place before the first click on a trash button, as the removal's delays are
    // queued on this scheduler.
    card->scheduler = &scheduler;
    return *card;
  }

  // Declared before the card and so destroyed after it, since the card holds a bare pointer to it.
  FakeScheduler scheduler;
  std::unique_ptr<ModelInventoryCard> card;
  // These lists hold copies of the rows in the order the callbacks ran, so they stay readable
  // after a view is gone.
  QList<RuntimeModelRow> deleted;
  QList<RuntimeModelRow> downloaded;
  QList<RuntimeModelRow> retried;
};

TEST_F(ModelInventoryCardTest, EachStatusShowsItsActionAndStatusLine) {
  struct Case {
    const char* what;
    RuntimeModelStatus status;
    bool selected;
    bool download;
    bool remove;
    QString line;
  };
  // Selection matters to removal only: a loaded row loses its trash button when selected, while
  // absent files can be downloaded either way. The percentage is cut, not rounded: 0.426 is 42.6
  // and shows as 42%.
  const std::vector<Case> cases = {
      {"files missing", RuntimeModelStatus::notLoaded(), false, true, false, "Not loaded"},
      {"files missing, selected", RuntimeModelStatus::notLoaded(), true, true, false, "Not loaded"},
      {"files present", RuntimeModelStatus::loaded(), false, false, true, "Loaded"},
      {"files present, selected", RuntimeModelStatus::loaded(), true, false, false, "Loaded"},
      {"loading", RuntimeModelStatus::loading(), false, false, false, "Loading"},
      {"size not known", RuntimeModelStatus::downloading(std::nullopt), false, false, false, "Preparing"},
      {"downloading", RuntimeModelStatus::downloading(0.426), false, false, false, "Downloading 42%"},
      {"just begun", RuntimeModelStatus::downloading(0.01), false, false, false, "Downloading 1%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RuntimeModelRow row = modelRow(QStringLiteral("m"), c.status, c.selected);
    EXPECT_EQ(ModelInventoryCard::offersDownload(row), c.download);
    EXPECT_EQ(ModelInventoryCard::offersRemoval(row), c.remove);
    makeCard().setRows({row});
    // Has to be fatal, because the next line calls first(), which is not allowed on an empty list.
    ASSERT_EQ(card->rowViews().size(), 1);
    const ModelInventoryRow& view = *card->rowViews().first();
    // An action that is not on offer has no button at all, so the pointer itself is the check.
    EXPECT_EQ(view.downloadButton != nullptr, c.download);
    EXPECT_EQ(view.removeButton != nullptr, c.remove);
    EXPECT_EQ(view.statusLabel->text(), c.line);
    EXPECT_EQ(view.selectedBadge != nullptr, c.selected);
    if (view.selectedBadge) {
      EXPECT_EQ(view.selectedBadge->text(), "Selected");
    }
    EXPECT_EQ(view.sizeLabel->text(), "~466 MB");
  }
  // A card without actions offers none.
  ModelInventoryCard bare({}, {});
  // With callbacks given, the first row would have a download button and the second a trash
  // button.
  bare.setRows({modelRow("a", RuntimeModelStatus::notLoaded()), modelRow("b", RuntimeModelStatus::loaded())});
  for (const ModelInventoryRow* view : bare.rowViews()) {
    EXPECT_EQ(view->downloadButton, nullptr);
    EXPECT_EQ(view->removeButton, nullptr);
  }
}

TEST_F(ModelInventoryCardTest, RowIdentityAndThePieFraction) {
  // Id, status, progress to two decimals and the selected flag are joined: 0.5 becomes "0.50", an
  // unknown progress "indeterminate". A progress change too small for the second decimal leaves
  // the identity as it was.
  EXPECT_EQ(ModelInventoryRow::identity(modelRow("m", RuntimeModelStatus::downloading(0.5))),
            "m-downloading-0.50-false");
  EXPECT_EQ(ModelInventoryRow::identity(modelRow("m", RuntimeModelStatus::downloading(std::nullopt), true)),
            "m-downloading-indeterminate-true");
  EXPECT_EQ(ModelInventoryRow::identity(modelRow("m", RuntimeModelStatus::notLoaded())), "m-not-loaded-false");
  // The drawn slice is raised to 0.05 for tiny values and capped at 1. The status text does not
  // share that floor: 0.01 still reads "1%".
  EXPECT_DOUBLE_EQ(PieProgressIndicator::shownFraction(0.01), 0.05);
  EXPECT_DOUBLE_EQ(PieProgressIndicator::shownFraction(1.7), 1.0);

  // A quarter runs clockwise from 12 o'clock: the top-right quadrant only.
  const QPainterPath quarter = PieProgressIndicator::pieSlicePath(QRectF(0, 0, 14, 14), 0.25);
  // The centre is (7, 7) and y grows downwards, so (10, 4) lies top right, (4, 4) top left and
  // (10, 10) bottom right. A slice running the wrong way would cover the second point, one
  // starting at 3 o'clock the third.
  EXPECT_TRUE(quarter.contains(QPointF(10, 4)));
  EXPECT_FALSE(quarter.contains(QPointF(4, 4)));
  EXPECT_FALSE(quarter.contains(QPointF(10, 10)));
  const QPainterPath full = PieProgressIndicator::pieSlicePath(QRectF(0, 0, 14, 14), 3.0);
  EXPECT_TRUE(full.contains(QPointF(4, 10)));
}

TEST_F(ModelInventoryCardTest, AFailedModelSaysSoInRedAndOffersALabelledRetryInsteadOfTheCloud) {
  const DomainError notFound(QStringLiteral("Wendril.ModelHub"), 404, QStringLiteral("HTTP 404"));
  const DomainError damaged(QStringLiteral("Wendril.EngineHost"), 5, QStringLiteral("bad file"));
  // The failure sits beside the status and does not replace it: this row is still notLoaded and
  // the next still loaded. The failure's stage picks the status line.
  RuntimeModelRow download = modelRow("d", RuntimeModelStatus::notLoaded(), true);
  download.failure = ModelFailure{ModelFailure::Stage::download, notFound};
  RuntimeModelRow load = modelRow("l", RuntimeModelStatus::loaded(), false);
  load.failure = ModelFailure{ModelFailure::Stage::load, damaged};
  makeCard().setRows({download, load});
  const struct {
    const ModelInventoryRow* view;
    QString line;
  } cases[] = {{card->rowViews().at(0), "Download failed"}, {card->rowViews().at(1), "Could not load"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    EXPECT_EQ(c.view->statusLabel->text(), c.line);
    // The first row is notLoaded and would have a download button without its failure; Retry takes
    // that place.
    EXPECT_EQ(c.view->downloadButton, nullptr);
    ASSERT_NE(c.view->retryButton, nullptr);
    EXPECT_EQ(c.view->retryButton->text(), "Retry");
    // Both buttons read "Retry", so the accessible name adds the model, as in "Retry d model".
    EXPECT_EQ(c.view->retryButton->accessibleName(), "Retry " + c.view->row.name);
  }
  // A retry has its own callback, even when the step that failed was a download.
  QTest::mouseClick(card->rowViews().at(0)->retryButton, Qt::LeftButton);
  EXPECT_EQ(retried, QList<RuntimeModelRow>{download});
  EXPECT_TRUE(downloaded.isEmpty());

  // A new attempt under way is no failure to retry.
  RuntimeModelRow again = download;
  // The old failure is still in this copy; the downloading status outweighs it.
  again.status = RuntimeModelStatus::downloading(std::nullopt);
  EXPECT_FALSE(ModelInventoryCard::offersRetry(again));
  // Id, status and selection are equal, so the failure alone must tell the two apart. Otherwise
  // setRows could keep a view that no longer fits its row.
  EXPECT_NE(ModelInventoryRow::identity(download), ModelInventoryRow::identity(modelRow("d", download.status, true)));
}

TEST_F(ModelInventoryCardTest, DownloadButtonHandsTheRowToTheOwnerOnce) {
  const RuntimeModelRow row = modelRow("m", RuntimeModelStatus::notLoaded(), true);
  makeCard().setRows({row});
  ModelInventoryRow* view = card->rowViews().first();
  QTest::mouseClick(view->downloadButton, Qt::LeftButton);
  // Comparing whole lists also catches a second call for the same click.
  EXPECT_EQ(downloaded, QList<RuntimeModelRow>{row});
  // The row changes only when the owner gives new rows.
  EXPECT_EQ(card->rowViews().first(), view);
  EXPECT_EQ(view->statusLabel->text(), "Not loaded");
}

// The removal has three steps on the fake clock: the click changes the look, 0.1 s later the
// delete callback runs, and 0.5 s after that the row settles.
TEST_F(ModelInventoryCardTest, RemovalShowsRemovingThenRunsTheActionAndSettles) {
  const RuntimeModelRow row = modelRow("m", RuntimeModelStatus::loaded());
  makeCard().setRows({row});
  ModelInventoryRow* view = card->rowViews().first();
  QTest::mouseClick(view->removeButton, Qt::LeftButton);

  // At once: removing, with a spinner for the trash button; nothing removed yet.
  EXPECT_TRUE(view->isDeleting);
  EXPECT_EQ(view->statusLabel->text(), "Removing...");
  EXPECT_EQ(view->removeButton, nullptr);
  EXPECT_NE(view->removalSpinner, nullptr);
  EXPECT_TRUE(deleted.isEmpty());
  // One delay is queued so far; the one for settling follows once the delete step has run.
  EXPECT_EQ(scheduler.delays, std::vector<double>{0.1});

  scheduler.advance(0.1);
  EXPECT_EQ(deleted, QList<RuntimeModelRow>{row});
  EXPECT_EQ(view->statusLabel->text(), "Removing...");
  // The same rows again keep the view and its removal.
  card->setRows({row});
  EXPECT_EQ(card->rowViews().first(), view);
  // The owner still reports the model as loaded, so the view returns to its earlier look, trash
  // button included.
  scheduler.advance(0.5);
  EXPECT_FALSE(view->isDeleting);
  EXPECT_EQ(view->statusLabel->text(), "Loaded");
  EXPECT_NE(view->removeButton, nullptr);
}

TEST_F(ModelInventoryCardTest, ARowWhoseStatusChangesDuringRemovalIsANewRowAtOnce) {
  makeCard().setRows({modelRow("m", RuntimeModelStatus::loaded())});
  QTest::mouseClick(card->rowViews().first()->removeButton, Qt::LeftButton);
  scheduler.advance(0.1);
  // The owner rebuilds after the removal: the files are gone.
  card->setRows({modelRow("m", RuntimeModelStatus::notLoaded())});
  // Carries out pending deleteLater calls by hand, as no event loop runs here. The settle step
  // further down then fires with the old view already gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const ModelInventoryRow& fresh = *card->rowViews().first();
  EXPECT_FALSE(fresh.isDeleting);
  EXPECT_EQ(fresh.statusLabel->text(), "Not loaded");
  EXPECT_NE(fresh.downloadButton, nullptr);
  // The retired view's pending settle step finds nothing to do.
  scheduler.advance(0.5);
  EXPECT_EQ(card->rowViews().size(), 1);
  EXPECT_EQ(deleted.size(), 1);
}

}  // namespace
}  // namespace wendril
