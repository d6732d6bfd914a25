/*
 * Supplies a page that shows the copy history, along with the state that outlives it. `install`
 * hangs that state and an event filter on the settings view, then returns a factory that builds a
 * new page around the same state. Once shown, a page finds the scroll area around it and follows
 * the height of its viewport.
 */
#include "settings/HistorySection.h"

#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppState.h"
#include "history/CopyHistoryStore.h"
#include "history/CopyHistoryView.h"
#include "settings/HistorySectionState.h"
#include "settings/SettingsStyle.h"

namespace wendril {

namespace {

// `install` sets this name and `stateOf` searches by it among the view's direct children, so the
// state must stay a direct child of the view.
const QString stateObjectName = QStringLiteral("historySectionState");

// Syncs and reloads the lab each time the settings view appears.
class AppearRefresher : public QObject {
 public:
  AppearRefresher(HistorySectionState& state, QObject* parent) : QObject(parent), state(state) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Spontaneous shows come from the window system, such as a restored window, and do not count
    // as the view appearing.
    if (event->type() == QEvent::Show && !static_cast<QShowEvent*>(event)->spontaneous() && watched == parent()) {
      state.refreshTranscriptionLab();
    }
    return false;
  }

 private:
  HistorySectionState& state;
};

}  // namespace

SettingsView::PageFactory HistorySection::install(SettingsView& view) {
  auto* state = new HistorySectionState(view.appState, &view);
  state->setObjectName(stateObjectName);
  // The filter and the state are both children of the view, so the factory's captured pointer is
  // good for as long as the view lives.
  view.installEventFilter(new AppearRefresher(*state, &view));
  return [state](SettingsView& shown) -> QWidget* {
    auto* page = new HistorySection(shown.appState, *state);
    state->refreshTranscriptionLab();
    return page;
  };
}

HistorySectionState* HistorySection::stateOf(const SettingsView& view) {
  return view.findChild<HistorySectionState*>(stateObjectName, Qt::FindDirectChildrenOnly);
}

HistorySection::HistorySection(AppState& appState, HistorySectionState& state, QWidget* parent) : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  // Without a store `historyView` stays null, which `fillPane` takes as nothing to size.
  if (!appState.copyHistory) {
    auto* line = new QLabel(unavailableText, this);
    line->setFont(settingsStyle::callout());
    line->setStyleSheet(settingsStyle::colorRule(settingsStyle::secondary(palette())));
    stack->addWidget(line);
    return;
  }
  historyView = new CopyHistoryView(*appState.copyHistory, state.filterState, this);
  historyView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  stack->addWidget(historyView, 1);
}

}  // namespace wendril

namespace wendril {

void HistorySection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fillPane();
}

bool HistorySection::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) fillPane();
  return QWidget::eventFilter(watched, event);
}

void HistorySection::fillPane() {
  QScrollArea* pane = nullptr;
  for (QWidget* up = parentWidget(); up && !pane; up = up->parentWidget()) pane = qobject_cast<QScrollArea*>(up);
  if (!pane || !pane->widget() || !historyView) return;
  pane->viewport()->removeEventFilter(this);
  pane->viewport()->installEventFilter(this);
  const QWidget* content = pane->widget();
  // Measured within the scrolled content, so the scroll position does not change it.
  const int top = mapTo(content, QPoint(0, 0)).y();
  const int bottom = content->layout() ? content->layout()->contentsMargins().bottom() : 0;
  // With a viewport of 600, a top of 80 and a bottom margin of 20, the page is 500 high. A minimum
  // of 520 would win, and the pane would then scroll.
  setFixedHeight(std::max(minimumSizeHint().height(), pane->viewport()->height() - top - bottom));
}

}  // namespace wendril
