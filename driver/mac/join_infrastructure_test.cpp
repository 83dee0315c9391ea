// Tests of the infrastructure join: the failure list, the candidate order
// and choice, the security check over the scan list (with elements whose
// counts run past them), the Country element within the region, and
// the join itself on a running machine: which entry it joins, the
// authentication it tries, where a profile's rotation starts, and what the
// management thread does after a failed join with fast roaming.
#include "driver/mac/join_infrastructure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver/core/miniport.h"
#include "driver/mac/join_country.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/radio_control_lock.h"
#include "driver/phy/regulatory_tables.h"
#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/air/air_test_support.h"
#include "sim/air/scripted_ap.h"
#include "sim/device/sim_adapter.h"

namespace {

// A zeroed adapter record on a platform thread of its own machine.
struct BareAdapter {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    std::unique_ptr<AdapterContext> context = std::make_unique<AdapterContext>();
    AdapterContext* a = context.get();
    BareAdapter() { Rf_InitializeRadioControl(a); }
};

void setSsid(UCHAR* element, const char* text) {
    const std::size_t n = std::strlen(text);
    element[0] = 0;
    element[1] = static_cast<UCHAR>(n);
    std::memcpy(element + 2, text, n);
    element[2 + n] = 0;
}

void setBssid(UCHAR* bssid, UCHAR last) {
    const UCHAR b[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last};
    std::memcpy(bssid, b, 6);
}

// ---- failure list, sorting, choice ------------------------------------------

TEST(JoinFailureList, CountsPerBssidStopsWhenFullAndIsEmptiedBySuccess) {
    BareAdapter rig;
    AdapterContext* a = rig.a;
    setBssid(a->CurrentBssid, 1);
    Mgt_RecordJoinFailure(a, FALSE);
    Mgt_RecordJoinFailure(a, FALSE);
    setBssid(a->CurrentBssid, 2);
    Mgt_RecordJoinFailure(a, FALSE);
    ASSERT_EQ(a->JoinFailureList.Count, 2);
    EXPECT_EQ(a->JoinFailureList.Bssid[0][5], 1);
    EXPECT_EQ(a->JoinFailureList.Failures[0], 2);
    EXPECT_EQ(a->JoinFailureList.Failures[1], 1);

    for (UCHAR i = 3; i <= 17; ++i) {
        setBssid(a->CurrentBssid, i);
        Mgt_RecordJoinFailure(a, FALSE);
    }
    EXPECT_EQ(a->JoinFailureList.Count, 16);  // the 17th access point is not recorded
    EXPECT_EQ(a->JoinFailureList.Bssid[15][5], 16);
    setBssid(a->CurrentBssid, 1);
    Mgt_RecordJoinFailure(a, FALSE);  // a listed one still counts
    EXPECT_EQ(a->JoinFailureList.Failures[0], 3);

    Mgt_RecordJoinFailure(a, TRUE);
    EXPECT_EQ(a->JoinFailureList.Count, 0);
}

TEST(JoinCandidates, SortedStrongestFirstAndTheFirstWithFewerThanThreeFailuresIsChosen) {
    BareAdapter rig;
    AdapterContext* a = rig.a;
    const UCHAR signals[] = {10, 50, 30, 70, 20};
    auto& c = a->JoinCandidates;
    for (UCHAR i = 0; i < 5; ++i) {
        c.Index[i] = i;
        c.Signal[i] = signals[i];
        setBssid(a->ReportedList[i].Bssid, i);
    }
    c.Count = 5;
    Mgt_SortBySignal(a);
    const UCHAR order[] = {3, 1, 2, 4, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.Index[i], order[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_GE(c.Signal[i], c.Signal[i + 1]);

    EXPECT_EQ(Mgt_ChooseCandidate(a), 3);
    setBssid(a->CurrentBssid, 3);
    for (int k = 0; k < 2; ++k) Mgt_RecordJoinFailure(a, FALSE);
    EXPECT_EQ(Mgt_ChooseCandidate(a), 3);  // two failures: still the strongest
    Mgt_RecordJoinFailure(a, FALSE);
    EXPECT_EQ(Mgt_ChooseCandidate(a), 1);  // three: the next one
    for (UCHAR i : {1, 2, 4, 0}) {
        setBssid(a->CurrentBssid, i);
        for (int k = 0; k < 3; ++k) Mgt_RecordJoinFailure(a, FALSE);
    }
    EXPECT_EQ(Mgt_ChooseCandidate(a), 3);  // all failed: the strongest all the same
    c.Count = 0;
    EXPECT_EQ(Mgt_ChooseCandidate(a), kNoJoinCandidate);
}

// ---- security check -------------------------------------------------------------

// WPA element: OUI 00-50-F2 type 1, version 1, group TKIP, the pairwise
// suites, then the key-management suites of the given types.
std::vector<UCHAR> wpaElement(UCHAR pairwiseCount, std::vector<UCHAR> akmTypes) {
    std::vector<UCHAR> e = {221, 0, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, pairwiseCount, 0};
    for (UCHAR i = 0; i < pairwiseCount; ++i) e.insert(e.end(), {0x00, 0x50, 0xF2, 2});
    e.push_back(static_cast<UCHAR>(akmTypes.size()));
    e.push_back(0);
    for (UCHAR t : akmTypes) e.insert(e.end(), {0x00, 0x50, 0xF2, t});
    e[1] = static_cast<UCHAR>(e.size() - 2);
    return e;
}

void putWpaArea(BssEntry& e, const std::vector<UCHAR>& area, USHORT offset) {
    std::memset(e.WpaElementArea, 0, sizeof e.WpaElementArea);
    std::memcpy(e.WpaElementArea, area.data(), area.size());
    e.WpaElementAreaLength = static_cast<USHORT>(area.size());
    e.WpaElementOffset = offset;
    e.SecurityElementPresent = 1;
}

void putRsn(BssEntry& e) {
    const UCHAR rsn[] = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4,
                         1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    std::memcpy(e.RsnElement, rsn, sizeof rsn);
    e.SecurityElementPresent = 1;
}

TEST(JoinSecurityCheck, TheFirstScanEntryOfTheSsidMustOfferWhatTheModeNeeds) {
    // A WPA element whose pairwise count (2) runs past its own length; the
    // bytes after it, in the next vendor element of the area, read as an AKM
    // count of 1 and a PSK suite for a reader that ignores the length.
    std::vector<UCHAR> overrun = wpaElement(1, {2});
    overrun[12] = 2;
    overrun.resize(18);  // element ends after the first pairwise suite
    overrun[1] = 16;
    // Area bytes 22-23 (AKM count 1) and 27 (suite type 2) for such a reader.
    const std::vector<UCHAR> next = {221, 10, 0xAA, 0xBB, 1, 0, 0xAA, 0xBB, 0xCC, 2, 0, 0};
    std::vector<UCHAR> overrunArea = overrun;
    overrunArea.insert(overrunArea.end(), next.begin(), next.end());
    // An AKM count of 3 with one suite present.
    std::vector<UCHAR> shortAkm = wpaElement(1, {2});
    shortAkm[18] = 3;

    enum Kind { Open, Wpa, RsnOnly, NoSecurity };
    struct Case {
        const char* what;
        ULONG authMode;
        UCHAR encryptionStatus;
        UCHAR profile;
        Kind kind;
        std::vector<UCHAR> area;
        const char* desired;
        const char* checked;
        BOOLEAN expected;
    } cases[] = {
        {"WPA-PSK, PSK offered", 4, 4, 0, Wpa, wpaElement(1, {2}), "net", "net", TRUE},
        {"WPA-PSK, PSK second of two", 4, 4, 0, Wpa, wpaElement(2, {1, 2}), "net", "net", TRUE},
        {"WPA-PSK, only 802.1X", 4, 4, 0, Wpa, wpaElement(1, {1}), "net", "net", FALSE},
        {"WPA 802.1X, offered", 3, 4, 0, Wpa, wpaElement(1, {1}), "net", "net", TRUE},
        {"WPA-PSK, pairwise count past the element", 4, 4, 0, Wpa, overrunArea, "net", "net", FALSE},
        {"WPA-PSK, AKM count past the element", 4, 4, 0, Wpa, shortAkm, "net", "net", FALSE},
        {"WPA2-PSK, RSN only", 7, 6, 0, RsnOnly, {}, "net", "net", TRUE},
        {"WPA2-PSK, no element", 7, 6, 0, NoSecurity, {}, "net", "net", FALSE},
        {"WPA2-PSK profile, no element", 7, 6, 1, NoSecurity, {}, "net", "net", FALSE},
        {"WPA-PSK, SSID not listed", 4, 4, 0, Wpa, wpaElement(1, {2}), "net", "gone", FALSE},
        {"WEP, desired SSID listed", 0, 0, 0, Open, {}, "net", "net", TRUE},
        {"WEP, desired SSID not listed", 0, 0, 0, Open, {}, "gone", "gone", FALSE},
        {"WEP, any SSID", 0, 0, 0, Open, {}, "", "", TRUE},
        {"open, not listed", 0, 1, 0, Open, {}, "gone", "gone", TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareAdapter rig;
        AdapterContext* a = rig.a;
        a->AuthMode = c.authMode;
        a->EncryptionStatus = c.encryptionStatus;
        a->ProfileAutoSecurity = c.profile;
        setSsid(a->DesiredSsid, c.desired);
        BssEntry& e = a->ScanList[0];
        setSsid(e.Ssid, "net");
        if (c.kind == Wpa) putWpaArea(e, c.area, 0);
        if (c.kind == RsnOnly) putRsn(e);
        // A later entry of the same SSID that would pass is not looked at.
        BssEntry& later = a->ScanList[1];
        setSsid(later.Ssid, "net");
        putWpaArea(later, wpaElement(1, {1, 2}), 0);
        putRsn(later);
        a->ScanListCount = 2;
        UCHAR checked[35] = {};
        setSsid(checked, c.checked);
        EXPECT_EQ(Mgt_CheckBssSecurity(a, checked + 1), c.expected);
    }
}

// ---- Country element ----------------------------------------------------------

std::vector<UCHAR> countryElement(std::vector<UCHAR> triplets) {
    std::vector<UCHAR> e = {7, 0, 'U', 'S', ' '};
    for (UCHAR b : triplets) e.push_back(b);
    e[1] = static_cast<UCHAR>(e.size() - 2);
    return e;
}

TEST(JoinCountryElement, ChannelsAndPowerWithinTheRegionAndTheElement) {
    struct Case {
        const char* what;
        USHORT region;  // 0x10: channels 1-11, 0x30: 1-13
        std::vector<UCHAR> element;
        std::vector<ULONG> channels;
        USHORT power;   // MaxPower24 of each listed channel
    } cases[] = {
        {"one triplet 1, 11, 20", 0x30, countryElement({1, 11, 20}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 44},
        {"two triplets, overlap listed once", 0x30, countryElement({1, 3, 5, 2, 4, 5}), {1, 2, 3, 4, 5}, 50},
        {"channels past the region", 0x10, countryElement({9, 6, 12}), {9, 10, 11}, 42},
        {"channels past 14 and on 5 GHz", 0x30, countryElement({12, 250, 2, 36, 4, 17}), {12, 13}, 48},
        {"first channel 0 ends the walk", 0x30, countryElement({1, 2, 9, 0, 0, 0, 6, 1, 9}), {1, 2}, 56},
        {"a cut triplet is not read", 0x30, [] {
             std::vector<UCHAR> e = countryElement({3, 1, 11, 7, 4});
             return e;
         }(), {3}, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareAdapter rig;
        AdapterContext* a = rig.a;
        a->RegionCode = c.region;
        a->BandCapability = 3;
        for (USHORT& p : a->MaxPower24) p = 1;
        UCHAR field[50] = {};
        std::memcpy(field, c.element.data(), c.element.size());
        Mgt_ApplyCountryElement(a, field, sizeof field);
        ASSERT_EQ(a->ChannelCount24, c.channels.size());
        for (std::size_t i = 0; i < c.channels.size(); ++i) {
            EXPECT_EQ(a->ChannelList24[i], c.channels[i]);
            EXPECT_EQ(a->MaxPower24[c.channels[i] - 1], c.power) << c.channels[i];
        }
        for (std::size_t i = c.channels.size(); i < kChannelList24Size; ++i) EXPECT_EQ(a->ChannelList24[i], 0u);
        EXPECT_EQ(a->MaxPower24[13], 1);  // channel 14 is never allowed here
    }
}

TEST(JoinCountryElement, AnElementWithNoAllowedChannelKeepsTheList) {
    BareAdapter rig;
    AdapterContext* a = rig.a;
    a->RegionCode = 0x10;
    a->BandCapability = 3;
    a->ChannelList24[0] = 6;
    a->ChannelCount24 = 1;
    UCHAR field[50] = {};
    const std::vector<UCHAR> e = countryElement({12, 3, 20});
    std::memcpy(field, e.data(), e.size());
    Mgt_ApplyCountryElement(a, field, sizeof field);
    EXPECT_EQ(a->ChannelCount24, 1u);
    EXPECT_EQ(a->ChannelList24[0], 6u);
}

TEST(JoinCountryElement, PowerValueOfEachMaximumPower) {
    const std::pair<UCHAR, USHORT> table[] = {{0, 46},  {1, 46},  {128, 46}, {255, 46}, {2, 48},  {3, 50},
                                              {6, 50},  {7, 54},  {8, 54},   {9, 56},   {10, 56}, {11, 58},
                                              {12, 42}, {15, 42}, {16, 43},  {17, 43},  {18, 44}, {127, 44}};
    for (auto [dbm, value] : table) EXPECT_EQ(Mgt_CountryPowerValue(dbm), value) << int(dbm);
}


// ---- the join on a running machine ----------------------------------------------
//
// A machine in virtual time whose adapter is on a medium with nothing but a
// listener: the join chooses and programs as with any network, and its
// authentication requests go on the air unanswered. The management thread
// is parked, so the test calls the join itself as the thread would.

constexpr vx::Nanos kMs = vx::kNanosPerMilli;
constexpr UCHAR kChannel = 6;
constexpr USHORT kEss = 0x0001, kPrivacy = 0x0010;

struct JoinRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::air::Medium medium{clock, 11};
    vx::air::testing::RecordingRadio listener;
    vx::air::RadioId listenerId = 0;
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;

    JoinRig() {
        device = std::make_shared<vx::sim::SimAdapter>(vx::sim::DeviceProfile{}, &clock);
        device->attachMedium(medium, "sta");
        listenerId = medium.attach(listener, "listener");
        medium.tune(listenerId, vx::air::AirBand::Band24, kChannel);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
        clock.sleepFor(50 * kMs);
        for (int i = 0; i < 300 && a()->ScanBusy; ++i) clock.sleepFor(100 * kMs);
        park();
    }
    ~JoinRig() {
        if (ap) ap->shutdown();
        if (host.running()) {
            a()->TransferPause = 0;
            vx::ndis::HaltReport report = host.halt();
            EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
        }
        device->detachMedium();
        medium.detach(listenerId);
        medium.stop();
        EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
    }
    AdapterContext* a() { return static_cast<AdapterContext*>(host.adapterContext()); }

    // A scripted access point of "join" on kChannel with BSSID `last`; it
    // answers open-system authentication and association, and refuses
    // shared key with status 13.
    std::unique_ptr<vx::air::ScriptedAp> ap;
    void startAp(UCHAR last, vx::air::ApSecurity security) {
        vx::air::ApConfig c;
        c.name = "ap";
        c.ssid = "join";
        setBssid(c.bssid.data(), last);
        c.channel = kChannel;
        c.security = security;
        ap = std::make_unique<vx::air::ScriptedAp>(medium, c, 5);
        ap->start();
    }
    bool associatedWithAp() {
        for (const vx::air::ApStation& s : ap->stations())
            if (std::memcmp(s.mac.data(), a()->PermanentAddress, 6) == 0 && s.aid != 0) return true;
        return false;
    }

    // The management thread waits at its transfer pause; nothing is pending.
    void park() {
        a()->TransferPause = 1;
        clock.sleepFor(20 * kMs);
        a()->MgmtRequestFlags = 0;
        a()->ScanRequestKind = 0;
    }

    // Empty lists, no failures, nothing chosen yet.
    void reset() {
        AdapterContext* x = a();
        x->ReportedListCount = 0;
        x->ScanListCount = 0;
        x->JoinFailureList.Count = 0;
        x->JoinCandidates.Count = 0;
        x->JoinedEntryIndex = 0xFF;
        std::memset(x->CurrentBssid, 0, 6);
        x->DesiredBssidSet = 0;
        x->AnySsid = 0;
        x->AuthMode = 0;
        x->EncryptionStatus = 1;
        x->EncryptionMode = 0;
        x->ProfileAutoSecurity = 0;
        x->EnableFastRoaming = 0;
        setSsid(x->DesiredSsid, "join");
        listener.clear();
    }

    // Entry `index` of both lists: an access point of `ssid` on kChannel with
    // the four CCK rates as basic rates.
    BssEntry& add(UCHAR last, const char* ssid, UCHAR signal, USHORT capability = kEss) {
        AdapterContext* x = a();
        const USHORT index = x->ReportedListCount;
        BssEntry& e = x->ReportedList[index];
        e = BssEntry{};
        setBssid(e.Bssid, last);
        setSsid(e.Ssid, ssid);
        e.Capability = capability;
        e.Signal = signal;
        e.Channel = kChannel;
        e.NetworkType = 3;
        e.BeaconInterval = 100;
        const UCHAR rates[] = {1, 4, 0x82, 0x84, 0x8B, 0x96};
        std::memcpy(e.Rates, rates, sizeof rates);
        x->ReportedListCount = static_cast<USHORT>(index + 1);
        return e;
    }
    // The scan list the security check reads: the same entries.
    void mirror() {
        AdapterContext* x = a();
        for (USHORT i = 0; i < x->ReportedListCount; ++i) x->ScanList[i] = x->ReportedList[i];
        x->ScanListCount = x->ReportedListCount;
    }

    BOOLEAN join() {
        mirror();
        return Mgt_JoinInfrastructure(a());
    }

    // Authentication algorithms of the station's requests on the air, in
    // order (retransmissions left out).
    std::vector<int> authAlgorithms() {
        std::vector<int> out;
        for (const vx::air::AirFrame& f : listener.frames()) {
            const auto& b = f.bytes;
            if (b.size() < 30 || b[0] != 0xB0 || (b[1] & 0x08)) continue;
            if (std::memcmp(b.data() + 10, a()->PermanentAddress, 6) != 0) continue;
            out.push_back(b[24] | (b[25] << 8));
        }
        return out;
    }
};

TEST(JoinChoice, TheEntryJoinedOrNoneByTheRulesOfTheWalk) {
    JoinRig rig;
    AdapterContext* x = rig.a();
    constexpr int kNone = -1;
    struct Case {
        const char* what;
        std::function<void(JoinRig&)> setUp;
        int chosen;  // reported-list index, or kNone: FALSE before anything is programmed
    } cases[] = {
        {"best signal, the first of equals",
         [](JoinRig& r) {
             r.add(1, "join", 40);
             r.add(2, "join", 60);
             r.add(3, "join", 60);
         },
         1},
        {"signal 0 is never chosen", [](JoinRig& r) { r.add(1, "join", 0); }, kNone},
        {"other SSID, IBSS and no entry of the SSID",
         [](JoinRig& r) {
             r.add(1, "other", 90);
             r.add(2, "join", 90, 0x0002);
         },
         kNone},
        {"desired BSSID not listed",
         [](JoinRig& r) {
             r.add(1, "join", 50);
             r.a()->DesiredBssidSet = 1;
             setBssid(r.a()->JoinBssid, 9);
         },
         kNone},
        {"desired BSSID is the weaker one",
         [](JoinRig& r) {
             r.add(1, "join", 30);
             r.add(2, "join", 70);
             r.a()->DesiredBssidSet = 1;
             setBssid(r.a()->JoinBssid, 1);
         },
         0},
        {"OFDM basic rate on channel 14",
         [](JoinRig& r) {
             BssEntry& e = r.add(1, "join", 50);
             e.Channel = 14;
             const UCHAR rates[] = {1, 3, 0x82, 0x8C, 0x98};
             std::memcpy(e.Rates, rates, sizeof rates);
         },
         kNone},
        {"station mode off",
         [](JoinRig& r) {
             r.add(1, "join", 50);
             r.a()->StationModeEnabled = 0;
         },
         kNone},
        {"certification budget spent",
         [](JoinRig& r) {
             r.add(1, "join", 50);
             r.a()->DtSystem = 1;
             r.a()->DtJoinBudget = 0;
         },
         kNone},
        {"any SSID: only an open network without security element",
         [](JoinRig& r) {
             r.add(1, "secret", 80, kEss | kPrivacy);
             r.add(2, "wpa", 70).SecurityElementPresent = 1;
             r.add(3, "cafe", 20);
             r.a()->AnySsid = 1;
         },
         2},
        {"fast roaming: three failures skipped while a weaker one exists",
         [](JoinRig& r) {
             r.a()->EnableFastRoaming = 1;
             r.add(1, "join", 80);
             r.add(2, "join", 30);
             setBssid(r.a()->CurrentBssid, 1);
             for (int k = 0; k < 3; ++k) Mgt_RecordJoinFailure(r.a(), FALSE);
         },
         1},
        {"fast roaming: joined again when it is the only one",
         [](JoinRig& r) {
             r.a()->EnableFastRoaming = 1;
             r.add(1, "join", 80);
             setBssid(r.a()->CurrentBssid, 1);
             for (int k = 0; k < 3; ++k) Mgt_RecordJoinFailure(r.a(), FALSE);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.reset();
        x->StationModeEnabled = 1;
        x->DtSystem = 0;
        x->DtJoinBudget = 4;
        c.setUp(rig);
        const UCHAR before[6] = {x->CurrentBssid[0], x->CurrentBssid[1], x->CurrentBssid[2],
                                 x->CurrentBssid[3], x->CurrentBssid[4], x->CurrentBssid[5]};
        // Nothing answers on the air: every join that gets to the exchanges fails.
        EXPECT_FALSE(rig.join());
        if (c.chosen == kNone) {
            EXPECT_EQ(x->JoinedEntryIndex, 0xFF);
            EXPECT_EQ(std::memcmp(x->CurrentBssid, before, 6), 0);
            EXPECT_TRUE(rig.authAlgorithms().empty());
        } else {
            const BssEntry& e = x->ReportedList[c.chosen];
            EXPECT_EQ(x->JoinedEntryIndex, c.chosen);
            EXPECT_EQ(std::memcmp(x->CurrentBssid, e.Bssid, 6), 0);
            EXPECT_EQ(x->DesiredSsid[1], e.Ssid[1]);
            EXPECT_EQ(std::memcmp(x->DesiredSsid + 2, e.Ssid + 2, e.Ssid[1]), 0);
            EXPECT_EQ(x->CurrentChannel, kChannel);
            EXPECT_EQ(rig.authAlgorithms().size(), 1u);
        }
    }
}

TEST(JoinChoice, WithFastRoamingTheFirstSixteenMatchesAreCandidatesStrongestFirst) {
    JoinRig rig;
    AdapterContext* x = rig.a();
    rig.reset();
    x->EnableFastRoaming = 1;
    for (UCHAR i = 0; i < 20; ++i) rig.add(static_cast<UCHAR>(i + 1), "join", static_cast<UCHAR>(10 + (i * 37) % 60));
    rig.add(30, "join", 99);  // a 21st, strongest of all, comes too late
    EXPECT_FALSE(rig.join());
    const auto& c = x->JoinCandidates;
    ASSERT_EQ(c.Count, 16);
    std::vector<bool> seen(16, false);
    for (int i = 0; i < 16; ++i) {
        ASSERT_LT(c.Index[i], 16);
        seen[c.Index[i]] = true;
        EXPECT_EQ(c.Signal[i], x->ReportedList[c.Index[i]].Signal);
        if (i > 0) {
            EXPECT_GE(c.Signal[i - 1], c.Signal[i]);
        }
    }
    for (bool s : seen) EXPECT_TRUE(s);
    EXPECT_EQ(x->JoinedEntryIndex, c.Index[0]);
    // The failed exchanges count for the joined access point.
    ASSERT_EQ(x->JoinFailureList.Count, 1);
    EXPECT_EQ(std::memcmp(x->JoinFailureList.Bssid[0], x->ReportedList[c.Index[0]].Bssid, 6), 0);
}

TEST(JoinExchanges, AuthenticationAlgorithmsByPrivacyAndAuthenticationMode) {
    JoinRig rig;
    AdapterContext* x = rig.a();
    struct Case {
        const char* what;
        USHORT capability;
        bool wpa;
        ULONG authMode;
        UCHAR encryptionStatus;
        std::vector<int> algorithms;
        bool privacyBit;  // in CapabilityInfo afterwards
    } cases[] = {
        {"open network, auto switch: open system only", kEss, false, 2, 1, {0}, false},
        {"WEP network, auto switch: shared key, then open system", kEss | kPrivacy, false, 2, 0, {1, 0}, false},
        {"WEP network, shared key", kEss | kPrivacy, false, 1, 0, {1}, false},
        {"WEP network, open", kEss | kPrivacy, false, 0, 0, {0}, false},
        {"WPA-PSK network", kEss | kPrivacy, true, 4, 4, {0}, true},
        {"open network, open", kEss, false, 0, 1, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.reset();
        x->CapabilityInfo = c.privacyBit ? 0 : kPrivacy;  // the join sets or clears it where it decides
        x->PortOpen = 1;
        x->AuthMode = c.authMode;
        x->EncryptionStatus = c.encryptionStatus;
        x->EncryptionMode = c.encryptionStatus == 0 ? 2 : (c.encryptionStatus == 4 ? 4 : 0);
        BssEntry& e = rig.add(1, "join", 50, c.capability);
        if (c.wpa) {
            const std::vector<UCHAR> wpa = wpaElement(1, {2});
            putWpaArea(e, wpa, 0);
        }
        EXPECT_FALSE(rig.join());
        EXPECT_EQ(rig.authAlgorithms(), c.algorithms);
        if (c.authMode >= 3) {
            EXPECT_EQ((x->CapabilityInfo & kPrivacy) != 0, c.privacyBit);
            EXPECT_EQ(x->PortOpen, 0);
            EXPECT_EQ(x->SecurityElementInUse, 1);
        } else if (!(c.capability & kPrivacy)) {
            EXPECT_EQ(x->CapabilityInfo & kPrivacy, 0);
        }
    }
}

TEST(JoinExchanges, AProfileRotationStartsWhereThePairwiseCipherOfTheNetworkSays) {
    JoinRig rig;
    AdapterContext* x = rig.a();
    const std::vector<UCHAR> rsnCcmp = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4,
                                        1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    std::vector<UCHAR> rsnTkip = rsnCcmp;
    rsnTkip[13] = 2;
    const std::vector<UCHAR> rsnShort = {48, 6, 1, 0, 0x00, 0x0F, 0xAC, 4};
    std::vector<UCHAR> wpaCcmp = wpaElement(1, {2});
    wpaCcmp[17] = 4;
    struct Case {
        const char* what;
        std::vector<UCHAR> rsn;
        std::vector<UCHAR> wpa;
        UCHAR index;
    } cases[] = {
        {"RSN, CCMP first: WPA2-PSK with AES", rsnCcmp, {}, 1},
        {"RSN, TKIP first", rsnTkip, {}, 0},
        {"RSN too short for a pairwise suite", rsnShort, {}, 0},
        {"WPA only, CCMP first", {}, wpaCcmp, 3},
        {"WPA only, TKIP first", {}, wpaElement(1, {2}), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.reset();
        x->ProfileAutoSecurity = 1;
        x->NetworkEapAuth = 0;
        x->AutoWpaEnterprise = 0;
        x->AuthMode = 7;
        x->EncryptionStatus = 4;
        x->SecurityRotationIndex = 9;
        BssEntry& e = rig.add(1, "join", 50, kEss | kPrivacy);
        if (!c.wpa.empty()) putWpaArea(e, c.wpa, 0);
        if (!c.rsn.empty()) {
            std::memcpy(e.RsnElement, c.rsn.data(), c.rsn.size());
            e.SecurityElementPresent = 1;
        }
        EXPECT_FALSE(rig.join());  // the open-system request is not answered
        EXPECT_EQ(x->SecurityRotationIndex, c.index);
        EXPECT_EQ(x->RsnElement[1], c.rsn.empty() ? 0 : c.rsn[1]);
    }
}

// Against an access point that answers: a WEP network with the automatic
// switch is joined with open system after shared key was refused; a
// configuration-block profile's first success asks for a fresh connect
// (and counts as a failure of this join), its next one is the join.
TEST(JoinExchanges, AWepNetworkIsJoinedAndAProfilesFirstSuccessAsksForAFreshConnect) {
    JoinRig rig;
    AdapterContext* x = rig.a();
    rig.startAp(1, vx::air::ApSecurity::Wep);
    rig.reset();
    x->AuthMode = 2;
    x->EncryptionStatus = 0;
    x->EncryptionMode = 2;
    rig.add(1, "join", 50, kEss | kPrivacy);
    EXPECT_TRUE(rig.join());
    EXPECT_EQ(rig.authAlgorithms(), (std::vector<int>{1, 0}));
    EXPECT_TRUE(rig.associatedWithAp());
    EXPECT_EQ(x->ConnectIndicationSuppressed, 1);
    EXPECT_EQ(x->MgmtRequestFlags & (RQ_DISCONNECT | RQ_CONNECT), 0u);

    rig.reset();
    x->EnableFastRoaming = 1;
    x->AuthMode = 0;
    x->EncryptionStatus = 0;
    x->ProfileAutoSecurity = 1;
    x->WepKeysPresent = 1;
    x->WepCipher = 2;
    x->WepAuthAlternate = 0;
    x->ProfileAttemptCount = 0;
    x->SecurityRotationAdvance = 1;
    x->MgmtRequestFlags = 0;
    rig.add(1, "join", 50, kEss | kPrivacy);
    EXPECT_FALSE(rig.join());
    EXPECT_TRUE(rig.associatedWithAp());
    EXPECT_EQ(x->ProfileAttemptCount, 1);
    EXPECT_EQ(x->MgmtRequestFlags & (RQ_DISCONNECT | RQ_CONNECT), RQ_DISCONNECT | RQ_CONNECT);
    ASSERT_EQ(x->JoinFailureList.Count, 1);
    EXPECT_EQ(x->JoinFailureList.Failures[0], 1);

    x->MgmtRequestFlags = 0;
    EXPECT_TRUE(rig.join());
    EXPECT_EQ(x->ProfileAttemptCount, 2);
    EXPECT_EQ(x->MgmtRequestFlags & (RQ_DISCONNECT | RQ_CONNECT), 0u);
    EXPECT_EQ(x->JoinFailureList.Count, 0);
    EXPECT_TRUE(rig.associatedWithAp());
}

// A failed join with EnableFastRoaming is a failure for the management
// thread: it joins again (four times in all), then scans, and does not
// enter the access point into the peer table.
TEST(JoinExchanges, WithFastRoamingAFailedJoinIsRetriedAndNoPeerIsEntered) {
    JoinRig rig;
    AdapterContext* x = rig.a();
    rig.reset();
    x->EnableFastRoaming = 1;
    x->AuthMode = 1;  // shared key: nothing answers
    x->EncryptionStatus = 0;
    x->EncryptionMode = 2;
    x->OperatingMode = 1;
    rig.add(1, "join", 50, kEss | kPrivacy);
    rig.mirror();
    const ULONGLONG scanBefore = x->LastScanTime;
    const std::size_t connectsBefore = [&] {
        std::size_t n = 0;
        for (auto& ev : rig.host.statusEvents()) n += ev.status == NDIS_STATUS_MEDIA_CONNECT;
        return n;
    }();
    x->TransferPause = 0;
    Mgt_SendNotification(x, RQ_CONNECT);
    rig.clock.sleepFor(2500 * kMs);
    rig.park();

    EXPECT_GE(rig.authAlgorithms().size(), 4u);
    ASSERT_GE(x->JoinFailureList.Count, 1);
    EXPECT_EQ(x->JoinFailureList.Bssid[0][5], 1);
    EXPECT_GE(x->JoinFailureList.Failures[0], 4);
    for (UCHAR i = 0; i < x->PeerTable.Count; ++i)
        EXPECT_NE(std::memcmp(x->PeerTable.Entries[i].Mac, x->ReportedList[0].Bssid, 6), 0);
    EXPECT_GT(x->LastScanTime, scanBefore);  // the scan after the last failure
    std::size_t connects = 0;
    for (auto& ev : rig.host.statusEvents()) connects += ev.status == NDIS_STATUS_MEDIA_CONNECT;
    EXPECT_EQ(connects, connectsBefore);
}

}  // namespace
