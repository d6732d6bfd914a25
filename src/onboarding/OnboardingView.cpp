/*
 * Runs the first-run flow as a chain of step widgets, of which one is current at a time. Each of
 * the first three steps gets a callback that asks for the next number, and the last one's records
 * completion. Steps are children of the view, so the `this` held by their callbacks outlives them.
 */
#include "onboarding/OnboardingView.h"

#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/SettingsKeys.h"
#include "core/SettingsStore.h"
#include "onboarding/DoneStep.h"
#include "onboarding/SetupStep.h"
#include "onboarding/TryItStep.h"
#include "onboarding/WelcomeStep.h"

namespace wendril {

OnboardingView::OnboardingView(AppState& appState, std::function<void()> onComplete, const OnboardingServices& services,
                               QWidget* parent)
    : QWidget(parent), appState(appState), onComplete(std::move(onComplete)), services(services) {
  setFixedSize(width, height);
  layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Goes through the same path as later changes; `current` is still null, so nothing is removed.
  setCurrentStep(1);
}

void OnboardingView::setCurrentStep(int value) {
  step = value;
  QWidget* next = nullptr;
  switch (value) {
    case 1:
      next = new WelcomeStep([this] { setCurrentStep(2); }, this);
      break;
    case 2:
      next = new SetupStep(
          appState, *appState.modelManager, [this] { setCurrentStep(3); }, services, this);
      break;
    case 3:
      next = new TryItStep(
          appState, [this] { setCurrentStep(4); }, services, this);
      break;
    case 4:
      next = new DoneStep([this] { markOnboardingCompleted(); }, QDateTime::currentDateTime(), this);
      break;
    default:
      next = new QWidget(this);
      break;
  }
  if (current) {
    // The old step may be running the click that got here: it goes once that returns.
    current->hide();
    layout->removeWidget(current);
    current->deleteLater();
  }
  current = next;
  layout->addWidget(current);
  // Before the view is first shown, the step appears together with it; after that, this makes the
  // new step visible at once.
  if (isVisible()) current->show();
}

void OnboardingView::markOnboardingCompleted() {
  // Written before the callback runs, so code reached from `onComplete` already finds the setup
  // recorded.
  appState.cleanupSettingsDefaults.setValue(settingsKeys::onboardingCompleted, true);
  if (onComplete) onComplete();
}

}  // namespace wendril
