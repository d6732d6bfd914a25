/*
 * Maps catalogue rows to files on disk and on the model hub, and checks, fetches and deletes those
 * files. The list from source and the folder from filesFolder together give the paths that the
 * presence check, the path list and the download share, so these must stay in step. No state is
 * kept between calls; the disk is asked each time. Setting a required file aside renames it, which
 * makes its row incomplete and lets the next download fetch it again.
 */
#include "speech/SpeechModelStore.h"

#include <qcoro/qcorofuture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include "core/AppPaths.h"

namespace wendril {

namespace {

const QString parakeetRepository = QStringLiteral("csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8");
// The toolkit publishes this export as a release archive; this hub copy holds its files unpacked.
const QString qwen3AsrRepository = QStringLiteral("csukuangfj2/sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25");

// Takes what follows the last slash, so the owner of a repository does not appear in the local
// folder name.
QString repositoryName(const QString& repository) { return repository.section(QLatin1Char('/'), -1); }

QString toolkitFolder(const QString& repository) {
  return SpeechModelStore::toolkitCacheFolder() + QLatin1Char('/') + repositoryName(repository);
}

QString join(const QString& folder, const QString& file) { return folder + QLatin1Char('/') + file; }

}  // namespace

QString SpeechModelStore::modelFolder() { return AppPaths::path(QStringLiteral("whisper-models")); }

QString SpeechModelStore::toolkitCacheFolder() { return AppPaths::path(QStringLiteral("speech-toolkit-models")); }

// For "small.en" this gives "models/openai/whisper-small.en" below the whisper model folder. A
// toolkit row without a variant gives an empty path, which callers must not use as a folder.
QString SpeechModelStore::filesFolder(const SpeechModelDescriptor& row) {
  if (row.backend == SpeechBackendKind::whisper) {
    QString folder = modelFolder() + QStringLiteral("/models");
    for (const QString& component : row.cachePathComponents) folder += QLatin1Char('/') + component;
    return folder;
  }
  if (!row.toolkitVariant) return {};
  // Any variant other than Parakeet is taken for Qwen3-ASR, here and in source, so a new variant
  // needs a case in both.
  return toolkitFolder(*row.toolkitVariant == SpeechToolkitModelVariant::parakeetV3 ? parakeetRepository
                                                                                    : qwen3AsrRepository);
}

std::optional<SpeechModelSource> SpeechModelStore::source(const SpeechModelDescriptor& row) {
  const QString main = QStringLiteral("main");
  if (row.backend == SpeechBackendKind::whisper) {
    // The int8 exports only: a third of the size, and what the engine loads.
    const QString prefix = row.variantName;
    // The variant names both the repository and its files: "tiny.en" leads to
    // "sherpa-onnx-whisper-tiny.en" and "tiny.en-encoder.int8.onnx".
    return SpeechModelSource{QStringLiteral("csukuangfj/sherpa-onnx-whisper-") + prefix,
                             main,
                             {prefix + QStringLiteral("-encoder.int8.onnx"),
                              prefix + QStringLiteral("-decoder.int8.onnx"), prefix + QStringLiteral("-tokens.txt")}};
  }
  if (!row.toolkitVariant) return std::nullopt;
  if (*row.toolkitVariant == SpeechToolkitModelVariant::parakeetV3) {
    return SpeechModelSource{parakeetRepository,
                             main,
                             {QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.int8.onnx"),
                              QStringLiteral("joiner.int8.onnx"), QStringLiteral("tokens.txt")}};
  }
  // The tokenizer entries contain a subfolder, which is kept in the local path, since the engine
  // is later given that folder as a whole.
  return SpeechModelSource{qwen3AsrRepository,
                           main,
                           {QStringLiteral("conv_frontend.onnx"), QStringLiteral("encoder.int8.onnx"),
                            QStringLiteral("decoder.int8.onnx"), QStringLiteral("tokenizer/vocab.json"),
                            QStringLiteral("tokenizer/merges.txt"), QStringLiteral("tokenizer/tokenizer_config.json")}};
}

bool SpeechModelStore::hasAllFiles(const SpeechModelDescriptor& row) {
  const std::optional<SpeechModelSource> files = source(row);
  if (!files) return false;
  const QString folder = filesFolder(row);
  for (const QString& file : files->files) {
    const QFileInfo info(join(folder, file));
    // An empty file counts as missing. A file that is merely too short passes here, because the
    // expected sizes are known only from the hub's listing in download.
    if (!info.isFile() || info.size() == 0) return false;
  }
  return true;
}

QStringList SpeechModelStore::filePaths(const SpeechModelDescriptor& row) {
  const std::optional<SpeechModelSource> files = source(row);
  if (!files) return {};
  QStringList paths;
  const QString folder = filesFolder(row);
  for (const QString& file : files->files) paths.append(join(folder, file));
  return paths;
}

bool SpeechModelStore::setAside(const QString& file) {
  const QFileInfo info(file);
  const QString path = info.absoluteFilePath();
  const auto inside = [&path](const QString& folder) {
    // The added slash makes the match end at a folder boundary; without it, a sibling such as
    // "whisper-models-old" would count as inside "whisper-models".
    return path.startsWith(QDir(folder).absolutePath() + QLatin1Char('/'));
  };
  if (!info.isFile() || (!inside(modelFolder()) && !inside(toolkitCacheFolder()))) return false;
  // QFile::rename does not overwrite, so a file set aside earlier has to go first or the rename
  // would fail.
  QFile::remove(path + setAsideSuffix);
  return QFile::rename(path, path + setAsideSuffix);
}

void SpeechModelStore::removeSetAsideFiles(const SpeechModelDescriptor& row) {
  // Removing a file that does not exist just returns false, so the row need not have anything set
  // aside.
  for (const QString& path : filePaths(row)) QFile::remove(path + setAsideSuffix);
}

Result<void> SpeechModelStore::removeFiles(const SpeechModelDescriptor& row) {
  const QString folder = filesFolder(row);
  const QString title = row.displayTitle();
  // The empty path is ruled out before the removal because QDir takes an empty path as the current
  // directory, which would then be deleted with its contents.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    return DomainError(QStringLiteral("Wendril.ModelManager"), 1,
                       QStringLiteral("Nothing was removed: no downloaded files of %1 were found.").arg(title));
  }
  QDir(folder).removeRecursively();
  // Looks at the disk instead of the return value: the removal counts as done once the folder
  // itself is gone.
  if (QFileInfo::exists(folder)) {
    return DomainError(
        QStringLiteral("Wendril.ModelManager"), 2,
        QStringLiteral("Nothing was removed: the files of %1 could not all be deleted from %2.").arg(title, folder));
  }
  return Result<void>();
}

