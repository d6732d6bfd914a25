#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/SystemSounds.h"

namespace wendril {

// Sounds of the freedesktop sound theme, played through libcanberra (and so through the desktop's
// sound server). A name the theme has no file for gives no sound.
class CanberraSystemSounds final : public SystemSounds {
 public:
  static constexpr const char* themeName = "freedesktop";

  CanberraSystemSounds();
  ~CanberraSystemSounds() override;

  std::shared_ptr<SystemSound> named(const QString& name) override;

  // The theme's file for `name` in the first of `dataDirs` that has one, or empty.
  static QString themeFile(const QString& name, const QStringList& dataDirs);
  // $XDG_DATA_HOME, then $XDG_DATA_DIRS, with their standard defaults.
  static QStringList dataDirs();

  struct Context;

 private:
  std::shared_ptr<Context> context;
};

}  // namespace wendril
