/*
 * Runs AudioDeviceManager against a scripted device list and an in-memory settings store, so no
 * sound hardware is touched. The first test covers which devices are offered as inputs. The others
 * cover how a stored choice becomes a device ID: the stored UID is tried first, then the older
 * numeric ID, and a numeric ID that matches a connected device is rewritten as that device's UID.
 * That lookup therefore also writes settings, so the tests read the keys back only after calling
 * it.
 */
#include <gtest/gtest.h>

#include "capture/AudioDeviceManager.h"
#include "core/SettingsStore.h"
#include "support/FakeAudioDevices.h"

using namespace wendril;
using wendril::test::FakeAudioDevices;

namespace {

// Both key names are spelled out here, so changing one in the manager makes the stored-choice
// cases fail.
const QString uidKey = QStringLiteral("selectedInputDeviceUID");
const QString legacyKey = QStringLiteral("selectedInputDeviceID");

}  // namespace

// A device is listed only with a readable channel layout holding at least one channel, a non-empty
// UID and a readable name. Devices 3 to 8 each break one of these. Device 2 passes with its
// channels split over two buffers, and device 9 because an empty name, unlike an unreadable one,
// is accepted.
TEST(AudioDeviceManager, ListsOnlyReadableDevicesWithInputChannels) {
  FakeAudioDevices system;
  using D = FakeAudioDevices::Device;
  system.devices = {
      D{1, std::vector<uint32_t>{2}, QStringLiteral("stereo-mic"), QStringLiteral("Stereo Mic")},
      D{2, std::vector<uint32_t>{1, 1}, QStringLiteral("two-buffers"), QStringLiteral("Two Buffers")},
      D{3, std::vector<uint32_t>{0}, QStringLiteral("speakers"), QStringLiteral("Speakers")},
      D{4, std::vector<uint32_t>{}, QStringLiteral("no-streams"), QStringLiteral("No Streams")},
      D{5, std::nullopt, QStringLiteral("unreadable"), QStringLiteral("Unreadable")},
      D{6, std::vector<uint32_t>{1}, QString(), QStringLiteral("Empty UID")},
      D{7, std::vector<uint32_t>{1}, std::nullopt, QStringLiteral("No UID")},
      D{8, std::vector<uint32_t>{1}, QStringLiteral("no-name"), std::nullopt},
      D{9, std::vector<uint32_t>{1}, QStringLiteral("empty-name"), QString()},
  };

  const std::vector<AudioInputDevice> expected = {
      {1, QStringLiteral("stereo-mic"), QStringLiteral("Stereo Mic")},
      {2, QStringLiteral("two-buffers"), QStringLiteral("Two Buffers")},
      {9, QStringLiteral("empty-name"), QString()},
  };
  EXPECT_EQ(AudioDeviceManager::inputDevices(system), expected);

  // The devices are still set, so the empty result comes from the failed listing alone.
  system.listFails = true;
  EXPECT_TRUE(AudioDeviceManager::inputDevices(system).empty());
}

struct SelectionCase {
  const char* name;
  QVariant storedUID;  // invalid: key absent
  QVariant legacyID;   // invalid: key absent
  std::optional<uint32_t> expected;
  QVariant uidAfter;  // what the UID key holds afterwards; invalid: absent
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SelectionCase.
void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class AudioDeviceSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(AudioDeviceSelection, ResolvesTheStoredChoice) {
  const SelectionCase& c = GetParam();
  FakeAudioDevices system;
  system.devices = {FakeAudioDevices::microphone(12, QStringLiteral("usb-mic")),
                    FakeAudioDevices::microphone(73, QStringLiteral("X"))};
  InMemorySettingsStore defaults;
  // A QVariant holding an empty string is still valid, so empty_uid_consults_legacy really writes
  // an empty UID instead of leaving the key absent.
  if (c.storedUID.isValid()) defaults.setValue(uidKey, c.storedUID);
  if (c.legacyID.isValid()) defaults.setValue(legacyKey, c.legacyID);

  EXPECT_EQ(AudioDeviceManager::selectedInputDeviceID(system, defaults), c.expected);
  EXPECT_EQ(defaults.value(uidKey), c.uidAfter);
  EXPECT_EQ(defaults.value(legacyKey), c.legacyID) << "the legacy key is never removed or changed";
}

// Device 73 is connected in each case, so a wrong fallback would show as 73. The 64-bit case
// stores 4294967369, which cut to 32 bits would be 73 and select a device nobody chose. A UID that
// is not connected gives no device and stays stored, even with a usable legacy ID beside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudioDeviceSelection,
    ::testing::Values(SelectionCase{"nothing_stored", {}, {}, std::nullopt, {}},
                      SelectionCase{"uid_connected", QStringLiteral("usb-mic"), {}, 12u, QStringLiteral("usb-mic")},
                      SelectionCase{"uid_disconnected_wins_over_legacy", QStringLiteral("gone"), 73, std::nullopt,
                                    QStringLiteral("gone")},
                      SelectionCase{"empty_uid_consults_legacy", QString(), 73, 73u, QStringLiteral("X")},
                      SelectionCase{"legacy_migrates", {}, 73, 73u, QStringLiteral("X")},
                      SelectionCase{"legacy_as_ini_text", {}, QStringLiteral("73"), 73u, QStringLiteral("X")},
                      SelectionCase{"legacy_zero", {}, 0, std::nullopt, {}},
                      SelectionCase{"legacy_negative", {}, -73, std::nullopt, {}},
                      SelectionCase{"legacy_not_connected", {}, 99, std::nullopt, {}},
                      SelectionCase{
                          "legacy_beyond_32_bits", {}, qlonglong(73) + (qlonglong(1) << 32), std::nullopt, {}},
                      SelectionCase{"legacy_not_a_number", {}, QStringLiteral("built-in"), std::nullopt, {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST(AudioDeviceManager, AfterMigrationTheUIDFollowsTheDeviceToItsNewID) {
  FakeAudioDevices system;
  system.devices = {FakeAudioDevices::microphone(73, QStringLiteral("X"))};
  InMemorySettingsStore defaults;
  defaults.setValue(legacyKey, 73);
  // This call also stores "X" under the UID key, which the second lookup depends on. The legacy
  // key still says 73, by then the ID of another device.
  ASSERT_EQ(AudioDeviceManager::selectedInputDeviceID(system, defaults), 73u);

  // Reconnected under another id; a new device took the old one.
  system.devices = {FakeAudioDevices::microphone(73, QStringLiteral("other")),
                    FakeAudioDevices::microphone(80, QStringLiteral("X"))};
  EXPECT_EQ(AudioDeviceManager::selectedInputDeviceID(system, defaults), 80u);
}
