#include "platform/linux/XdgAutostartLoginItems.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "core/FileIO.h"

namespace wendril {

namespace {

// Exec values quote arguments with reserved characters; backslash, quote, backtick and
// dollar are escaped inside the quotes.
QString quotedExec(const QString& path) {
  QString escaped;
  for (const QChar c : path) {
    if (c == u'\\' || c == u'"' || c == u'`' || c == u'$') escaped.append(u'\\');
    escaped.append(c);
  }
  return QStringLiteral("\"") + escaped + QStringLiteral("\"");
}

}  // namespace

XdgAutostartLoginItems::XdgAutostartLoginItems(QString executable) : executable(std::move(executable)) {}

QString XdgAutostartLoginItems::entryPath() {
  QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
  // XDG base directories must be absolute; a relative one is ignored.
  if (configHome.isEmpty() || QDir::isRelativePath(configHome)) {
    configHome = QDir::homePath() + QStringLiteral("/.config");
  }
  return configHome + QStringLiteral("/autostart/wendril.desktop");
}

QByteArray XdgAutostartLoginItems::entry(const QString& executable) {
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=Wendril\n");
  text += QStringLiteral("Comment=Dictation from the tray\n");
  text += QStringLiteral("Exec=") + quotedExec(executable) + QStringLiteral("\n");
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

bool XdgAutostartLoginItems::registerMainApp(QString* error) {
  const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
  if (program.isEmpty()) {
    if (error) *error = QStringLiteral("The application's own path is unknown.");
    return false;
  }
  const QString path = entryPath();
  // What stands there is written over only when it is a plain file: the entry, of an older start.
  FileIdentity expected = fileIdentity(path);
  if (expected.isLink) expected.kind = FileIdentity::Kind::other;
  StoreFileWrite write;
  write.expected = expected;
  write.tag = QStringLiteral("moved");
  // A ".desktop" left in the folder would be started at login too.
  write.keepSuffix = false;
  const bool written = writeStoreFile(path, entry(program), write);
  if (!write.keptAside.isEmpty() && debugLogger) {
    debugLogger(DebugLogCategory::model,
                QStringLiteral("The autostart entry %1 was moved aside as it is, as %2, because %3; an entry of "
                               "Wendril's own takes its place.")
                    .arg(QDir::toNativeSeparators(path), QFileInfo(write.keptAside).fileName(), write.reason));
  }
  if (!written && error) *error = write.error;
  return written;
}

bool XdgAutostartLoginItems::unregisterMainApp(QString* error) {
  QFile file(entryPath());
  if (!file.exists() || file.remove()) return true;
  if (error) *error = file.errorString();
  return false;
}

bool XdgAutostartLoginItems::isMainAppRegistered() {
  const QString path = entryPath();
  if (!QFile::exists(path)) return false;
  QSettings entry(path, QSettings::IniFormat);
  entry.beginGroup(QStringLiteral("Desktop Entry"));
  return !entry.value(QStringLiteral("Hidden"), false).toBool() &&
         entry.value(QStringLiteral("X-GNOME-Autostart-enabled"), true).toBool();
}

}  // namespace wendril
