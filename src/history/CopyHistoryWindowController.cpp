/*
 * Keeps one window for the copy history and shows it on demand. The first showWindow() builds the
 * widget with its view, centres it and sets up its event filters; later calls only raise it.
 * eventFilter() turns closing into hiding, so the view survives. filterState is handed to the view
 * and carries each requested filter to it.
 */
#include "history/CopyHistoryWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "history/HeldKeyGuard.h"
#include "platform/WindowFront.h"

namespace wendril {

CopyHistoryWindowController::CopyHistoryWindowController(QObject* parent)
    : QObject(parent), filterState(new CopyHistoryFilterState(this)) {}

// The window has no parent to delete it. If it is already gone, the QPointer is null and the
// delete does nothing.
CopyHistoryWindowController::~CopyHistoryWindowController() { delete window.data(); }

CopyHistoryView* CopyHistoryWindowController::view() const {
  return window ? window->findChild<CopyHistoryView*>() : nullptr;
}

void CopyHistoryWindowController::showWindow(CopyHistoryStore& newStore, CopyHistoryFilter filter) {
  store = &newStore;
  QMetaObject::invokeMethod(
      this, [this, filter] { filterState->setFilter(filter); }, Qt::QueuedConnection);
  if (window) {
    bringToFront(*window);
    return;
  }
  auto* made = new QWidget(nullptr, Qt::Window);
  made->setWindowTitle(QStringLiteral("Copy History"));
  made->resize(560, 680);
  made->setMinimumSize(400, 400);
  // A new view is built over all entries; the call queued above sets the requested filter later.
  filterState->setFilter(CopyHistoryFilter::all);
  auto* layout = new QVBoxLayout(made);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CopyHistoryView(newStore, *filterState, made));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), made->size());
    frame.moveCenter(screen->availableGeometry().center());
    made->move(frame.topLeft());
  }
  made->installEventFilter(this);
  new HeldKeyGuard(made);
  window = made;
  bringToFront(*made);
}

bool CopyHistoryWindowController::eventFilter(QObject* watched, QEvent* event) {
  // Closing only hides: the same window and view come back next time.
  if (watched == window && event->type() == QEvent::Close) {
    // Ignoring the event refuses the close, and returning true keeps QWidget's own close handling
    // from seeing it.
    event->ignore();
    window->hide();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace wendril
