#include "cleanup/TextCleanupManager.h"

#include <QDir>
#include <QFileInfo>

#include "cleanup/CleanupBackendError.h"
#include "core/AppPaths.h"
#include "core/SettingsStore.h"

namespace wendril {

namespace {

struct BuiltInRow {
  LocalCleanupModelKind kind;
  const char* displayName;
  const char* sizeDescription;
  const char* fileName;
  const char* owner;
  const char* repository;
  qint32 maxTokenCount;
  CleanupModelRecommendation recommendation;
  bool recommended;
};

constexpr BuiltInRow kBuiltInRows[] = {
    {LocalCleanupModelKind::qwen35_0_8b_q4_k_m, "Qwen 3.5 0.8B Q4_K_M (Very fast)", "~535 MB",
     "Qwen3.5-0.8B-Q4_K_M.gguf", "unsloth", "Qwen3.5-0.8B-GGUF", 2048, CleanupModelRecommendation::veryFast, true},
    {LocalCleanupModelKind::qwen35_2b_q4_k_m, "Qwen 3.5 2B Q4_K_M (Fast)", "~1.3 GB", "Qwen3.5-2B-Q4_K_M.gguf",
     "unsloth", "Qwen3.5-2B-GGUF", 2048, CleanupModelRecommendation::fast, true},
    {LocalCleanupModelKind::qwen35_4b_q4_k_m, "Qwen 3.5 4B Q4_K_M (Full)", "~2.8 GB", "Qwen3.5-4B-Q4_K_M.gguf",
     "unsloth", "Qwen3.5-4B-GGUF", 4096, CleanupModelRecommendation::full, true},
    {LocalCleanupModelKind::deepseek_r1_qwen_7b_q4_k_m, "DeepSeek R1 Distill Qwen 7B Q4_K_M", "~4.7 GB",
     "DeepSeek-R1-Distill-Qwen-7B-Q4_K_M.gguf", "unsloth", "DeepSeek-R1-Distill-Qwen-7B-GGUF", 8192,
     CleanupModelRecommendation::full, false},
};

constexpr qint32 kCustomMaxTokenCount = 4096;

}  // namespace

TextCleanupManager::TextCleanupManager(SettingsStore& defaults, std::optional<LocalCleanupModelKind> initialKind,
                                       std::map<LocalCleanupModelKind, bool> cleanupModelAvailabilityOverrides,
                                       QObject* parent)
    : QObject(parent),
      cleanupModelAvailabilityOverrides(std::move(cleanupModelAvailabilityOverrides)),
      defaults(defaults) {
  std::optional<LocalCleanupModelKind> stored;
  if (const std::optional<QString> raw = defaults.optionalString(selectedCleanupModelKindKey)) {
    stored = localCleanupModelKindFromRaw(*raw);
  }
  selectedKind = initialKind ? *initialKind : stored.value_or(defaultCleanupModelKind);
  customPath = defaults.stringValue(customCleanupModelPathKey);
  persistSelectedCleanupModelKind();
}

CleanupModelDescriptor TextCleanupManager::descriptor(LocalCleanupModelKind kind) const {
  for (const BuiltInRow& row : kBuiltInRows) {
    if (row.kind != kind) continue;
    CleanupModelDescriptor result;
    result.kind = row.kind;
    result.displayName = QString::fromUtf8(row.displayName);
    result.sizeDescription = QString::fromUtf8(row.sizeDescription);
    result.fileName = QString::fromUtf8(row.fileName);
    result.url = defaults.stringValue(modelHubBaseURLKey, defaultModelHubBaseAddress) + QLatin1Char('/') +
                 QString::fromUtf8(row.owner) + QLatin1Char('/') + QString::fromUtf8(row.repository) +
                 QStringLiteral("/resolve/main/") + result.fileName;
    result.maxTokenCount = row.maxTokenCount;
    if (row.recommended) result.recommendation = row.recommendation;
    return result;
  }
  QString path = customPath;
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  const QString lastComponent = QFileInfo(path).fileName();
  CleanupModelDescriptor custom;
  custom.kind = LocalCleanupModelKind::custom;
  custom.displayName = lastComponent.isEmpty() ? QStringLiteral("Custom Model") : lastComponent;
  custom.fileName = lastComponent;
  custom.maxTokenCount = kCustomMaxTokenCount;
  return custom;
}

QString TextCleanupManager::modelsDirectory() { return AppPaths::path(QStringLiteral("models")); }

std::set<LocalCleanupModelKind> TextCleanupManager::installedModelKinds() const {
  std::set<LocalCleanupModelKind> installed;
  const QDir models(modelsDirectory());
  for (const BuiltInRow& row : kBuiltInRows) {
    const bool present =
        cleanupModelAvailabilityOverrides.empty()
            ? QFileInfo::exists(models.filePath(QString::fromUtf8(row.fileName)))
            : cleanupModelAvailabilityOverrides.contains(row.kind) && cleanupModelAvailabilityOverrides.at(row.kind);
    if (present) installed.insert(row.kind);
  }
  if (!customPath.isEmpty() && QFileInfo::exists(customPath)) installed.insert(LocalCleanupModelKind::custom);
  return installed;
}

void TextCleanupManager::setSelectedCleanupModelKind(LocalCleanupModelKind kind) {
  const bool changed = selectedKind != kind;
  selectedKind = kind;
  persistSelectedCleanupModelKind();
  if (changed) emit selectedCleanupModelKindChanged();
}

void TextCleanupManager::setCustomModelPath(const QString& path) {
  const bool changed = customPath != path;
  customPath = path;
  persistCustomModelPath();
  if (changed) emit customModelPathChanged();
}

QCoro::Task<QString> TextCleanupManager::cleanup(QString, std::optional<QString>,
                                                 std::optional<LocalCleanupModelKind> modelKind) {
  const LocalCleanupModelKind kind = modelKind.value_or(selectedKind);
  if (debugLogger) {
    debugLogger(DebugLogCategory::cleanup,
                QStringLiteral("Skipped local cleanup because model %1 was not ready.").arg(rawValue(kind)));
  }
  throw CleanupBackendError::unavailable();
  co_return QString();
}

void TextCleanupManager::persistSelectedCleanupModelKind() {
  defaults.setValue(selectedCleanupModelKindKey, rawValue(selectedKind));
}

void TextCleanupManager::persistCustomModelPath() { defaults.setValue(customCleanupModelPathKey, customPath); }

}  // namespace wendril
