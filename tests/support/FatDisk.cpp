/*
 * Builds a FAT disk in steps that depend on one another: check for FUSE and the tools, make an
 * image file, format it, mount it. The first step that fails stores its reason and ends the
 * constructor, leaving `mounted` false so that the destructor has nothing to unmount.
 */
#include "support/FatDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <optional>

namespace wendril::test {

namespace {

// Runs a tool to its end; what it said when it failed, or nothing.
std::optional<QString> run(const QString& tool, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(tool, arguments);
  // Also false when the tool could not be started. A tool still running after 30 seconds is killed
  // as `process` is destroyed.
  if (!process.waitForFinished(30000)) return QStringLiteral("%1 did not finish").arg(tool);
  if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return std::nullopt;
  return QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()).trimmed());
}

}  // namespace

FatDisk::FatDisk(qint64 bytes) {
  if (!canMount()) return;
  for (const char* tool : {"mkfs.vfat", "fusefat"}) {
    // Ordinary users often have no sbin folders in PATH, so these are searched as well.
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty() &&
        QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                       {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")})
            .isEmpty()) {
      reason = QStringLiteral("%1 is not installed (dosfstools, fusefat)").arg(QString::fromLatin1(tool));
      return;
    }
  }
  const QString image = work.filePath(QStringLiteral("fat.img"));
  {
    // The inner scope closes the file before mkfs.vfat opens it.
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) {
      reason = QStringLiteral("the disk image could not be made");
      return;
    }
  }
  QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"));
  if (mkfs.isEmpty())
    mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.vfat"),
                                          {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")});
  if (const std::optional<QString> failed = run(mkfs, {image})) {
    reason = *failed;
    return;
  }
  // The wait is for the fusefat command to return; the mount has to outlive it in the background.
  if (const std::optional<QString> failed =
          run(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, path()})) {
    reason = QStringLiteral("FUSE is not usable here: %1").arg(*failed);
    return;
  }
  mounted = true;
}

}  // namespace wendril::test
