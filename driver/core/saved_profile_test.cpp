// Tests of the saved connection profile: what a halt writes into the
// adapter's key, what the next start reads and applies (or, for values it
// cannot trust, leaves alone), that DtSystem turns both off, and the hex
// text of the keys.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "driver/core/miniport.h"
#include "driver/core/saved_profile.h"
#include "platform/ndis/ndis_host.h"
#include "platform/registry/registry_store.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace {

using vx::reg::Value;

// One adapter life on the simulated adapter, with the registry values given
// before the start.
struct ProfileRig {
    // The order of these members matters, because each initializer uses earlier ones: the machine
    // needs the clock, the scope, bus and host need the machine, and the key path needs the host.
    // Destruction runs in reverse, so the clock and machine outlive what depends on them.
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device = std::make_shared<vx::sim::SimAdapter>(vx::sim::DeviceProfile{}, &clock);
    std::string key = host.adapterKeyPath();

    ProfileRig() {
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        // The key is created here so that a test can fill it with set() before start() runs.
        host.registry().createKey(key);
    }
    void set(const char* name, Value v) { host.registry().setValue(key, name, std::move(v)); }
    std::optional<Value> get(const char* name) { return host.registry().getValue(key, name); }
    // A failed expectation here does not stop the test, so callers assert that the returned
    // pointer is not null before using it.
    AdapterContext* start() {
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.initialize({NdisMedium802_3}).status, NDIS_STATUS_SUCCESS);
        return static_cast<AdapterContext*>(host.adapterContext());
    }
    // Each halt also checks that the host reports no leaks, so every test that ends through here
    // covers the driver's clean-up as well.
    void halt() {
        vx::ndis::HaltReport report = host.halt();
        EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
    }
};

// DesiredSsid holds the length in byte 1 and the characters from byte 2. The string is cut by that
// length, not by a terminating zero.
std::string Ssid(const AdapterContext* a) { return std::string(reinterpret_cast<const char*>(a->DesiredSsid + 2), a->DesiredSsid[1]); }

// Four 13-byte keys, one to a row. The first 20 bytes also serve as four 5-byte keys in the WEP-40
// cases. Bytes such as 0x00 and 0x0A would expose a lost leading zero digit.
const UCHAR kKeys104[52] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                            0x0A, 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x10, 0x11,
                            0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x12, 0x34, 0x56, 0x78, 0x9A,
                            0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xBA, 0xBE, 0x13, 0x57, 0x9B, 0xDF, 0x24};

std::string Hex(const UCHAR* bytes, ULONG count) {
    // Drv_HexEncode writes no terminator, so the string is sized to exactly two digits a byte. A
    // position it missed would still show a question mark.
    std::string s(2 * count, '?');
    Drv_HexEncode(s.data(), bytes, count);
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return s;
}

