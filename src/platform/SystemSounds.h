#pragma once

#include <QString>
#include <memory>

namespace wendril {

// One named sound of the desktop's sound theme.
class SystemSound {
 public:
  virtual ~SystemSound() = default;
  // Starts the sound; returns at once.
  virtual void play() = 0;
  // Stops the sound if it is still playing.
  virtual void stop() = 0;
};

// The desktop's sound theme.
class SystemSounds {
 public:
  virtual ~SystemSounds() = default;
  // The sound the theme has under `name`, or null when it has none.
  virtual std::shared_ptr<SystemSound> named(const QString& name) = 0;
};

}  // namespace wendril
