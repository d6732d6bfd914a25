#pragma once

#include <QString>
#include <cstdint>

namespace wendril {

// One audio input device.
struct AudioInputDevice {
  uint32_t id = 0;  // valid while the device stays connected
  QString uid;      // persistent, never empty
  QString name;

  bool operator==(const AudioInputDevice&) const = default;
};

}  // namespace wendril