TEST(SavedProfile, AWep104ProfileIsAppliedAtStartAndWrittenBackAtHalt) {
    ProfileRig rig;
    rig.set("SSID", Value::string("home-net"));
    rig.set("NetworkType", Value::number(1));
    // Status 6 selects encryption mode 3 with 13-byte keys, so each key takes 26 digits of the
    // text and the second one starts at digit 26.
    rig.set("WEPStatus", Value::number(6));
    rig.set("WEPDefaultKeyId", Value::number(3));
    rig.set("WEPDefaultKeys", Value::string(Lower(Hex(kKeys104, 52))));  // lower case is read too
    rig.set("VendorDesc", Value::string("Lab Wireless Adapter"));
    AdapterContext* a = rig.start();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Ssid(a), "home-net");
    EXPECT_EQ(a->OperatingMode, 1);
    EXPECT_EQ(a->EncryptionMode, 3);
    // Key id 3 in the registry counts from one, so it becomes index 2; the halt adds the one back.
    EXPECT_EQ(a->DefaultKeyIndex, 2);
    EXPECT_EQ(0, std::memcmp(a->WepKeyTable, kKeys104, 52));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->VendorDescription), a->VendorDescriptionLength),
              "Lab Wireless Adapter");

    // What the halt writes, not what was there.
    for (const char* name : {"SSID", "NetworkType", "WEPStatus", "WEPDefaultKeyId", "WEPDefaultKeys", "Capability"})
        rig.host.registry().deleteValue(rig.key, name);
    // One second of the rig's virtual clock passes, so the halt meets an adapter that has been
    // running.
    rig.clock.sleepFor(vx::kNanosPerSecond);
    rig.halt();
    EXPECT_EQ(rig.get("SSID"), Value::string("home-net"));
    EXPECT_EQ(rig.get("NetworkType"), Value::number(1));
    EXPECT_EQ(rig.get("WEPStatus"), Value::number(6));
    EXPECT_EQ(rig.get("WEPDefaultKeyId"), Value::number(3));
    // The text was stored in lower case, so upper case shows that it was encoded afresh from
    // WepKeyTable and not copied from the text read at start.
    EXPECT_EQ(rig.get("WEPDefaultKeys"), Value::string(Hex(kKeys104, 52)));  // 104 upper-case digits
    ASSERT_TRUE(rig.get("Capability"));
    // Only the privacy bit is compared; the rest of the capability word is left open.
    EXPECT_EQ(rig.get("Capability")->dword & 0x0010, 0x0010u);  // privacy
    EXPECT_EQ(rig.get("VendorDesc"), Value::string("Lab Wireless Adapter"));  // never written
}

TEST(SavedProfile, HaltWritesPerCipher) {
    struct Case {
        const char* name;
        UCHAR mode;
        std::string ssid;                       // SSID written
        ULONG status;                           // WEPStatus written
        // No value and an empty string are different results: mode 0 skips WEPDefaultKeys
        // altogether, while modes 1 and 4 write it with no digits.
        std::optional<std::string> keys;        // WEPDefaultKeys written, or none
    };
    // Mode 2 has 5-byte keys, so four of them give 20 bytes and 40 digits. Modes 1 and 4 match no
    // WEP shape, which makes their status 0.
    const Case cases[] = {
        {"none", 0, "home-net", 0, std::nullopt},
        {"WEP-40", 2, "home-net", 2, Hex(kKeys104, 20)},
        {"WPA: no SSID, no keys", 4, "", 0, std::string()},
        {"CCMP: no SSID, no keys", 1, "", 0, std::string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileRig rig;
        AdapterContext* a = rig.start();
        ASSERT_NE(a, nullptr);
        // The connection is set directly in the context after a start without a profile, so what
        // the halt writes depends on these fields alone.
        a->DesiredSsid[1] = 8;
        std::memcpy(a->DesiredSsid + 2, "home-net", 8);
        a->EncryptionMode = c.mode;
        // All 52 bytes are filled even for WEP-40, so that case also proves that the halt stops
        // after the first 20.
        std::memcpy(a->WepKeyTable, kKeys104, 52);
        rig.halt();
        EXPECT_EQ(rig.get("SSID"), Value::string(c.ssid));
        EXPECT_EQ(rig.get("WEPStatus"), Value::number(c.status));
        // The index is still 0 after a start without a profile and is written plus one.
        EXPECT_EQ(rig.get("WEPDefaultKeyId"), Value::number(1));
        if (c.keys)
            EXPECT_EQ(rig.get("WEPDefaultKeys"), Value::string(*c.keys));
        else
            EXPECT_FALSE(rig.get("WEPDefaultKeys"));
    }
}

TEST(SavedProfile, StartAppliesOnlyWhatItCanTrust) {
    struct Case {
        const char* name;
        std::string ssid;
        ULONG keyId;
        std::string desired;  // DesiredSsid after start
        UCHAR mode;           // EncryptionMode after start
        UCHAR keyIndex;
    };
    const std::string s32(32, 'n');
    // An SSID that is too long or empty leaves RegistrySsid empty, so Drv_ApplyProfile returns
    // before it reaches the WEP values: mode and index stay 0 although the status and keys are
    // valid. A bad key id costs only the index. Id 5 would give index 4, one past the last of four
    // keys, so the index stays 0 while mode 2 is still applied.
    const Case cases[] = {
        {"32 bytes", s32, 2, s32, 2, 1},
        // A longer value names no network: nothing applied.
        {"33 bytes", s32 + "x", 2, "", 0, 0},
        {"35 bytes", s32 + "xyz", 2, "", 0, 0},
        {"no SSID", "", 2, "", 0, 0},
        // Key id 0 would make the index 255.
        {"key id 0", "net", 0, "net", 2, 0},
        {"key id 5", "net", 5, "net", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileRig rig;
        rig.set("SSID", Value::string(c.ssid));
        rig.set("WEPStatus", Value::number(2));
        rig.set("WEPDefaultKeyId", Value::number(c.keyId));
        rig.set("WEPDefaultKeys", Value::string(Hex(kKeys104, 20)));
        AdapterContext* a = rig.start();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(Ssid(a), c.desired);
        EXPECT_EQ(a->EncryptionMode, c.mode);
        EXPECT_EQ(a->DefaultKeyIndex, c.keyIndex);
        rig.halt();
    }
}

TEST(SavedProfile, DtSystemWritesAndLoadsNothing) {
    ProfileRig rig;
    rig.set("DtSystem", Value::number(1));
    // These values would be applied at a normal start, so the zeros checked below show that the
    // profile was not read.
    rig.set("SSID", Value::string("home-net"));
    rig.set("WEPStatus", Value::number(2));
    rig.set("WEPDefaultKeys", Value::string(Hex(kKeys104, 20)));
    rig.set("VendorDesc", Value::string("Lab Wireless Adapter"));
    AdapterContext* a = rig.start();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->EncryptionMode, 0);
    EXPECT_EQ(a->VendorDescriptionLength, 0);
    EXPECT_EQ(a->SavedWepStatus, 0);
    // The context is made to differ from the registry: a save would turn WEPStatus from 2 into 6
    // and add a NetworkType. Without this, an unwanted write could go unnoticed.
    a->EncryptionMode = 3;
    a->OperatingMode = 0;
    // Comparing whole snapshots catches values that were added or removed as well as changed ones.
    const auto before = rig.host.registry().snapshot(rig.key);
    rig.halt();
    const auto after = rig.host.registry().snapshot(rig.key);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->values(), after->values());
}

