#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "settings/ModelFailure.h"

namespace wendril {

// What a model row shows about the model's files.
struct RuntimeModelStatus {
  enum class Case { downloading, notLoaded, loading, loaded };

  Case state = Case::notLoaded;
  // Fraction fetched, 0 to 1, while downloading; absent until the size is known.
  std::optional<double> progress;

  static RuntimeModelStatus downloading(std::optional<double> progress) { return {Case::downloading, progress}; }
  static RuntimeModelStatus notLoaded() { return {Case::notLoaded, std::nullopt}; }
  static RuntimeModelStatus loading() { return {Case::loading, std::nullopt}; }
  static RuntimeModelStatus loaded() { return {Case::loaded, std::nullopt}; }

  bool operator==(const RuntimeModelStatus&) const = default;
};

// One model of the inventory: a speech model or a built-in cleanup model. "Loaded" means the
// model's files are on the device, whether or not the model is in memory.
struct RuntimeModelRow {
  // The speech catalogue name, or "cleanup-" followed by the cleanup model's file name.
  QString id;
  QString name;
  QString sizeDescription;
  bool isSelected = false;
  RuntimeModelStatus status;
  // The model's last download or load failed, and no new attempt runs.
  std::optional<ModelFailure> failure = std::nullopt;

  bool operator==(const RuntimeModelRow&) const = default;

  bool isCleanupRow() const { return id.startsWith(cleanupIdPrefix); }

  static inline const QString cleanupIdPrefix = QStringLiteral("cleanup-");

  // "Preparing <name>..." or "Downloading <name> (<percent>%)..." for the first downloading
  // row; nothing when no row downloads.
  static std::optional<QString> firstDownloadStatusText(const QList<RuntimeModelRow>& rows);
  // A progress as the whole percent shown, truncated toward zero.
  static int percent(double progress);
};

}  // namespace wendril
