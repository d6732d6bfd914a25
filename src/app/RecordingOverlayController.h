#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/OverlayMessage.h"
#include "app/OverlayPillView.h"

namespace wendril {

class CompositorWatcher;

// The floating status pill near the bottom centre of the primary screen. It never takes the
// keyboard focus and never activates the app, so dictated text keeps going to the user's
// window; only the no-sound pill takes clicks. It is translucent while a compositing manager
// runs and otherwise a solid capsule in a window of that shape. Main thread only.
class RecordingOverlayController : public QObject {
  Q_OBJECT

 public:
  // Runs `work` on the main thread after `delaySeconds`.
  using Scheduler = std::function<void(double delaySeconds, std::function<void()> work)>;

  // Distance of the pill's bottom edge above the bottom of the screen's free area.
  static constexpr int bottomMargin = 40;

  explicit RecordingOverlayController(QObject* parent = nullptr);
  ~RecordingOverlayController() override;

  // Shows the message, replacing whatever the pill showed.
  virtual void show(const OverlayMessage& message);
  // Hides the pill at once; harmless when nothing is shown.
  virtual void dismiss();

  // Hides the pill after `delaySeconds`, but only if the pill shown now is still the one on
  // screen then; any later show keeps it up.
  void dismissLater(double delaySeconds);
  // Follows `watcher` (absent: no compositing) from now on; it must outlive the controller or
  // be replaced first.
  void setCompositorWatcher(CompositorWatcher* watcher);
  // Whether the pill is drawn translucent now.
  bool isTranslucent() const { return translucent; }

  // Hides the pill only if it is still the one of `showGeneration`.
  void dismissIfShowing(quint64 showGeneration);
  // Counts shows; identifies the pill currently on screen.
  quint64 showGeneration() const { return generation; }

  QWidget* panel() const { return panelWidget.data(); }
  OverlayPillView* hostingView() const { return hostingViewWidget.data(); }
  const std::optional<OverlayMessage>& currentMessage() const { return message; }
  // Whether an auto-hide is pending.
  bool hasPendingDismiss() const { return static_cast<bool>(dismissWorkItem); }

  // Called when the no-sound pill is clicked.
  std::function<void()> onNoSoundSettingsTapped;
  // Where timed hides are scheduled; tests replace it.
  Scheduler scheduleOnMainQueue;

 protected:
  // Arranges the auto-hide of an outcome message; progress messages stay.
  virtual void scheduleAutoDismiss(const OverlayMessage& shown);

 private:
  struct DismissWorkItem {
    bool cancelled = false;
  };

  void buildPanel(const QSize& size, bool tappable);
  void applyInputPassThrough(bool tappable);
  void placeAndRaise();
  void cancelPendingDismiss();
  void applyTranslucency();

  QPointer<QWidget> panelWidget;
  QPointer<OverlayPillView> hostingViewWidget;
  std::shared_ptr<DismissWorkItem> dismissWorkItem;
  std::optional<OverlayMessage> message;
  quint64 generation = 0;
  CompositorWatcher* compositor = nullptr;
  int compositorObserver = -1;
  bool translucent = false;
};

}  // namespace wendril
