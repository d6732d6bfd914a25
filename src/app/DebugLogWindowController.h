#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wendril {

class DebugLogStore;

// Owns the log viewer window; nothing opens it yet. Closing the window only hides it (the
// window is kept for reuse) and ends this viewer's live count.
class DebugLogWindowController : public QObject {
  Q_OBJECT

 public:
  explicit DebugLogWindowController(DebugLogStore* store, QObject* parent = nullptr);

  // Whether the window may close: lowers the live-viewer count when this viewer was counted,
  // hides the window, and always answers false.
  bool windowShouldClose();

  QPointer<QWidget> window;
  QPointer<DebugLogStore> debugLogStore;
  bool isLiveViewing = false;
};

}  // namespace wendril
