#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "onboarding/OnboardingServices.h"

namespace wendril {

class AppState;
class OnboardingView;

// Owns the first-run window: a new window at the first step on every `show`, closing it only
// hides it (the step reached is kept), and the window is released when the setup is completed.
class OnboardingWindowController : public QObject {
  Q_OBJECT

 public:
  explicit OnboardingWindowController(OnboardingServices services, QObject* parent = nullptr);
  ~OnboardingWindowController() override;

  // Closes any earlier window and opens a fresh one at the first step, once the event loop
  // runs: it returns before the window exists. `onComplete` runs once, after the setup was
  // recorded as completed and the window closed.
  virtual void show(AppState& appState, std::function<void()> onComplete);
  // Builds, shows and keeps the window.
  void makeWindow(AppState& appState, std::function<void()> onComplete);
  // Brings the kept window to the front, at the step where the user left it; nothing when
  // there is none.
  void raiseWindow();

  // The window, while the setup runs.
  QWidget* window() const { return currentWindow; }
  OnboardingView* view() const;

 private:
  void closeWindow();

  OnboardingServices services;
  QPointer<QWidget> currentWindow;
};

}  // namespace wendril
