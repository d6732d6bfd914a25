#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <map>
#include <optional>
#include <set>

#include "cleanup/CleanupModelDescriptor.h"
#include "cleanup/CleanupModelState.h"
#include "cleanup/LocalCleanupModelKind.h"
#include "cleanup/TextCleaningManaging.h"
#include "core/DebugLog.h"

namespace wendril {

class SettingsStore;

// The local cleanup engine: the model catalogue and the user's choice of model, the
// published model state, and the generation the text cleaner's backend calls.
// Main thread only.
class TextCleanupManager : public QObject, public TextCleaningManaging {
  Q_OBJECT

 public:
  static inline const QString selectedCleanupModelKindKey = QStringLiteral("selectedCleanupModelKind");
  static inline const QString customCleanupModelPathKey = QStringLiteral("customCleanupModelPath");
  // The model hub's base address: the same setting the speech models download through.
  static inline const QString modelHubBaseURLKey = QStringLiteral("modelHubBaseURL");
  static inline const QString defaultModelHubBaseAddress = QStringLiteral("https://huggingface.co");
  static constexpr LocalCleanupModelKind defaultCleanupModelKind = LocalCleanupModelKind::qwen35_0_8b_q4_k_m;

  // Reads the stored choice (an initial kind wins, an unknown text falls back to the
  // default) and the custom path, and writes the chosen kind back at once. A non-empty
  // availability map alone decides which built-in kinds count as installed.
  explicit TextCleanupManager(SettingsStore& defaults, std::optional<LocalCleanupModelKind> initialKind = std::nullopt,
                              std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides = {},
                              QObject* parent = nullptr);

  // The catalogue row of a kind: a copy of the built-in row (its address on the hub named
  // by the "modelHubBaseURL" setting), or the user's file.
  CleanupModelDescriptor descriptor(LocalCleanupModelKind kind) const;
  // Where built-in model files live (not created here).
  static QString modelsDirectory();
  // Kinds that can be loaded without a download.
  std::set<LocalCleanupModelKind> installedModelKinds() const;

  LocalCleanupModelKind selectedCleanupModelKind() const { return selectedKind; }
  // Stores the choice at once; loads nothing.
  void setSelectedCleanupModelKind(LocalCleanupModelKind kind);
  const QString& customModelPath() const { return customPath; }
  // Stores the path at once, unchanged and unchecked.
  void setCustomModelPath(const QString& path);

  const CleanupModelState& state() const { return modelState; }
  const std::optional<QString>& errorMessage() const { return lastError; }

  // No model is ever loaded until the model lifecycle is in place, so every generation is
  // refused and the text cleaner falls back to the raw text.
  QCoro::Task<QString> cleanup(QString userMessage, std::optional<QString> systemPrompt,
                               std::optional<LocalCleanupModelKind> modelKind) override;

  DebugLogger debugLogger;
  const std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides;

 signals:
  void selectedCleanupModelKindChanged();
  void customModelPathChanged();
  void stateChanged();
  void errorMessageChanged();

 private:
  void persistSelectedCleanupModelKind();
  void persistCustomModelPath();

  SettingsStore& defaults;
  LocalCleanupModelKind selectedKind = defaultCleanupModelKind;
  QString customPath;
  CleanupModelState modelState;
  std::optional<QString> lastError;
};

}  // namespace wendril
