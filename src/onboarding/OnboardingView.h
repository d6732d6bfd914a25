#pragma once

#include <QWidget>
#include <functional>

#include "onboarding/OnboardingServices.h"

class QVBoxLayout;

namespace wendril {

class AppState;

// The first-run window's content: one step at a time, welcome, setup, try-it and done, with no
// way back. Finishing the last step records that the setup was completed, then runs
// `onComplete`.
class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int width = 480;
  static constexpr int height = 620;

  OnboardingView(AppState& appState, std::function<void()> onComplete, const OnboardingServices& services,
                 QWidget* parent = nullptr);

  int currentStep() const { return step; }
  // Replaces the shown step with step `value` (1 to 4; anything else shows nothing).
  void setCurrentStep(int value);
  QWidget* stepView() const { return current; }

  // Writes "onboardingCompleted" = true, then runs `onComplete`.
  void markOnboardingCompleted();

  AppState& appState;
  std::function<void()> onComplete;

 private:
  OnboardingServices services;
  QVBoxLayout* layout;
  QWidget* current = nullptr;
  int step = 0;
};

}  // namespace wendril
