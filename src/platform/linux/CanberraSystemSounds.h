#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/SystemSounds.h"

namespace wendril {

// Sounds of the desktop's sound theme, played through libcanberra (and so through the desktop's
// sound server). libcanberra is told the theme the desktop has chosen and looks the sound up
// itself: in that theme and the ones it inherits, then in the freedesktop theme. A name found
// in neither gives no sound.
class CanberraSystemSounds final : public SystemSounds {
 public:
  static constexpr const char* fallbackThemeName = "freedesktop";

  // `desktopThemeName` names the theme the desktop has chosen, asked at every lookup and play
  // (empty: none chosen); absent: desktopSoundTheme.
  explicit CanberraSystemSounds(std::function<QString()> desktopThemeName = {});
  ~CanberraSystemSounds() override;

  std::shared_ptr<SystemSound> named(const QString& name) override;

  // The desktop's sound theme: the XSETTINGS "Net/SoundThemeName", else GNOME's
  // "org.gnome.desktop.sound" "theme-name" when that schema is installed; empty when neither
  // names one.
  static QString desktopSoundTheme();
  // The file libcanberra plays for `name` with `theme` chosen (empty: none): looked for in the
  // theme's folders and those of the themes it inherits, then the freedesktop theme's, then
  // among unthemed sounds, with `locale`'s folders first; a name not found whole is tried
  // without its last "-part", and so on. Empty when none is found or the theme disables it.
  static QString themeFile(const QString& name, const QString& theme, const QStringList& dataDirs,
                           const QString& locale = {});
  // $XDG_DATA_HOME, then $XDG_DATA_DIRS, with their standard defaults.
  static QStringList dataDirs();

  struct Context;

 private:
  std::shared_ptr<Context> context;
  std::function<QString()> desktopThemeName;
};

}  // namespace wendril
