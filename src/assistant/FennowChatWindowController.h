#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <optional>

#include "assistant/FennowChatWindowControlling.h"

namespace wendril {

class Clock;
class CompositorWatcher;
class ContextBubbleView;
class FennowChatPanel;
class Pasteboard;

// Owns the chat panel: creates it around the bubble view on first show, brings it back, and
// fades it in and out instead of closing it. While a recording runs the panel never takes the
// keyboard, so the user's window keeps it; the review takes it, for its keys. Translucent only
// while a compositing manager runs. Main thread only.
class FennowChatWindowController final : public QObject, public FennowChatWindowControlling {
  Q_OBJECT

 public:
  static constexpr double fadeSeconds = 0.3;
  // How far above the screen's centre the panel opens.
  static constexpr int raiseAboveCentre = 50;

  // `pasteboard` takes copied bundles and answers; `clock` times the fades.
  FennowChatWindowController(Pasteboard& pasteboard, const Clock& clock, QObject* parent = nullptr);
  ~FennowChatWindowController() override;

  void show(FennowChatSession& session) override;
  void restore() override;
  // Shows the outcome in the panel, bringing a hidden panel back without taking the keyboard.
  // A created card ends the review it came from.
  void showTrelloOutcome(const TrelloOutcome& outcome) override;
  // Fades the panel out, then hides it.
  void minimize();
  // The window's close: fades out instead and answers false.
  bool windowShouldClose();

  QWidget* window() const;
  ContextBubbleView* view() const;
  bool isMinimized() const { return minimized; }
  bool isFading() const { return fade.has_value(); }
  // The panel's opacity now.
  double alpha() const;
  // Moves a running fade to the clock's present; the fade's timer calls it.
  void stepFade();

  // Follows `watcher` (absent: no compositing) from now on; it must outlive the controller or
  // be replaced first.
  void setCompositorWatcher(CompositorWatcher* watcher);
  bool isTranslucent() const { return translucent; }

  // The free area of the main screen; none when there is no screen. Tests replace it.
  std::function<std::optional<QRect>()> mainScreenFrame;

 private:
  struct Fade {
    double from = 0;
    double to = 1;
    double startedAt = 0;
    bool out = false;
  };

  void create(FennowChatSession& session);
  void bringBack(bool takeKeyboard);
  // Shows and raises the panel; activates it only when `takeKeyboard` and it may take the focus.
  void orderFront(bool takeKeyboard);
  // Whether the session's state needs the keyboard (the review) and allows the focus (not a
  // recording), from the session itself: the view redraws a moment later.
  bool reviewing() const;
  void updateFocusPolicy();
  void startFade(double from, double to, bool out);
  void setAlpha(double value);
  void refreshTrello();

  Pasteboard& pasteboard;
  const Clock& clock;
  QPointer<FennowChatPanel> panel;
  QPointer<ContextBubbleView> bubbleView;
  bool minimized = false;
  std::optional<Fade> fade;
  QTimer fadeTimer;
  CompositorWatcher* compositor = nullptr;
  int compositorObserver = -1;
  bool translucent = false;
};

}  // namespace wendril
