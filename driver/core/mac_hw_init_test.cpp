// MAC hardware initialisation as MiniportInitialize runs it against the
// simulated adapter, in virtual time: the own address in the device's
// receive filter, the first tuning of the band's list, the radio left off
// by the software or the hardware switch; and the configuration-word
// fields read on a scripted adapter.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/driver_globals.h"
#include "driver/core/mac_hw_init.h"
#include "driver/core/miniport.h"
#include "driver/phy/phy_test_support.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace {

using vx::ndis::MiniportHost;

constexpr std::array<std::uint8_t, 6> kProfileMac = {0x02, 0x56, 0x58, 0x10, 0x20, 0x30};

// One machine with the simulated adapter and the driver loaded.
struct InitRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    MiniportHost& host = MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;

    explicit InitRig(vx::sim::DeviceProfile profile) {
        device = std::make_shared<vx::sim::SimAdapter>(profile, &clock);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
    }
    ~InitRig() {
        if (host.running()) {
            vx::ndis::HaltReport report = host.halt();
            EXPECT_EQ(report.leaks, 0);
            for (const std::string& line : report.details) ADD_FAILURE() << line;
        }
    }
    void setRegistry(const std::string& name, vx::reg::Value value) {
        host.registry().createKey(host.adapterKeyPath());
        host.registry().setValue(host.adapterKeyPath(), name, std::move(value));
    }
    AdapterContext* adapter() { return static_cast<AdapterContext*>(host.adapterContext()); }
    std::array<std::uint8_t, 6> filterAddress() {
        const std::uint32_t low = device->registerValue(0x610);
        const std::uint32_t high = device->registerValue(0x614);
        return {std::uint8_t(low), std::uint8_t(low >> 8), std::uint8_t(low >> 16),
                std::uint8_t(low >> 24), std::uint8_t(high), std::uint8_t(high >> 8)};
    }
};

vx::sim::DeviceProfile profileOf(int rfType) {
    vx::sim::DeviceProfile p;
    p.rfType = rfType;
    p.mac = kProfileMac;
    return p;
}

// Per RF type: the device's receive filter holds the profile's address and
// the radio is tuned by the full initialisation on the first channel of
// the band's list (channel 1); the words some types' full initialisation
// ends with make the device read another channel then (types 4 and 13).
TEST(MacHardwareInit, MiniportInitializeSetsUpTheDevicePerRfType) {
    struct Case {
        int rfType;
        int tunedAfterFullInit;
    };
    const Case cases[] = {{2, 1}, {4, 2}, {7, 1}, {8, 1}, {12, 1}, {13, 9}, {15, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rfType);
        // The channels the device settles on, in order (declared before the
        // rig, whose device calls the listener until it halts).
        std::mutex tunedMutex;
        std::vector<int> tuned;
        InitRig rig(profileOf(c.rfType));
        rig.device->setTunedListener([&](const vx::sim::TunedChannel& t) {
            std::lock_guard<std::mutex> g(tunedMutex);
            tuned.push_back(t.channel);
        });
        ASSERT_EQ(rig.host.initialize().status, NDIS_STATUS_SUCCESS);
        AdapterContext* a = rig.adapter();
        EXPECT_EQ(a->RfType, static_cast<ULONG>(c.rfType));
        EXPECT_EQ(rig.filterAddress(), kProfileMac);
        EXPECT_EQ(0, std::memcmp(a->FactoryAddress, kProfileMac.data(), 6));
        EXPECT_EQ(a->BandMode, 3u);
        ASSERT_GT(a->ChannelCount24, 0u);
        EXPECT_EQ(a->CurrentChannel, a->ChannelList24[0]);
        {
            // The first channel the device settled on; the start-up scan,
            // posted at the end of initialisation, may already have moved on.
            std::lock_guard<std::mutex> g(tunedMutex);
            ASSERT_FALSE(tuned.empty());
            EXPECT_EQ(tuned.front(), c.tunedAfterFullInit);
        }
        EXPECT_EQ(rig.device->tunedChannel().band, vx::sim::RfBand::Band24);
        // The software switch is on (Radio 0): nothing switched the radio off.
        EXPECT_EQ(a->TxDisabled, 0);
        EXPECT_EQ(a->RadioSwitchOff, 0);
        EXPECT_EQ(a->InterruptMask, 0x4Fu);
        EXPECT_EQ(a->KeyCacheMode, 2u);
        EXPECT_EQ(rig.device->registerValue(0x700) & 0xFF, 2u);
        EXPECT_EQ(a->JoinedEntryIndex, 0xFF);
        // Types with an antenna rule select the default antenna (0); the
        // power register holds what the channel's calibration gave.
        if (c.rfType == 4 || c.rfType == 12 || c.rfType == 13) {
            EXPECT_EQ(a->AntennaInUse, 0u);
            EXPECT_EQ(rig.device->antenna(), 0);
            EXPECT_EQ(rig.device->txPower(vx::sim::PowerRate::Cck).code, a->TxPowerRegValue);
        }
    }
}

TEST(MacHardwareInit, DefaultAntennaOneSelectsAntennaB) {
    InitRig rig(profileOf(4));
    rig.setRegistry("DefaultAntenna", vx::reg::Value::number(1));
    ASSERT_EQ(rig.host.initialize().status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rig.adapter()->AntennaInUse, 1u);
    EXPECT_EQ(rig.device->antenna(), 1);
}

