#pragma once

#include <QtGlobal>
#include <optional>

namespace wendril {

// What was last seen of the focus in an application: whether it was on a paste target.
struct PasteTargetObservation {
  enum class Status { editable, nonEditable };

  qint32 processID = 0;
  std::optional<quint32> windowID;  // the application's front window when observed
  Status status = Status::nonEditable;

  bool operator==(const PasteTargetObservation&) const = default;
};

}  // namespace wendril
