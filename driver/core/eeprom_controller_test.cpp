// Tests of the configuration EEPROM controller against the simulated
// adapter: the access-point settings read at start-up for each kind of
// string area, the window put back afterwards, the controller batches and a
// store that survives the device's restart through its EEPROM file.
#include "driver/core/eeprom_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "driver/core/register_access.h"
#include "driver/core/sim_device_test_support.h"
#include "firmware/device_constants.h"
#include "sim/device/config_image.h"

namespace {

using sim_device_test::Pairs;
using sim_device_test::SimDeviceRig;

std::string Text(const UCHAR* bytes, ULONG length) { return std::string(reinterpret_cast<const char*>(bytes), length); }

// An EEPROM file for a profile, with area bytes changed by `edit`.
class EepromFile {
public:
    EepromFile() {
        path_ = std::filesystem::temp_directory_path() /
                ("vx-eeprom-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin");
    }
    ~EepromFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    std::string path() const { return path_.string(); }

    template <class Edit>
    void write(const vx::sim::DeviceProfile& profile, Edit edit) {
        std::vector<std::uint16_t> words = vx::sim::buildEeprom(profile);
        std::vector<std::uint8_t> area(112);
        for (std::size_t k = 0; k < 56; ++k) {
            area[2 * k] = static_cast<std::uint8_t>(words[0x800 + k]);
            area[2 * k + 1] = static_cast<std::uint8_t>(words[0x800 + k] >> 8);
        }
        edit(area);
        for (std::size_t k = 0; k < 56; ++k) words[0x800 + k] = static_cast<std::uint16_t>(area[2 * k] | (area[2 * k + 1] << 8));
        std::ofstream out(path_, std::ios::binary);
        for (std::uint16_t w : words) out.put(static_cast<char>(w & 0xFF)).put(static_cast<char>(w >> 8));
    }

private:
    std::filesystem::path path_;
};

// Settings the adapter held before the read: a read that finds nothing
// stored must leave them.
void Prefill(AdapterContext* a) {
    a->SoftApConfig.SsidLength = 3;
    std::memcpy(a->SoftApConfig.Ssid, "old", 3);
    a->SoftApConfig.PassphraseLength = 8;
    std::memcpy(a->SoftApConfig.Passphrase, "oldpass1", 8);
    const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, 0x99};
    std::memcpy(a->SoftApConfig.Bssid, bssid, 6);
    a->SoftApConfig.StoredSettings = 1;
}

