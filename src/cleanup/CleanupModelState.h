#pragma once

#include <optional>

#include "cleanup/LocalCleanupModelKind.h"

namespace wendril {

// What the cleanup engine is doing with its model; the coordinator reads it before it
// uses the model.
struct CleanupModelState {
  enum class Case { downloading, loadingModel, idle, ready, error };

  Case state = Case::idle;
  // The kind being downloaded or loaded; absent for the other cases.
  std::optional<LocalCleanupModelKind> kind;
  // Fraction of a download done, 0 to 1.
  double progress = 0.0;

  static CleanupModelState downloading(LocalCleanupModelKind kind, double progress) {
    return {Case::downloading, kind, progress};
  }
  static CleanupModelState loadingModel(LocalCleanupModelKind kind) { return {Case::loadingModel, kind, 0.0}; }
  static CleanupModelState idle() { return {Case::idle, std::nullopt, 0.0}; }
  static CleanupModelState ready() { return {Case::ready, std::nullopt, 0.0}; }
  static CleanupModelState error() { return {Case::error, std::nullopt, 0.0}; }

  bool isReady() const { return state == Case::ready; }
  bool operator==(const CleanupModelState&) const = default;
};

}  // namespace wendril
