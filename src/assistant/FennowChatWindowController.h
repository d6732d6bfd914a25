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
class ContextBubbleView;
class FennowChatPanel;
class Pasteboard;

// Owns the chat panel: creates it around the bubble view on first show, brings it back, and
// fades it in and out instead of closing it. Main thread only.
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
  void showNotice(const QString& message) override;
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
  void makeKeyAndOrderFront();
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
};

}  // namespace wendril
