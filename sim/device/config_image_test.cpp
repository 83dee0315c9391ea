// Tests of the EEPROM and configuration image a profile makes, as the host
// reads them from the device after power-on.
#include "sim/device/config_image.h"

#include <gtest/gtest.h>

#include "sim/device/sim_adapter.h"
#include "sim/device/usb_descriptors.h"

namespace vx::sim {
namespace {

TEST(ConfigImage, PowerOnShowsTheProfileThroughTheRegisterWindow) {
    DeviceProfile profile;
    profile.mac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    profile.rfType = 10;
    profile.region = 0x0030;
    profile.bcdDevice = 0x4313;
    profile.ledMode = 2;
    SimAdapter device(profile);

    EXPECT_EQ(device.registerValue(0x900), 0x00304310u);        // region, image version
    EXPECT_EQ(device.registerValue(0x904), 0x00200084u);        // LED mode 2, type 10 = 4 | bit 7
    EXPECT_EQ(device.registerValue(0x908), 0x33221100u);
    EXPECT_EQ(device.registerValue(0x90C) & 0xFFFF, 0x5544u);
    EXPECT_EQ(device.registerValue(0x940) & 0xFFFF, 0x4313u);   // boot-code version = bcdDevice
    EXPECT_EQ(device.registerValue(0x910), 0x30303030u);        // MaxPower24
    EXPECT_EQ(device.registerValue(0x920), 0x40404040u);        // TxPower24
    EXPECT_EQ(device.registerValue(0x948), 0x00180409u);        // 09 04, then the 0xBC byte

    // Image bytes 52-69 are the device descriptor the device serves.
    const auto image = buildConfigImage(profile);
    const std::vector<std::uint8_t> descriptor = buildDeviceDescriptor(profile);
    EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), image.begin() + 52));

    // The mirror holds EEPROM words 0x000-0x7F6; everything else is 0.
    for (std::uint16_t k = 0; k < kEepromMirrorWords; ++k)
        ASSERT_EQ(device.word(static_cast<std::uint16_t>(kEepromMirrorWord + k)), device.eeprom()[k]) << k;
    EXPECT_EQ(device.word(0xFFF7), 0);
    EXPECT_EQ(device.word(0xEE1D), 0);
    EXPECT_EQ(device.word(0x9510), 0);
    EXPECT_FALSE(device.firmwareRunning());
    EXPECT_EQ(device.eeprom().size(), kEepromWords);
    EXPECT_EQ(device.eeprom()[0x7F7], 0xFFFF);  // erased beyond the mirror

    DeviceProfile rf9;
    rf9.rfType = 9;
    EXPECT_EQ(SimAdapter(rf9).registerValue(0x920), 0x0E0E0E0Eu);
}

TEST(ConfigImage, AccessPointArea) {
    struct Case {
        ApStrings kind;
        std::vector<std::uint8_t> head;  // first bytes of the area
    };
    const Case cases[] = {
        {ApStrings::Blank, {0x00, 0xF0, 0x66, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
        {ApStrings::Unreadable, {0xFF, 0xFF, 0xFF, 0xFF, 0x67, 0xFE, 0x68, 0xFE}},
        {ApStrings::Valid, {4, 'c', 'a', 'f', 'e', 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        DeviceProfile profile;
        profile.apStrings = c.kind;
        profile.apSsid = "cafe";
        profile.apPassphrase = "secret";
        const auto area = buildApSettings(profile);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), area.begin()));
        const std::vector<std::uint16_t> eeprom = buildEeprom(profile);
        EXPECT_EQ(eeprom[kEepromApSettingsWord], area[0] | (area[1] << 8));
        if (c.kind == ApStrings::Valid) {
            EXPECT_EQ(area[33], 6);
            EXPECT_EQ(std::string(area.begin() + 34, area.begin() + 40), "secret");
            EXPECT_TRUE(std::equal(profile.apBssid.begin(), profile.apBssid.end(), area.begin() + 98));
            EXPECT_EQ(area[104], 0xFF);
        }
    }
    DeviceProfile bad;
    bad.apSsid = std::string(33, 'x');
    EXPECT_THROW(SimAdapter{bad}, std::invalid_argument);
}

}  // namespace
}  // namespace vx::sim
