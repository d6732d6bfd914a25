#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wendril {

class CleanupTranscriptView;

// A window controller for a cleanup exchange that nothing shows. Installed on a window as its
// event filter, it turns the close button into a hide.
class CleanupTranscriptWindowController : public QObject {
  Q_OBJECT

 public:
  explicit CleanupTranscriptWindowController(QObject* parent = nullptr);

  // Takes the focus from `window` and hides it; the window is never closed or released.
  bool windowShouldClose(QWidget* window);

  QPointer<QWidget> window;
  QPointer<CleanupTranscriptView> hostingController;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace wendril