// These names repeat the ones in source, as do those of the two functions below; a change in one
// place only would make the engine look for files that were not downloaded.
WhisperModelFiles SpeechModelStore::whisperFiles(const SpeechModelDescriptor& row) {
  const QString folder = filesFolder(row);
  const QString prefix = row.variantName;
  return {row.name, join(folder, prefix + QStringLiteral("-encoder.int8.onnx")),
          join(folder, prefix + QStringLiteral("-decoder.int8.onnx")),
          join(folder, prefix + QStringLiteral("-tokens.txt"))};
}

ParakeetModelFiles SpeechModelStore::parakeetFiles() {
  const QString folder = toolkitFolder(parakeetRepository);
  return {join(folder, QStringLiteral("encoder.int8.onnx")), join(folder, QStringLiteral("decoder.int8.onnx")),
          join(folder, QStringLiteral("joiner.int8.onnx")), join(folder, QStringLiteral("tokens.txt"))};
}

Qwen3AsrModelFiles SpeechModelStore::qwen3AsrFiles() {
  const QString folder = toolkitFolder(qwen3AsrRepository);
  // The last entry is the tokenizer folder, not one of the three files that source lists inside
  // it.
  return {join(folder, QStringLiteral("conv_frontend.onnx")), join(folder, QStringLiteral("encoder.int8.onnx")),
          join(folder, QStringLiteral("decoder.int8.onnx")), join(folder, QStringLiteral("tokenizer"))};
}

// The row is taken by value because the coroutine outlives the call's arguments; the hub is only
// referenced and must exist until the task ends.
QCoro::Task<Result<void>> SpeechModelStore::download(ModelHubClient& hub, SpeechModelDescriptor row,
                                                     ProgressHandler progress,
                                                     std::shared_ptr<CancellationToken> cancellation) {
  const std::optional<SpeechModelSource> files = source(row);
  if (!files) {
    co_return DomainError(QStringLiteral("Wendril.ModelHub"), 404,
                          QStringLiteral("No download is known for the speech model ") + row.name + QLatin1Char('.'));
  }
  const Result<QList<ModelHubFile>> listing = co_await hub.listFiles(files->repository, files->revision);
  if (!listing.ok()) co_return listing.error();
  // A cancellation during the listing is noticed here, before any file is looked at; afterwards
  // the token travels with the request. A null token means the download cannot be cancelled.
  if (cancellation && cancellation->isCancelled()) co_return DomainError::cancelled();

  QHash<QString, qint64> listedSizes;
  for (const ModelHubFile& file : listing.value()) listedSizes.insert(file.path, file.size);
  ModelHubDownloadRequest request;
  request.repository = files->repository;
  request.revision = files->revision;
  request.destination = filesFolder(row);
  for (const QString& path : files->files) {
    // One missing file ends the whole download before anything is fetched, so no partial set is
    // started for a model that cannot be completed.
    if (!listedSizes.contains(path)) {
      co_return DomainError(QStringLiteral("Wendril.ModelHub"), 404,
                            QStringLiteral("The model hub has no file ") + path + QStringLiteral(" in ") +
                                files->repository + QLatin1Char('.'));
    }
    // A file already here whole stays: only what is missing or short is fetched.
    const qint64 listed = listedSizes.value(path);
    const QFileInfo present(join(request.destination, path));
    // With 100 bytes listed, a local file of 60 is fetched again and one of 100 is kept. A
    // negative listed size means there is nothing to compare with, so any file that is not empty
    // stays.
    if (present.isFile() && present.size() > 0 && (listed < 0 || present.size() == listed)) continue;
    request.files.append({path, listed});
  }
  // With everything in place the hub is not asked to download, and the progress handler is not
  // called.
  if (request.files.isEmpty()) co_return Result<void>();
  request.progress = std::move(progress);
  request.cancellation = std::move(cancellation);
  co_return co_await hub.download(request);
}

}  // namespace wendril
