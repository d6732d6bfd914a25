#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace wendril {

// The desktop's XSETTINGS: the values its settings daemon (GNOME's, Xfce's, MATE's,
// xsettingsd) publishes to every X client, such as "Net/SoundThemeName".
class XSettings {
 public:
  // The string setting `name` of the display's settings manager; none without a manager or
  // without that setting. Reads it anew on every call, over a connection of its own.
  static std::optional<QString> stringValue(const QByteArray& name, const QByteArray& displayName = {});
  // The string setting `name` in `settings`, the manager's published block; none when it is
  // missing, of another type or the block is malformed.
  static std::optional<QString> parseString(const QByteArray& settings, const QByteArray& name);
};

}  // namespace wendril
