#include <gtest/gtest.h>

#include <QtEndian>

#include "platform/linux/XSettings.h"
#include "support/QtPrinters.h"

namespace wendril {
namespace {

// Builds a settings block as a settings manager publishes it.
class Block {
 public:
  explicit Block(bool bigEndian) : bigEndian(bigEndian) {
    data.append(char(bigEndian ? 1 : 0)).append(3, '\0');
    card32(7);  // serial
    card32(0);  // count, set by each setting
  }
  Block& integer(const QByteArray& name, quint32 value) {
    head(0, name);
    card32(value);
    return *this;
  }
  Block& color(const QByteArray& name) {
    head(2, name);
    data.append(8, '\x7f');
    return *this;
  }
  Block& string(const QByteArray& name, const QByteArray& value) {
    head(1, name);
    card32(quint32(value.size()));
    data.append(value).append(padding(value.size()), '\0');
    return *this;
  }
  QByteArray data;

 private:
  static qsizetype padding(qsizetype length) { return (4 - length % 4) % 4; }
  void card16(quint16 value) {
    uchar bytes[2];
    bigEndian ? qToBigEndian(value, bytes) : qToLittleEndian(value, bytes);
    data.append(reinterpret_cast<const char*>(bytes), 2);
  }
  void card32(quint32 value) {
    uchar bytes[4];
    bigEndian ? qToBigEndian(value, bytes) : qToLittleEndian(value, bytes);
    data.append(reinterpret_cast<const char*>(bytes), 4);
  }
  void head(char type, const QByteArray& name) {
    ++count;
    QByteArray counted;
    uchar bytes[4];
    bigEndian ? qToBigEndian(count, bytes) : qToLittleEndian(count, bytes);
    data.replace(8, 4, QByteArray(reinterpret_cast<const char*>(bytes), 4));
    data.append(type).append('\0');
    card16(quint16(name.size()));
    data.append(name).append(padding(name.size()), '\0');
    card32(1);  // last change
  }
  bool bigEndian;
  quint32 count = 0;
};

TEST(XSettingsTest, FindsAStringSettingAmongOthersInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    const QByteArray block = Block(bigEndian)
                                 .integer("Net/CursorBlink", 1)
                                 .color("Gtk/Color")
                                 .string("Net/ThemeName", "Adwaita")
                                 .string("Net/SoundThemeName", "Ocean")
                                 .data;
    EXPECT_EQ(XSettings::parseString(block, "Net/SoundThemeName"), "Ocean");
    EXPECT_EQ(XSettings::parseString(block, "Net/ThemeName"), "Adwaita");
    EXPECT_EQ(XSettings::parseString(block, "Net/CursorBlink"), std::nullopt);
    EXPECT_EQ(XSettings::parseString(block, "Net/Missing"), std::nullopt);
  }
}

TEST(XSettingsTest, AMalformedBlockGivesNothingAndReadsNothingOutside) {
  const QByteArray good = Block(false).string("Net/SoundThemeName", "Ocean").data;
  QByteArray hugeLength = good;
  hugeLength.replace(good.size() - 12, 4, QByteArray("\xff\xff\xff\x7f", 4));
  QByteArray unknownType = good;
  unknownType[12] = 9;
  for (const QByteArray& block : {QByteArray(), good.left(11), good.left(good.size() - 3), hugeLength, unknownType}) {
    EXPECT_EQ(XSettings::parseString(block, "Net/SoundThemeName"), std::nullopt) << block.toHex().toStdString();
  }
}

}  // namespace
}  // namespace wendril
