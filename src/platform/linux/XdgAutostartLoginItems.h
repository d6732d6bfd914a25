#pragma once

#include <QString>

#include "core/DebugLog.h"
#include "platform/LoginItems.h"

namespace wendril {

// The XDG autostart entry "wendril.desktop" in $XDG_CONFIG_HOME/autostart (~/.config when
// unset), which desktop sessions start at login. Only a file of its own is written there: a link
// (to the user's notes, say) or anything else that is not a regular file is moved aside as it is,
// nothing behind it touched, and the debug log says so.
class XdgAutostartLoginItems final : public LoginItems {
 public:
  // `executable` is what the entry starts; absent: this process's own executable.
  explicit XdgAutostartLoginItems(QString executable = {});

  bool registerMainApp(QString* error = nullptr) override;
  // Removes the entry; an entry that is not there is already unregistered.
  bool unregisterMainApp(QString* error = nullptr) override;
  // The entry exists and the desktop is not told to skip it.
  bool isMainAppRegistered() override;

  static QString entryPath();
  // The entry's text for an executable path.
  static QByteArray entry(const QString& executable);

  // Receives what was found in the entry's place and moved aside.
  DebugLogger debugLogger;

 private:
  QString executable;
};

}  // namespace wendril
