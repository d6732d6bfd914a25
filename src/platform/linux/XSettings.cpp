/*
 * Looks up one string setting, by name, among those a desktop's settings manager publishes over
 * the XSETTINGS protocol. stringValue() connects, finds the manager through the selection it owns
 * for the screen, and copies the property from the owner's window. parseString() walks that block
 * entry by entry with a Reader, which keeps the position and refuses to read past the end. Each
 * failure, from no display to a damaged block, ends as an absent value, the same as a setting that
 * is not there.
 */
#include "platform/linux/XSettings.h"

#include <xcb/xcb.h>

#include <QtEndian>
#include <cstdlib>
#include <memory>

namespace wendril {

namespace {

// The type codes as they stand in the block; each decides how many bytes follow the entry's
// header.
enum SettingType : quint8 { integerSetting = 0, stringSetting = 1, colorSetting = 2 };

// Rounds up to a multiple of four, to which names and strings are filled up: 0 stays 0, 5 becomes
// 8, 8 stays 8.
qsizetype padded(qsizetype length) { return (length + 3) & ~qsizetype(3); }

// Reads the block's numbers in the byte order it declares, never past its end.
class Reader {
 public:
  Reader(const QByteArray& data, bool bigEndian) : data(data), bigEndian(bigEndian) {}

  bool skip(qsizetype count) {
    // Compares with what is left rather than adding to the position, so a huge count cannot
    // overflow. A refused read leaves the position where it was.
    if (count < 0 || data.size() - position < count) return false;
    position += count;
    return true;
  }
  std::optional<quint8> card8() {
    if (data.size() - position < 1) return std::nullopt;
    return quint8(data[position++]);
  }
  std::optional<quint16> card16() {
    if (data.size() - position < 2) return std::nullopt;
    // The number may start at any address; Qt's conversions from a byte pointer do not need it
    // aligned.
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData() + position);
    position += 2;
    return bigEndian ? qFromBigEndian<quint16>(bytes) : qFromLittleEndian<quint16>(bytes);
  }
  std::optional<quint32> card32() {
    if (data.size() - position < 4) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData() + position);
    position += 4;
    return bigEndian ? qFromBigEndian<quint32>(bytes) : qFromLittleEndian<quint32>(bytes);
  }
  std::optional<QByteArray> bytes(qsizetype count) {
    if (count < 0 || data.size() - position < count) return std::nullopt;
    QByteArray result = data.mid(position, count);
    position += count;
    return result;
  }

 private:
  // A reference, not a copy: the block must outlive the reader.
  const QByteArray& data;
  bool bigEndian;
  qsizetype position = 0;
};

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for the reply, so each call is a round trip. A failure gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const QByteArray& name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

std::optional<QString> XSettings::parseString(const QByteArray& settings, const QByteArray& name) {
  if (settings.isEmpty()) return std::nullopt;
  // The first byte tells the byte order of the numbers that follow: zero for little-endian,
  // anything else is read as big-endian.
  Reader reader(settings, settings[0] != 0);
  if (!reader.skip(4) || !reader.skip(4)) return std::nullopt;  // byte order, unused; serial
  const std::optional<quint32> count = reader.card32();
  if (!count) return std::nullopt;
  // The count comes from the block and is not checked up front. Each turn uses up bytes or
  // returns, so one that is too large ends at the end of the data.
  for (quint32 i = 0; i < *count; ++i) {
    const std::optional<quint8> type = reader.card8();
    if (!type || !reader.skip(1)) return std::nullopt;
    const std::optional<quint16> nameLength = reader.card16();
    if (!nameLength) return std::nullopt;
    const std::optional<QByteArray> settingName = reader.bytes(*nameLength);
    // After the name come its padding and the serial of the setting's last change. "Gtk/ThemeName"
    // has 13 bytes and so 3 bytes of padding.
    if (!settingName || !reader.skip(padded(*nameLength) - *nameLength) || !reader.skip(4)) return std::nullopt;
    switch (*type) {
      case integerSetting:
        if (!reader.skip(4)) return std::nullopt;
        break;
      case colorSetting:
        // Four channels of 16 bits each.
        if (!reader.skip(8)) return std::nullopt;
        break;
      case stringSetting: {
        const std::optional<quint32> length = reader.card32();
        // No string can be longer than the whole block. Checking this first keeps the conversion
        // to a signed size and the padding sum in range.
        if (!length || *length > quint32(settings.size())) return std::nullopt;
        const std::optional<QByteArray> value = reader.bytes(qsizetype(*length));
        if (!value || !reader.skip(padded(*length) - *length)) return std::nullopt;
        // The name is compared for strings alone, so a number or colour of that name is passed
        // over and the search goes on.
        if (*settingName == name) return QString::fromUtf8(*value);
        break;
      }
      default:
        // A type this reader does not know has a size it cannot know either.
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<QString> XSettings::stringValue(const QByteArray& name, const QByteArray& displayName) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
  // Closes the connection on every return, also when connecting failed, since xcb wants a failed
  // connection released as well.
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> closer(connection, xcb_disconnect);
  if (xcb_connection_has_error(connection)) return std::nullopt;
  // Each screen has a manager selection of its own; for screen 0 it is _XSETTINGS_S0. The number
  // is the one xcb_connect took from the display name.
  const xcb_atom_t selection = atom(connection, "_XSETTINGS_S" + QByteArray::number(screenNumber));
  const xcb_atom_t property = atom(connection, "_XSETTINGS_SETTINGS");
  if (selection == XCB_ATOM_NONE || property == XCB_ATOM_NONE) return std::nullopt;
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
  // Without an owner no settings manager is running.
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::nullopt;
  // xcb answers a window that went away meanwhile with an error for this request alone.
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, owner->owner, property, property, 0, 64 * 1024), nullptr));
  // The request's length counts 32-bit units, so up to 262144 bytes come back. A longer block is
  // cut there, and a setting beyond the cut is not found.
  if (!reply || reply->type != property || reply->format != 8) return std::nullopt;
  const QByteArray settings(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            xcb_get_property_value_length(reply.get()));
  return parseString(settings, name);
}

}  // namespace wendril
