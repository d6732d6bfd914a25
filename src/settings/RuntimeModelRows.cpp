/*
 * Combines what the two model managers report into one list of rows, speech models first. For each
 * model, work in progress decides the status before the files on the device do. A failure is
 * attached only to a row with no work in progress, so a new attempt hides the old message.
 */
#include "settings/RuntimeModelRows.h"

#include "cleanup/LocalCleanupModelKind.h"
#include "cleanup/TextCleanupManager.h"
#include "speech/ModelManager.h"

namespace wendril {

QList<RuntimeModelRow> runtimeModelRows(const ModelManager& modelManager, const TextCleanupManager& cleanupManager,
                                        const QString& selectedSpeechModel) {
  QList<RuntimeModelRow> rows;
  const QSet<QString> downloaded = modelManager.downloadedModelNames();
  for (const SpeechModelDescriptor& entry : modelManager.availableModels()) {
    RuntimeModelRow row{entry.name, entry.displayTitle(), entry.sizeDescription, entry.name == selectedSpeechModel,
                        RuntimeModelStatus::notLoaded()};
    const bool onDevice = downloaded.contains(entry.name);
    // The manager uses one loading state for both fetching and loading, so the files tell them
    // apart: a model already on the device is loading, one that is not is still downloading.
    if (modelManager.state() == ModelManagerState::loading && modelManager.modelName() == entry.name) {
      row.status =
          onDevice ? RuntimeModelStatus::loading() : RuntimeModelStatus::downloading(modelManager.downloadProgress());
    } else {
      row.status = onDevice ? RuntimeModelStatus::loaded() : RuntimeModelStatus::notLoaded();
      // However the load was started (a picker, the inventory, the app's start), the manager
      // keeps the failed model as its current one.
      if (modelManager.state() == ModelManagerState::error && modelManager.modelName() == entry.name &&
          modelManager.error()) {
        row.failure = ModelFailure::fromSpeechModel(*modelManager.error());
      }
    }
    rows.append(row);
  }

  const std::set<LocalCleanupModelKind> installed = cleanupManager.installedModelKinds();
  const CleanupModelState& state = cleanupManager.state();
  for (const LocalCleanupModelKind kind : allLocalCleanupModelKinds()) {
    // The custom kind is not a built-in model and gets no row.
    if (kind == LocalCleanupModelKind::custom) continue;
    const CleanupModelDescriptor entry = cleanupManager.descriptor(kind);
    RuntimeModelRow row{RuntimeModelRow::cleanupIdPrefix + entry.fileName, entry.displayName, entry.sizeDescription,
                        kind == cleanupManager.selectedCleanupModelKind(), RuntimeModelStatus::notLoaded()};
    // Order matters here. The manager's current state is asked first, then separate downloads, and
    // only then the installed files, so a model being fetched does not appear as merely absent or
    // present.
    if (state.state == CleanupModelState::Case::downloading && state.kind == kind) {
      row.status = RuntimeModelStatus::downloading(state.progress);
    } else if (state.state == CleanupModelState::Case::loadingModel && state.kind == kind) {
      row.status = RuntimeModelStatus::loading();
    } else if (cleanupManager.isDownloading(kind)) {
      // Fetched on its own, beside the model in use.
      row.status = RuntimeModelStatus::downloading(cleanupManager.downloadProgress(kind));
    } else {
      row.status = installed.contains(kind) ? RuntimeModelStatus::loaded() : RuntimeModelStatus::notLoaded();
      const std::optional<CleanupModelFailure>& failure = cleanupManager.lastFailure();
      // The manager reports one last failure, so it is matched by kind to keep it off the other
      // rows.
      if (failure && failure->kind == kind) row.failure = ModelFailure::fromCleanupModel(*failure);
    }
    rows.append(row);
  }
  return rows;
}

}  // namespace wendril