TEST(SavedProfile, HexText) {
    struct Case {
        const char* text;
        ULONG count;
        std::vector<UCHAR> bytes;
    };
    // In the first case 12 is a full pair, the lone 3 before a blank becomes 0x03, 45 is a pair
    // again, and the two bytes left over are zero.
    const Case cases[] = {
        {"12 3 45", 5, {0x12, 0x03, 0x45, 0, 0}},
        {"ab\tcD", 2, {0xAB, 0xCD}},
        {"0102030405ff", 5, {1, 2, 3, 4, 5}},  // stops once count bytes are made
        {"01g203", 3, {1, 0, 0}},             // a character that is no digit ends it
        {"", 2, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The buffer starts as 0xEE, so the zeros expected after the parsed bytes must have been
        // written by the parser.
        std::vector<UCHAR> out(c.count, 0xEE);
        // The result is 1 even when the parse stops early, so only the bytes tell how far it got.
        EXPECT_EQ(Drv_ParseHexKey(c.text, out.data(), c.count), 1);
        EXPECT_EQ(out, c.bytes);
    }
    // 10 gives 0A and 240 gives F0, which checks the high nibble first order and that zero digits
    // are kept.
    const UCHAR bytes[] = {10, 240};
    EXPECT_EQ(Hex(bytes, 2), "0AF0");
    EXPECT_EQ(Drv_ParseHexByte("fF"), 255);
    // One bad character rejects the whole text; the 1 already read is not returned.
    EXPECT_EQ(Drv_ParseHexByte("1x"), -1);
}

}  // namespace
