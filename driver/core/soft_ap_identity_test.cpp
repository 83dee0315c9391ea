// Tests of the soft access point's identity after start-up, for each kind
// of access-point string area in the configuration EEPROM: stored settings
// are taken as they stand; a blank or unreadable area leaves the adapter's
// defaults (registry values SoftApSsid and SoftApPassphrase, else the
// built-in ones) with the adapter's own address.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "driver/auth/dot1x_context.h"
#include "driver/core/miniport.h"
#include "platform/ndis/ndis_host.h"
#include "platform/registry/registry_store.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace {

// Runs the whole driver once per case on a fresh virtual machine and compares the soft access
// point's identity with what the case expects. Each round sets the EEPROM string area and optional
// registry values first, then loads the driver, initializes the adapter and reads the result from
// the adapter context and from the authentication globals. The settings have to be in place before
// the driver starts, because the test changes nothing afterwards. Each round ends with a halt that
// must report no leaks.
std::string Text(const UCHAR* bytes, ULONG length) { return std::string(reinterpret_cast<const char*>(bytes), length); }

TEST(SoftApIdentity, EachStringAreaAfterStartUp) {
    const std::array<UCHAR, 6> storedBssid = {0x02, 0x56, 0x58, 0x00, 0x01, 0x00};
    const std::array<UCHAR, 6> factory = {0x02, 0x56, 0x58, 0x00, 0x00, 0x01};
    struct Case {
        const char* name;
        vx::sim::ApStrings strings;
        const char* registrySsid;  // nullptr: not set
        const char* registryPassphrase;
        UCHAR stored;
        std::string ssid, passphrase;
        std::array<UCHAR, 6> bssid;
    };
    // StoredSettings separates the two sources: 1 goes with the EEPROM's name, passphrase and
    // address, 0 with registry or built-in text and the factory address. In "valid beats settings"
    // both sources are present, and "lab-ap" must lose to "vxsoftap".
    const Case cases[] = {
        {"blank", vx::sim::ApStrings::Blank, nullptr, nullptr, 0, "Kestrel_Soft_AP", "90417395", factory},
        {"unreadable", vx::sim::ApStrings::Unreadable, nullptr, nullptr, 0, "Kestrel_Soft_AP", "90417395", factory},
        {"valid", vx::sim::ApStrings::Valid, nullptr, nullptr, 1, "vxsoftap", "vx7100 soft ap", storedBssid},
        {"blank with settings", vx::sim::ApStrings::Blank, "lab-ap", "lab passphrase", 0, "lab-ap",
         "lab passphrase", factory},
        {"valid beats settings", vx::sim::ApStrings::Valid, "lab-ap", "lab passphrase", 1, "vxsoftap",
         "vx7100 soft ap", storedBssid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clock, machine and host are new in each round, so registry values set for one case
        // cannot reach the next.
        vx::Clock clock{vx::ClockMode::Virtual};
        vx::Machine m{clock, "sta"};
        vx::PlatformThreadScope scope{m};
        vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
        vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
        vx::sim::DeviceProfile profile;
        profile.apStrings = c.strings;
        auto device = std::make_shared<vx::sim::SimAdapter>(profile, &clock);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        const std::string key = host.adapterKeyPath();
        host.registry().createKey(key);
        // A null pointer leaves the value absent, which is a different case from an empty string.
        if (c.registrySsid) host.registry().setValue(key, "SoftApSsid", vx::reg::Value::string(c.registrySsid));
        if (c.registryPassphrase)
            host.registry().setValue(key, "SoftApPassphrase", vx::reg::Value::string(c.registryPassphrase));
        ASSERT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        ASSERT_EQ(host.initialize({NdisMedium802_3}).status, NDIS_STATUS_SUCCESS);

        const auto* a = static_cast<AdapterContext*>(host.adapterContext());
        ASSERT_NE(a, nullptr);
        const SoftApSettings& ap = a->SoftApConfig;
        EXPECT_EQ(ap.StoredSettings, c.stored);
        EXPECT_EQ(Text(ap.Ssid, ap.SsidLength), c.ssid);
        EXPECT_EQ(Text(ap.Passphrase, ap.PassphraseLength), c.passphrase);
        EXPECT_EQ(0, std::memcmp(ap.Bssid, c.bssid.data(), 6));
        // The address must also have reached the BSS, in both its Address and Bssid fields, not
        // just the settings.
        const WlanBss* bss = Auth_Globals().Context.Bss;
        ASSERT_NE(bss, nullptr);
        EXPECT_EQ(0, std::memcmp(bss->Address, c.bssid.data(), 6));
        EXPECT_EQ(0, std::memcmp(bss->Bssid, c.bssid.data(), 6));
        // The window holds the configuration image again.
        EXPECT_EQ(device->registerValue(0x908) & 0xFF, factory[0]);

        vx::ndis::HaltReport report = host.halt();
        EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
    }
}

}  // namespace