TEST(EepromStrings, EachKindOfAreaAndWhatTheReadMakesOfIt) {
    const std::array<std::uint8_t, 6> storedBssid = {0x02, 0x56, 0x58, 0x00, 0x01, 0x00};
    struct Case {
        const char* name;
        vx::sim::ApStrings strings;
        // Area bytes changed in the EEPROM file (nullptr: the profile's area).
        void (*edit)(std::vector<std::uint8_t>&);
        UCHAR stored;
        std::string ssid;
        std::string passphrase;
        bool bssidFromArea;
    };
    const Case cases[] = {
        {"blank", vx::sim::ApStrings::Blank, nullptr, 0, "old", "oldpass1", false},
        // No readable settings count as none at all: nothing was read, so
        // nothing is claimed to be stored.
        {"unreadable", vx::sim::ApStrings::Unreadable, nullptr, 0, "old", "oldpass1", false},
        {"valid", vx::sim::ApStrings::Valid, nullptr, 1, "vxsoftap", "vx7100 soft ap", true},
        {"lengths above the fields", vx::sim::ApStrings::Valid,
         [](std::vector<std::uint8_t>& area) {
             area[0] = 40;
             for (int i = 1; i <= 32; ++i) area[i] = static_cast<std::uint8_t>('A' + i % 26);
             area[33] = 70;
             for (int i = 34; i < 98; ++i) area[i] = static_cast<std::uint8_t>('a' + i % 26);
         },
         1, "BCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG",
         "ijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrst", true},
        {"zero lengths keep the fields", vx::sim::ApStrings::Valid,
         [](std::vector<std::uint8_t>& area) {
             area[0] = 0;
             area[33] = 0;
         },
         1, "old", "oldpass1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::sim::DeviceProfile profile;
        profile.apStrings = c.strings;
        EepromFile file;
        if (c.edit) {
            file.write(profile, c.edit);
            profile.eepromFile = file.path();
        }
        SimDeviceRig rig(profile);
        AdapterContext* a = rig.a();
        Prefill(a);

        Hw_ReadEepromStrings(a);

        EXPECT_EQ(a->SoftApConfig.StoredSettings, c.stored);
        EXPECT_EQ(Text(a->SoftApConfig.Ssid, a->SoftApConfig.SsidLength), c.ssid);
        EXPECT_EQ(Text(a->SoftApConfig.Passphrase, a->SoftApConfig.PassphraseLength), c.passphrase);
        // The fields are zero beyond what was copied.
        for (ULONG i = a->SoftApConfig.SsidLength; i < kSoftApSsidBytes; ++i) EXPECT_EQ(a->SoftApConfig.Ssid[i], 0);
        const std::array<std::uint8_t, 6> old = {0x02, 0, 0, 0, 0, 0x99};
        EXPECT_EQ(0, std::memcmp(a->SoftApConfig.Bssid, (c.bssidFromArea ? storedBssid : old).data(), 6));

        // The window holds the configuration image again.
        const std::vector<std::uint16_t> eeprom = rig.device->eeprom();
        for (std::uint16_t k = 0; k < kEepromConfigImageWords; ++k)
            ASSERT_EQ(rig.device->word(static_cast<std::uint16_t>(kEepromWindowWord + k)), eeprom[0x17 + k]) << k;
        EXPECT_TRUE(rig.device->violations().empty());
    }
}

TEST(EepromController, FirstBatchUnlocksLaterOnesDoNot) {
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    // Raw 0x8540 holds other bits, which every batch keeps.
    ASSERT_TRUE(Hw_WriteRegisterRetry(a, kEepromControlWord, 0x3F6, 0));
    rig.device->clearTrace();

    Hw_EepromLoadWindow(a, kEepromApSettingsWord, kEepromApSettingsWords);
    Hw_EepromCommand(a, kEepromConfigImageWord, kEepromWindowWord, kEepromConfigImageWords);

    const std::vector<Pairs> batches = rig.writeCommands();
    ASSERT_EQ(batches.size(), 2u);
    const auto& unlock = vx::device_constants::kEepromUnlockWords;
    const Pairs first = {{0x8540, 0x3F7}, {0x863A, unlock[0]}, {0x8685, unlock[1]}, {0x861B, unlock[2]},
                         {0x8666, unlock[3]}, {0x862A, 0x800}, {0x862B, 0xF817}, {0x862C, 0x38},
                         {0x8540, 0x3F6}};
    const Pairs second = {{0x8540, 0x3F7}, {0x862A, 0x17}, {0x862B, 0xF817}, {0x862C, 0x807E}, {0x8540, 0x3F6}};
    EXPECT_EQ(batches[0], first);
    EXPECT_EQ(batches[1], second);
    EXPECT_EQ(a->EepromUnlocked, 1);
}

TEST(EepromController, StoredWindowSurvivesTheDevicesRestart) {
    EepromFile file;
    vx::sim::DeviceProfile profile;
    profile.eepromFile = file.path();
    {
        SimDeviceRig rig(profile);
        AdapterContext* a = rig.a();
        // New access-point settings written into the window and stored.
        Hw_EepromLoadWindow(a, kEepromApSettingsWord, kEepromApSettingsWords);
        ASSERT_TRUE(Hw_WriteRegister(a, 0x900, 0x6C6C6504));  // length 4, "ell"
        ASSERT_TRUE(Hw_WriteRegister(a, 0x904, 0x0000006F));  // "o"
        ASSERT_TRUE(Hw_WriteRegister(a, 0x920, 0x73610900));  // passphrase length 9, "as"
        ASSERT_TRUE(Hw_WriteRegister(a, 0x924, 0x65726365));  // "ecre"
        ASSERT_TRUE(Hw_WriteRegister(a, 0x928, 0x78217374));  // "ts!", then a byte past it
        Hw_EepromCommand(a, kEepromApSettingsWord, kEepromWindowWord, kEepromApSettingsWords);
        EXPECT_EQ(rig.device->eeprom()[0x800], 0x6504);
    }
    SimDeviceRig rig(profile);
    AdapterContext* a = rig.a();
    Hw_ReadEepromStrings(a);
    EXPECT_EQ(a->SoftApConfig.StoredSettings, 1);
    EXPECT_EQ(Text(a->SoftApConfig.Ssid, a->SoftApConfig.SsidLength), "ello");
    EXPECT_EQ(Text(a->SoftApConfig.Passphrase, a->SoftApConfig.PassphraseLength), "asecrets!");
}

}  // namespace
