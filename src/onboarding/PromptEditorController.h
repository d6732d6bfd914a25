#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wendril {

// A window controller that owns no window: the cleanup prompt is edited in the settings.
// Installed on a window as its event filter, it turns the close button into a hide.
class PromptEditorController : public QObject {
  Q_OBJECT

 public:
  explicit PromptEditorController(QObject* parent = nullptr);

  // Takes the focus from `window` and hides it; the window is never closed or released.
  bool windowShouldClose(QWidget* window);

  QPointer<QWidget> window;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace wendril
