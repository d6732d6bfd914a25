#pragma once

#include <QWidget>

#include "settings/SettingsView.h"

namespace wendril {

class CopyHistoryView;
class HistorySectionState;

// The History page: the copy history's list view over the coordinator's store, filling the
// pane, with the filter the settings view keeps for it.
class HistorySection : public QWidget {
 public:
  static inline const QString unavailableText = QStringLiteral("The copy history is not available.");

  // Gives the view its History state (the page's filter and the lab controller, synced and
  // reloaded whenever the view appears) and returns the page factory; each time the page is
  // selected it is built anew and the lab is synced and reloaded.
  static SettingsView::PageFactory install(SettingsView& view);
  // The view's History state, made by `install`.
  static HistorySectionState* stateOf(const SettingsView& view);

  HistorySection(AppState& appState, HistorySectionState& state, QWidget* parent = nullptr);

  // Absent when the app has no copy history (no clipboard to watch).
  CopyHistoryView* historyView = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The list scrolls within the page: the page takes the height the settings pane shows.
  void fillPane();
};

}  // namespace wendril
