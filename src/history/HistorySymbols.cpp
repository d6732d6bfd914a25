/*
 * Turns a symbol name into a one-colour picture. pixmap() translates the name with themeName(),
 * asks themeIcon() for the icon, and falls back to the widget style's standard icon if no theme
 * has it; the result is painted and then recoloured. The first failed lookup changes Qt's
 * process-wide icon search paths and themes, which affects other users of QIcon::fromTheme() too.
 */
#include "history/HistorySymbols.h"

#include <QApplication>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>

namespace wendril {

namespace {

QIcon themeIcon(const QString& name) {
  QIcon icon = QIcon::fromTheme(name);
  // The widening touches global settings, so it is done once per process. After that, a missing
  // name costs one lookup and returns a null icon.
  static bool widened = false;
  if (!icon.isNull() || widened) return icon;
  // Without a desktop session (the offscreen platform, a bare X server) Qt may know no theme and
  // not look in the system's icon folders; a desktop theme may lack symbolic icons. Both then
  // reach the theme the set-up installs.
  widened = true;
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory)) {
    // Appended, so the folders Qt already searches keep their precedence.
    if (!paths.contains(folder)) paths.append(folder);
  }
  QIcon::setThemeSearchPaths(paths);
  // A theme that is already chosen stays. Adwaita fills the main slot only when that is empty, and
  // the fallback slot when that is empty or hicolor.
  if (QIcon::themeName().isEmpty()) QIcon::setThemeName(QStringLiteral("Adwaita"));
  const QString fallback = QIcon::fallbackThemeName();
  if (fallback.isEmpty() || fallback == QLatin1String("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  return QIcon::fromTheme(name);
}

QStyle::StandardPixmap standardFallback(const QString& symbol) {
  static const QHash<QString, QStyle::StandardPixmap> fallbacks = {
      {QStringLiteral("trash"), QStyle::SP_TrashIcon},
      {QStringLiteral("xmark.circle.fill"), QStyle::SP_LineEditClearButton},
      {QStringLiteral("checkmark"), QStyle::SP_DialogApplyButton},
      {QStringLiteral("chevron.up"), QStyle::SP_ArrowUp},
      {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStyle::SP_TitleBarMaxButton},
      {QStringLiteral("doc.fill"), QStyle::SP_FileIcon},
      {QStringLiteral("waveform"), QStyle::SP_MediaVolume},
  };
  // A symbol without an entry, such as clock, gets the generic file icon.
  return fallbacks.value(symbol, QStyle::SP_FileIcon);
}

}  // namespace

QString HistorySymbols::themeName(const QString& symbol) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
      {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
      {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
      {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
      {QStringLiteral("waveform"), QStringLiteral("audio-input-microphone-symbolic")},
      {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
      {QStringLiteral("doc.fill"), QStringLiteral("text-x-generic-symbolic")},
      {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
      {QStringLiteral("checkmark"), QStringLiteral("object-select-symbolic")},
      {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen-symbolic")},
      {QStringLiteral("chevron.up"), QStringLiteral("go-up-symbolic")},
  };
  // An unlisted symbol passes through unchanged, so it is looked up in the theme under its own
  // name.
  return names.value(symbol, symbol);
}

QPixmap HistorySymbols::pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio) {
  QIcon icon = themeIcon(themeName(symbol));
  if (icon.isNull()) icon = QApplication::style()->standardIcon(standardFallback(symbol));
  // Physical pixels: size 13 at a ratio of 1.5 is 19.5, rounded to 20.
  const int pixels = qRound(size * devicePixelRatio);
  QPixmap picture(pixels, pixels);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  icon.paint(&painter, QRect(0, 0, pixels, pixels));
  // Symbolic icons are one shape: recolour it, keeping its edges' coverage.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(picture.rect(), color);
  painter.end();
  // Set only after painting, so that the painter above works in physical pixels. Set earlier, it
  // would scale the painter's coordinates as well.
  picture.setDevicePixelRatio(devicePixelRatio);
  return picture;
}

}  // namespace wendril