TEST(MacHardwareInit, RegistryAddressGoesToTheFilterAndTheFactoryAddressStays) {
    InitRig rig(profileOf(7));
    rig.setRegistry("NetworkAddress", vx::reg::Value::string("0A1B2C3D4E5F"));
    ASSERT_EQ(rig.host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* a = rig.adapter();
    const std::array<std::uint8_t, 6> override = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    EXPECT_EQ(rig.filterAddress(), override);
    EXPECT_EQ(0, std::memcmp(a->FactoryAddress, kProfileMac.data(), 6));
    // The soft access point takes the station's own address as its BSSID.
    EXPECT_EQ(0, std::memcmp(a->SoftApConfig.Bssid, override.data(), 6));
}

// The software switch off, or the polled hardware switch read off at start:
// the radio stays off; an adapter without the poll ignores the switch.
TEST(MacHardwareInit, RadioStaysOffWhenAnySwitchSaysOff) {
    struct Case {
        ULONG radio;
        ULONG rfSwitch;
        bool switchOn;
        UCHAR switchOff;
        bool radioOn;
    };
    const Case cases[] = {
        {0, 0, true, 0, true}, {1, 0, true, 0, false}, {0, 1, false, 1, false},
        {0, 1, true, 0, true}, {0, 0, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Radio " << c.radio << " RFSwitch " << c.rfSwitch << " switch "
                                        << (c.switchOn ? "on" : "off"));
        vx::sim::DeviceProfile p = profileOf(4);
        p.radioSwitch = c.switchOn ? vx::sim::RadioSwitch::On : vx::sim::RadioSwitch::Off;
        InitRig rig(p);
        rig.setRegistry("Radio", vx::reg::Value::number(c.radio));
        rig.setRegistry("RFSwitch", vx::reg::Value::number(c.rfSwitch));
        ASSERT_EQ(rig.host.initialize().status, NDIS_STATUS_SUCCESS);
        AdapterContext* a = rig.adapter();
        EXPECT_EQ(a->RadioSwitchOff, c.switchOff);
        EXPECT_EQ(a->TxDisabled, c.radioOn ? 0 : 1);
        EXPECT_EQ(rig.device->radioOn(), c.radioOn);
    }
}

// The configuration word's fields, on a scripted adapter.
TEST(MacHardwareInit, ConfigurationWordFields) {
    struct Case {
        ULONG word;
        ULONG rfType;
        ULONG linkLed;
        UCHAR ledMode;
        UCHAR onPeriods;
        UCHAR offPeriods;
        UCHAR polarity;
        ULONG band;
    };
    const Case cases[] = {
        {0x00100007, 7, 0x200, 1, 2, 1, 0, 3},
        // Type 4 with bit 7 is type 10; bit 4 moves the link LED to bit 8.
        {0x00100094, 10, 0x100, 1, 2, 1, 0, 3},
        // LED mode 2; blink periods and polarity from bits 24-29.
        {0x3B200006, 6, 0x200, 2, 1, 3, 1, 4},
        {0x00300002, 2, 0x200, 3, 2, 1, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        phy_test::PhyRig r;
        r.setImageWord(0x904, c.word);
        std::memset(r.a->RegistryCountry, 255, sizeof r.a->RegistryCountry);
        Hw_InitializeMacHardware(r.a);
        EXPECT_EQ(r.a->RfType, c.rfType);
        EXPECT_EQ(r.a->LinkLedBits, c.linkLed);
        EXPECT_EQ(r.a->LedMode, c.ledMode);
        EXPECT_EQ(r.a->LedOnPeriods, c.onPeriods);
        EXPECT_EQ(r.a->LedOffPeriods, c.offPeriods);
        EXPECT_EQ(r.a->LinkLedPolarity, c.polarity);
        EXPECT_EQ(r.a->BandCapability, c.band);
        EXPECT_EQ(r.a->DeviceType, (c.rfType == 6) ? 1u : 0u);
    }
}

// The wireless-mode setting narrows the band capability only on dual-band
// adapters; a home channel outside the list of its band becomes the list's
// first channel.
TEST(MacHardwareInit, WirelessModeAndHomeChannel) {
    struct Case {
        ULONG rfType;
        UCHAR mode;
        ULONG band;
    };
    const Case cases[] = {{6, 2, 2}, {7, 2, 3}, {6, 4, 4}, {7, 4, 3}, {6, 1, 3}, {6, 3, 3}, {6, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.rfType << " mode " << int(c.mode));
        phy_test::PhyRig r;
        r.setImageWord(0x904, 0x00100000 | c.rfType);
        std::memset(r.a->RegistryCountry, 255, sizeof r.a->RegistryCountry);
        r.a->DefaultWirelessMode = c.mode;
        r.a->IBSSNetworkType = 3;
        r.a->IBSSChannelNumber = 200;
        Hw_InitializeMacHardware(r.a);
        EXPECT_EQ(r.a->BandCapability, c.band);
        EXPECT_EQ(r.a->BandMode, c.band == 2 ? 2u : 3u);
        if (c.band == 2) {
            // A 5-GHz-only adapter has no 2.4-GHz list: the channel stays.
            EXPECT_EQ(r.a->ChannelCount24, 0u);
            EXPECT_EQ(r.a->IBSSChannelNumber, 200u);
        } else {
            ASSERT_GT(r.a->ChannelCount24, 0u);
            EXPECT_EQ(r.a->IBSSChannelNumber, r.a->ChannelList24[0]);
        }
    }
}

}  // namespace
