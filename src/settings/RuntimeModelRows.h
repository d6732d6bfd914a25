#pragma once

#include <QList>
#include <QString>

#include "settings/RuntimeModelRow.h"

namespace wendril {

class ModelManager;
class TextCleanupManager;

// The inventory rows of every speech model, then every built-in cleanup model, as the model
// managers stand now. Built afresh on each call: the managers' checks of which files exist run
// every time, nothing is cached.
QList<RuntimeModelRow> runtimeModelRows(const ModelManager& modelManager, const TextCleanupManager& cleanupManager,
                                        const QString& selectedSpeechModel);

}  // namespace wendril
