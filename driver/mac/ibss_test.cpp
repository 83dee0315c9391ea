// Tests of the ad-hoc network: join versus start over the scan list (the
// longest-running IBSS, the rescans, the networks that may not be joined,
// the 5-GHz radar channels), the beacon the join or start builds as the
// device's template registers receive it and as tshark dissects it, the
// beacon rebuilt after a channel change, the certification link timer, and
// the probe responses of an IBSS member on the air.
#include "driver/mac/ibss.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/command_pipe.h"
#include "driver/core/miniport.h"
#include "driver/core/usb_transport_test_support.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mlme_test_support.h"
#include "driver/phy/channel_setting.h"
#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/air/air_test_support.h"
#include "sim/air/pcap_writer.h"
#include "sim/device/sim_adapter.h"

namespace {

// Drives the ad-hoc code directly from the test body against a simulated adapter in virtual time.
// A test builds an IbssRig, sets the mode fields and the scan list in the adapter context, calls
// the join, start or probe-response routine, and then reads the outcome from the context, from the
// device's registers and trace, or from frames heard on the medium. The rig clears the trace at
// the end of its set-up, so upload counts refer to the test's own work. Where tshark is used, the
// byte checks come first, because a missing tshark ends the test there as skipped.
constexpr vx::Nanos kMs = vx::kNanosPerMilli;
constexpr UCHAR kChannel = 6;
// Bits 1 and 0 of the 802.11 capability field: an ad-hoc member sets the first, an access point
// the second.
constexpr USHORT kIbss = 0x0002, kEss = 0x0001;

using Bytes = std::vector<std::uint8_t>;

// A machine in virtual time whose adapter is on a medium with a listener on
// kChannel; the management thread is parked, so the tests call the join
// and the probe response as the thread would.
struct IbssRig {
    // The order of these members matters: the machine, the medium, the bus and the host are built
    // from the clock or the machine above them, and destruction runs in reverse, so the clock
    // outlives all its users.
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::air::Medium medium{clock, 11};
    vx::air::testing::RecordingRadio listener;
    vx::air::RadioId listenerId = 0;
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;

    explicit IbssRig(vx::sim::DeviceProfile profile = {}) {
        device = std::make_shared<vx::sim::SimAdapter>(profile, &clock);
        device->attachMedium(medium, "sta");
        listenerId = medium.attach(listener, "listener");
        medium.tune(listenerId, vx::air::AirBand::Band24, kChannel);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
        clock.sleepFor(50 * kMs);
        // Waits for the scan of start-up to end, at most 300 x 100 ms = 30 s of virtual time, so a
        // scan that stays busy cannot hang the test run.
        for (int i = 0; i < 300 && a()->ScanBusy; ++i) clock.sleepFor(100 * kMs);
        // Parks the management thread and gives it 20 ms to get there; requests left over from
        // start-up are then dropped, so they do not run when a test or the destructor unparks it.
        a()->TransferPause = 1;
        clock.sleepFor(20 * kMs);
        a()->MgmtRequestFlags = 0;
        a()->ScanRequestKind = 0;
        AdapterContext* x = a();
        // The common baseline: ad-hoc mode, an empty scan list, interval 100, no encryption, no g
        // mode. Tests change single fields after this and before they call the join.
        Mgt_SetOperatingMode(x, kModeAdHoc);
        x->ScanListCount = 0;
        x->BeaconInterval = 100;
        x->AtimWindow = 0;
        x->IBSS_G_Mode = 0;
        x->IBSS_PureG_Mode = 0;
        x->EncryptionMode = 0;
        x->DesiredBssidSet = 0;
        mlme_test::SetSsid(x->DesiredSsid, "adhoc");
        // Comes last, so that register writes of start-up and of the mode change do not show up in
        // uploads() or commits().
        device->clearTrace();
    }
    ~IbssRig() {
        // A test may have halted the adapter itself; the context is then not touched again and no
        // second halt is made.
        if (host.running()) {
            a()->TransferPause = 0;
            vx::ndis::HaltReport report = host.halt();
            EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
        }
        device->detachMedium();
        medium.detach(listenerId);
        medium.stop();
        // Checked after the halt and the detaching, so that failures the machine records during
        // teardown count too.
        EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
    }
    AdapterContext* a() { return static_cast<AdapterContext*>(host.adapterContext()); }

    // A start on `channel` of 2.4 GHz without scanning (the scan returns at
    // once while ScanBusy is set): the search finds no IBSS in its one cycle.
    void startWithoutScan(UCHAR channel = kChannel) {
        AdapterContext* x = a();
        x->IBSSSearchCycles = 1;
        // One blank entry keeps the list non-empty without offering a network to join, so the
        // search runs its single cycle and gives up.
        x->ScanListCount = 1;
        x->ScanList[0] = BssEntry{};
        x->BandMode = 3;
        // The radio is put on the wanted channel first, since the skipped scan will not move it;
        // the trace is cleared afterwards so that it holds the start alone.
        Rf_SetChannel(x, channel, static_cast<UCHAR>(x->RfType), 1);
        device->clearTrace();
        x->ScanBusy = 1;
        Mgt_JoinOrStartIbss(x);
        // Cleared again, or later scans on this rig would return at once as well.
        x->ScanBusy = 0;
    }

    // Scan-list entry: an IBSS (or other) of `ssid` on kChannel.
    BssEntry& add(UCHAR last, const char* ssid, ULONGLONG timestamp, USHORT capability = kIbss) {
        AdapterContext* x = a();
        // Entries take their list index in the order of the calls, from 0 while the list is empty;
        // the tests compare JoinedEntryIndex with that position. The returned reference lets a
        // test alter channel, band or rates before joining.
        BssEntry& e = x->ScanList[x->ScanListCount++];
        e = BssEntry{};
        // Only the last byte differs between entries, so CurrentBssid[5] tells which one was
        // joined.
        const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last};
        std::memcpy(e.Bssid, bssid, 6);
        mlme_test::SetSsid(e.Ssid, ssid);
        e.Capability = capability;
        e.Timestamp = timestamp;
        e.Channel = kChannel;
        e.NetworkType = 3;
        // Differs from the rig's own interval of 100, so a value of 200 afterwards can only have
        // come from the joined entry.
        e.BeaconInterval = 200;
        e.AtimWindow[0] = 0;
        e.Signal = 40;
        // A whole Supported Rates element: id 1, length 4, then rates in units of 500 kbit/s with
        // 0x80 marking a basic rate. 0x82 is 1 Mbit/s, 0x84 is 2, 0x8B is 5.5 and 0x96 is 11.
        const UCHAR rates[] = {1, 4, 0x82, 0x84, 0x8B, 0x96};
        std::memcpy(e.Rates, rates, sizeof rates);
        return e;
    }

    // Each template upload the device received: the frame bytes written to
    // the data port after a 0x694 := 0, the length word first.
    struct Upload {
        ULONG lengthWord = 0;
        ULONG lengthRegister = 0;
        Bytes frame;
        bool committed = false;
    };
    std::vector<Upload> uploads() const {
        std::vector<Upload> out;
        // Replays the trace as a small state machine: a zero in the control register opens an
        // upload, the first data-port write after it is the length word, later ones are frame
        // bytes, and a non-zero control value marks the upload committed. Writes before the first
        // opening are ignored.
        bool expectLength = false;
        for (const vx::sim::TraceEntry& e : device->trace(vx::sim::TraceKind::Commit)) {
            if (e.address == kTemplateControlRegister) {
                if (e.value == 0) {
                    out.emplace_back();
                    expectLength = true;
                } else if (!out.empty()) {
                    out.back().committed = true;
                }
            } else if (e.address == kTemplateDataRegister && !out.empty()) {
                if (expectLength) {
                    out.back().lengthWord = e.value;
                    expectLength = false;
                } else {
                    // The data port takes one frame byte per write, so only the low eight bits are
                    // kept.
                    out.back().frame.push_back(static_cast<std::uint8_t>(e.value));
                }
            } else if (e.address == kTemplateLengthRegister && !out.empty()) {
                out.back().lengthRegister = e.value;
            }
        }
        return out;
    }
    // Returns the values written to one register in trace order, so back() is the latest write and
    // comparing the whole vector also proves how many there were.
    std::vector<ULONG> commits(ULONG reg) const {
        std::vector<ULONG> out;
        for (const vx::sim::TraceEntry& e : device->trace(vx::sim::TraceKind::Commit))
            if (e.address == reg) out.push_back(e.value);
        return out;
    }
};

// Elements of a beacon or probe-response body (after the 12 fixed bytes).
std::vector<Bytes> elements(const Bytes& frame, std::size_t from, std::size_t end) {
    // Walks id, length and payload, and returns elements with their two leading bytes. An SSID
    // element of 5 letters at offset 36 takes 7 bytes, so the next is read at 43. The walk stops
    // at the first element that would run past `end`, so a damaged tail shows as a missing
    // element. `end` must lie within the frame.
    std::vector<Bytes> out;
    for (std::size_t at = from; at + 2 <= end && at + 2 + frame[at + 1] <= end; at += 2 + frame[at + 1])
        out.emplace_back(frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(at + 2 + frame[at + 1]));
    return out;
}

// The bitwise CRC-32 that 802.11 uses as its FCS: starts from all ones, works from the lowest bit
// up and inverts the result. The term 0u - (crc & 1u) is all ones or zero, so the polynomial is
// applied only when a one bit drops out.
std::uint32_t crc32(const Bytes& b) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// tshark's fields of a beacon whose last four bytes are FCS room, written
// into a capture of its own with the FCS filled in.
std::vector<std::string> dissectBeacon(const Bytes& uploaded, const std::string& fields, const char* name) {
    // Needs at least four bytes: the room at the end is cut off and the computed FCS appended in
    // its place, lowest byte first, so that tshark sees a complete frame.
    Bytes frame(uploaded.begin(), uploaded.end() - 4);
    const std::uint32_t fcs = crc32(frame);
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(fcs >> (8 * i)));
    const std::string path = vx::air::testing::tempPath(name);
    {
        // The inner block destroys the writer before tshark opens the file, so the capture is
        // complete when it is read.
        vx::air::PcapWriter writer(path);
        vx::air::CaptureRecord r;
        r.channel = kChannel;
        writer.write(r, frame);
    }
    auto lines = vx::air::testing::tshark(path, "-T fields -E separator=/t " + fields);
    std::remove(path.c_str());
    return lines;
}

// ---- join versus start ---------------------------------------------------------

TEST(IbssJoin, TheOldestIbssOfTheSsidIsJoinedWithItsBssidIntervalAndChannel) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    // A smaller Timestamp counts as older here. Entries 1 and 2 have the smallest values, 900 and
    // 100, but fail on capability and on SSID. That leaves 5000, 3000 and 3000, and the first of
    // the equal pair wins, at index 3.
    rig.add(1, "adhoc", 5000);
    rig.add(2, "adhoc", 900, kEss);     // an access point of the SSID: not an IBSS
    rig.add(3, "other", 100);           // an IBSS of another SSID
    rig.add(4, "adhoc", 3000);          // the longest-running IBSS of the SSID
    rig.add(5, "adhoc", 3000);          // as old, but later in the list
    Mgt_JoinOrStartIbss(a);

    EXPECT_EQ(a->JoinedEntryIndex, 3);
    EXPECT_EQ(a->CurrentBssid[5], 4);
    EXPECT_EQ(a->IbssBssidSet, 1);
    EXPECT_EQ(a->BeaconInterval, 200);
    EXPECT_EQ(a->CurrentChannel, kChannel);
    EXPECT_EQ(a->HomeChannel, kChannel);
    EXPECT_EQ(a->MediaConnected, 1);
    // The register takes the first four BSSID bytes with the lowest first: 02 11 22 33 reads as
    // 0x33221102. The low half of 0x520 holds the beacon interval.
    EXPECT_EQ(rig.device->registerValue(0x618), 0x33221102u);
    EXPECT_EQ(rig.device->registerValue(0x520) & 0xFFFF, 200u);

    const auto ups = rig.uploads();
    ASSERT_EQ(ups.size(), 1u);
    const Bytes& f = ups[0].frame;
    ASSERT_GE(f.size(), 40u);
    // Offsets in the uploaded frame: transmitter at 10, BSSID at 16, then after the 24-byte header
    // an 8-byte timestamp, the interval at 32 and the capability at 34, both low byte first.
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes({0x02, 0x11, 0x22, 0x33, 0x44, 4}));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(a->PermanentAddress, a->PermanentAddress + 6));
    EXPECT_EQ(f[32] | (f[33] << 8), 200);
    EXPECT_EQ(f[34] | (f[35] << 8), kIbss);  // the entry's capability within 0x32
}

TEST(IbssJoin, CertificationModesJoinTheNewestIbssAndWaitForTheLinkTimer) {
    IbssRig cert;
    cert.a()->WHQLOn = 1;
    // The same two ages as in the normal join, but with WHQLOn the larger Timestamp wins, so index
    // 0 is taken. The link stays down after the join because the armed timer is what will report
    // it.
    cert.add(1, "adhoc", 5000);
    cert.add(4, "adhoc", 3000);
    Mgt_JoinOrStartIbss(cert.a());
    EXPECT_EQ(cert.a()->JoinedEntryIndex, 0);
    EXPECT_EQ(cert.a()->MediaConnected, 0);
    EXPECT_EQ(cert.a()->IbssLinkTimerArmed, 1);
}

TEST(IbssJoin, WithoutAMatchTwoScansAt40msThenAStartWithALocalUnicastBssid) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    a->IBSSSearchCycles = 2;
    rig.add(3, "other", 100);
    // Start-up has scanned already, so only the difference is meaningful: with no network
    // matching, each of the two search cycles costs one scan.
    const ULONG scansBefore = a->ScanCounter;
    Mgt_JoinOrStartIbss(a);
    EXPECT_EQ(a->ScanCounter - scansBefore, 2u);
    // 400000 units of 100 ns are 40 ms.
    EXPECT_EQ(a->ScanDwellTime, 400000u);
    // 0xFF stands for no joined entry, which is how a start differs from a join in the context.
    EXPECT_EQ(a->JoinedEntryIndex, 0xFF);
    EXPECT_EQ(a->IbssBssidSet, 1);
    EXPECT_EQ(a->MediaConnected, 1);
    // Bit 0 of the first address byte marks a group address and bit 1 a locally administered one,
    // so masked with 0x03 only 2 is acceptable.
    EXPECT_EQ(a->CurrentBssid[0] & 0x03, 0x02);  // locally administered, unicast

    // Whatever the interrupt time, every drawn BSSID is local and unicast.
    for (int i = 0; i < 40; ++i) {
        // The step grows by a nanosecond per round, so the draws happen at unevenly spaced times
        // rather than at a fixed period.
        rig.clock.sleepFor(7 * kMs + i);
        UCHAR bssid[6];
        Mgt_DrawIbssBssid(bssid);
        EXPECT_EQ(bssid[0] & 0x03, 0x02) << i;
    }
}

TEST(IbssJoin, IbssNetworksThatMayNotBeJoinedMakeTheStationStartItsOwn) {
    struct Case {
        const char* name;
        UCHAR channel;
        ULONG band;
        bool ofdmBasic;
        UCHAR openA;
        bool joined;
    };
    const Case cases[] = {
        {"2.4 GHz channel 14 with an OFDM basic rate", 14, 3, true, 0, false},
        {"2.4 GHz channel 14 with CCK basic rates", 14, 3, false, 0, true},
        {"5 GHz radar channel 100", 100, 2, false, 0, false},
        {"5 GHz radar channel 100, VXIBSSOpenAAllowChannel", 100, 2, false, 1, true},
        {"5 GHz channel 36", 36, 2, false, 0, true},
    };
    IbssRig rig;
    AdapterContext* a = rig.a();
    a->IBSSSearchCycles = 1;
    for (const Case& c : cases) {
        // The list is emptied per case so that the new entry is index 0; the checks below rely on
        // that.
        a->ScanListCount = 0;
        a->BandMode = 3;
        a->VXIBSSOpenAAllowChannel = c.openA;
        BssEntry& e = rig.add(7, "adhoc", 10);
        e.Channel = c.channel;
        e.NetworkType = c.band;
        // Rates[2] is the first rate after id and length. 0x8C is 6 Mbit/s, an OFDM rate, with the
        // basic bit set; in the other cases it stays at 0x82, which is CCK.
        if (c.ofdmBasic) e.Rates[2] = 0x8C;
        Mgt_JoinOrStartIbss(a);
        // Compares two truth values, so a network joined against the rules fails just like one
        // wrongly refused.
        EXPECT_EQ(a->JoinedEntryIndex == 0, c.joined) << c.name;
        EXPECT_EQ(a->CurrentBssid[5] == 7, c.joined) << c.name;
    }
}

TEST(IbssStart, OnA5GhzRadarChannelTheStartMovesToTheFirstOrLastAllowedChannel) {
    struct Case {
        USHORT region;
        UCHAR expected;
    };
    // From the list 36, 40, 100, 165, region 0x10 ends on the first channel and the other three on
    // the last one; in no case may the start stay on 100.
    const Case cases[] = {{0x10, 36}, {0x21, 165}, {0x48, 165}, {0x6F, 165}};
    vx::sim::DeviceProfile dual;
    dual.rfType = 2;
    IbssRig rig(dual);
    AdapterContext* a = rig.a();
    a->IBSSSearchCycles = 1;
    for (const Case& c : cases) {
        a->ScanListCount = 1;  // an entry of no IBSS: the search scans once
        a->ScanList[0] = BssEntry{};
        a->RegionCode = c.region;
        a->VXIBSSOpenAAllowChannel = 0;
        const ULONG channels[] = {36, 40, 100, 165};
        a->ChannelCount5 = 4;
        for (ULONG i = 0; i < 4; ++i) a->ChannelList5[i] = ChannelPowerEntry{channels[i], {0, 0, 0}};
        // The scan is cut short (halt posted) so that it leaves the radio on
        // channel 100 of the 5-GHz band.
        a->BandMode = 2;
        // Channel and band are set by hand and the scan returns at once while ScanBusy is set, so
        // the start finds itself on the radar channel and has to move away.
        a->CurrentChannel = 100;
        a->ScanBusy = 1;
        Mgt_JoinOrStartIbss(a);
        a->ScanBusy = 0;
        EXPECT_EQ(a->CurrentChannel, c.expected) << c.region;
        EXPECT_EQ(a->HomeChannel, c.expected) << c.region;
        EXPECT_EQ(a->RequestedChannel, c.expected) << c.region;
        const Bytes f = rig.uploads().back().frame;
        const auto els = elements(f, 36, f.size() - 4);
        ASSERT_GE(els.size(), 3u);
        // The OFDM rates 6 to 54 Mbit/s, with the basic bit on 6, 12 and 24: 0x8C, 0x98 and 0xB0.
        EXPECT_EQ(els[1], Bytes({1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
        EXPECT_EQ(els[2], Bytes({3, 1, c.expected}));
        // 5 GHz: the length in bytes and the OFDM PLCP word.
        EXPECT_EQ(rig.commits(kBeaconPlcpRegister).back(), (static_cast<ULONG>(f.size()) << 16) | 0x3B);
    }
}

// ---- the beacon and its upload -------------------------------------------------------------

TEST(IbssBeacon, ABOnlyStartUploadsA60ByteBeaconThroughTheTemplateHandshake) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    rig.startWithoutScan();

    const auto ups = rig.uploads();
    ASSERT_EQ(ups.size(), 1u);
    const Bytes& f = ups[0].frame;
    // 24 header bytes, 12 fixed, 7 for the SSID, 6 for the rates, 3 for the DS element, 4 for the
    // IBSS element and 4 of FCS room make 60. The length word and the length register both carry
    // one less, 59.
    ASSERT_EQ(f.size(), 60u);
    EXPECT_EQ(ups[0].lengthWord, 59u);
    EXPECT_EQ(ups[0].lengthRegister, 59u);
    EXPECT_TRUE(ups[0].committed);
    // The upper half is the air time in microseconds: 60 bytes at 1 Mbit/s take 480, which is
    // 0x01E0. The 5-GHz start above puts the byte count there instead.
    EXPECT_EQ(rig.commits(kBeaconPlcpRegister), std::vector<ULONG>({0x01E00400u}));
    const ULONG control = rig.device->registerValue(0x520);
    EXPECT_TRUE(control & kBeaconIbssBit);
    EXPECT_FALSE(control & kBeaconApBit);

    // The frame: header, fixed fields, then SSID, the four CCK rates, DS and
    // IBSS Parameter Set; no ERP or extended rates; FCS room.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 10), Bytes({0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(a->CurrentBssid, a->CurrentBssid + 6));
    // With parentheses and no braces this is eight zero bytes, not the two bytes 8 and 0: the
    // timestamp goes up empty.
    EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 32), Bytes(8, 0));
    const auto els = elements(f, 36, 56);
    ASSERT_EQ(els.size(), 4u);
    EXPECT_EQ(els[0], Bytes({0, 5, 'a', 'd', 'h', 'o', 'c'}));
    EXPECT_EQ(els[1], Bytes({1, 4, 0x82, 0x84, 0x8B, 0x96}));
    EXPECT_EQ(els[2], Bytes({3, 1, kChannel}));
    EXPECT_EQ(els[3], Bytes({6, 2, 0, 0}));
    EXPECT_EQ(Bytes(f.begin() + 56, f.end()), Bytes(4, 0));

    // The data port gets the bytes seven to a command (14 pairs), after a
    // command of the four length words.
    std::vector<std::size_t> dataCommands;
    for (const vx::sim::TraceEntry& e : rig.device->trace(vx::sim::TraceKind::Command)) {
        if (e.address != CMD_WRITE_REGISTERS) continue;
        const transport_test::Pairs pairs = transport_test::WritePairs(e.data);
        // Only commands whose first pair goes to 0x9672 are counted, and what is stored is their
        // number of pairs. A frame byte costs two pairs, so seven bytes make 14 and the last four
        // make 8.
        if (!pairs.empty() && pairs[0].first == 0x9672) dataCommands.push_back(pairs.size());
    }
    ASSERT_EQ(dataCommands.size(), 10u);  // lengths, then 60 bytes = 8 x 7 + 4
    EXPECT_EQ(dataCommands[0], 4u);
    for (std::size_t i = 1; i < 9; ++i) EXPECT_EQ(dataCommands[i], 14u) << i;
    EXPECT_EQ(dataCommands[9], 8u);

    if (!vx::air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto lines = dissectBeacon(
        f,
        "-e wlan.fc.type_subtype -e wlan.fixed.capabilities.ibss -e wlan.fixed.capabilities.ess -e wlan.ssid "
        "-e wlan.supported_rates -e wlan.ds.current_channel -e wlan.ibss.atim_windows -e wlan.erp_info "
        "-e wlan.extended_supported_rates -e _ws.expert.message",
        "ibss-beacon.pcap");
    ASSERT_EQ(lines.size(), 1u);
    const auto fields = vx::air::testing::splitFields(lines[0], '\t');
    // Ten fields are requested but nine are enough: the last, the expert message, is empty for a
    // well-formed frame and may be missing from the split line.
    ASSERT_GE(fields.size(), 9u);
    EXPECT_EQ(fields[0], "0x0008");
    EXPECT_EQ(fields[1], "1");
    EXPECT_EQ(fields[2], "0");
    EXPECT_EQ(fields[3], "6164686f63");  // "adhoc", as tshark shows SSIDs
    EXPECT_EQ(fields[4], "0x82,0x84,0x8b,0x96");
    EXPECT_EQ(fields[5], "6");
    EXPECT_EQ(fields[6], "0x0000");
    EXPECT_EQ(fields[7], "");
    EXPECT_EQ(fields[8], "");
    EXPECT_TRUE(fields.size() < 10 || fields[9].empty()) << lines[0];
}

TEST(IbssBeacon, AGModeStartAddsErpAndExtendedRatesAndTsharkReadsThem) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    // These fields are read while the beacon is built, so they must be set before the start;
    // setting them later would leave the uploaded beacon as it was.
    a->IBSS_G_Mode = 1;
    a->IBSSProtectionMode = 1;
    a->GModeEnabled = 1;
    a->EncryptionMode = 2;
    a->PreambleMode = 2;
    rig.startWithoutScan();
    EXPECT_EQ(a->UseProtection, 1);
    EXPECT_EQ(a->PreambleFlag, 0x20);
    const Bytes f = rig.uploads().back().frame;
    const auto els = elements(f, 36, f.size() - 4);
    ASSERT_EQ(els.size(), 6u);
    // The value 7 sets all three ERP bits: non-ERP station present, use protection and Barker
    // preamble.
    EXPECT_EQ(els[4], Bytes({42, 1, 7}));
    // The eight OFDM rates go into a second element without the basic bit: 0x0C is 6 Mbit/s and
    // 0x6C is 54. The four CCK rates stay in the first one.
    EXPECT_EQ(els[5], Bytes({50, 8, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
    const USHORT capability = static_cast<USHORT>(f[34] | (f[35] << 8));
    // The mask picks ESS (0x01), IBSS (0x02), privacy (0x10) and short preamble (0x20); 0x32 means
    // that all but ESS are set.
    EXPECT_EQ(capability & 0x0033, 0x0032);  // IBSS, privacy, short preamble; no ESS

    if (!vx::air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto lines = dissectBeacon(
        f, "-e wlan.fixed.capabilities.privacy -e wlan.erp_info.use_protection -e wlan.extended_supported_rates",
        "ibss-beacon-g.pcap");
    ASSERT_EQ(lines.size(), 1u);
    const auto fields = vx::air::testing::splitFields(lines[0], '\t');
    ASSERT_EQ(fields.size(), 3u) << lines[0];
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[1], "1");
    EXPECT_EQ(fields[2], "0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c");
}

TEST(IbssBeacon, AfterAChannelChangeTheSameBeaconIsUploadedNamingTheNewChannel) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    rig.add(4, "adhoc", 3000);
    Mgt_JoinOrStartIbss(a);
    const Bytes before = rig.uploads().back().frame;
    // Only the context field is changed, not the radio: the reload has to take the channel from
    // there.
    a->CurrentChannel = 11;
    Mgt_ReloadIbssBeacon(a);
    const auto ups = rig.uploads();
    ASSERT_EQ(ups.size(), 2u);
    Bytes expected = before;
    const auto els = elements(before, 36, before.size() - 4);
    std::size_t at = 36;
    for (const Bytes& e : els) {
        // Skips id and length to reach the one value byte of the DS element. `at` advances by the
        // full element size, two leading bytes included, and so stays in step with the frame.
        if (e[0] == 3) expected[at + 2] = 11;
        at += e.size();
    }
    // Guards the comparison below: had no DS element been found, the expected frame would equal
    // the old one and a reload that changes nothing would pass.
    EXPECT_NE(expected, before);
    EXPECT_EQ(ups[1].frame, expected);

    // A disconnected IBSS beacons no more: nothing is uploaded.
    a->IbssBssidSet = 0;
    Mgt_ReloadIbssBeacon(a);
    EXPECT_EQ(rig.uploads().size(), 2u);
}

TEST(IbssBeacon, TheTestBeaconHasNoTransmitterAndItsOwnTiming) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    a->CurrentChannel = 3;
    Mgt_LoadTestBeacon(a);
    const Bytes f = rig.uploads().back().frame;
    // 24 header bytes, 12 fixed, 12 of elements and 4 of FCS room. The SSID element holds a single
    // zero byte, and the last element names channel 3 as set above.
    ASSERT_EQ(f.size(), 52u);
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(6, 0));
    EXPECT_EQ(f[16] & 0x03, 0x02);
    EXPECT_EQ(f[32] | (f[33] << 8), 100);
    EXPECT_EQ(Bytes(f.begin() + 36, f.begin() + 48), Bytes({0, 1, 0, 1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, 3}));
    EXPECT_EQ(rig.device->registerValue(0x520) & 0xFFFF, 100u);
    EXPECT_LT(rig.device->registerValue(0x524), 100u);
    EXPECT_GE(rig.device->registerValue(0x524), 4u);
    EXPECT_EQ(a->BeaconInterval, 100);  // unchanged (the rig's value)
}

// ---- the certification link timer -------------------------------------------------------------

TEST(IbssLinkTimer, CertificationJoinsArmTheOneTimerAndAHaltCancelsIt) {
    // Two joins in a row each arm the timer set up once at start-up (setting
    // it up again while armed is refused by the platform); one media connect
    // follows a second after the last.
    {
        IbssRig rig;
        AdapterContext* a = rig.a();
        a->WHQLOn = 1;
        rig.add(4, "adhoc", 3000);
        // Start-up may have left status events in the host's list, so only those from this index
        // on are counted.
        const int before = static_cast<int>(rig.host.statusEvents().size());
        Mgt_JoinOrStartIbss(a);
        EXPECT_EQ(a->IbssLinkTimerArmed, 1);
        rig.clock.sleepFor(500 * kMs);
        Mgt_JoinOrStartIbss(a);
        // The second join restarts the one-second delay. 700 ms after it the first deadline has
        // passed, yet the link must still be down; 500 ms later, at 1200 ms, the timer has fired.
        rig.clock.sleepFor(700 * kMs);
        EXPECT_EQ(a->MediaConnected, 0);
        rig.clock.sleepFor(500 * kMs);
        EXPECT_EQ(a->MediaConnected, 1);
        EXPECT_EQ(a->IbssBeaconSeen, 1);
        EXPECT_EQ(a->IbssLinkTimerArmed, 0);
        int connects = 0;
        const auto events = rig.host.statusEvents();
        // Entries flagged complete are left out, so one indication counts once.
        for (std::size_t i = static_cast<std::size_t>(before); i < events.size(); ++i)
            if (!events[i].complete && events[i].status == NDIS_STATUS_MEDIA_CONNECT) ++connects;
        EXPECT_EQ(connects, 1);
    }
    // A halt while the timer is armed: no callback after the halt (the rig's
    // machine counts one as a failure).
    {
        IbssRig rig;
        rig.a()->WHQLOn = 1;
        rig.add(4, "adhoc", 3000);
        Mgt_JoinOrStartIbss(rig.a());
        // The thread is unparked before the halt, in the same order as in the rig's destructor,
        // which then finds the host stopped and skips its own halt.
        rig.a()->TransferPause = 0;
        rig.host.halt();
        // Two seconds go well past the one-second delay, so a timer that survived the halt would
        // fire here and be counted by the machine.
        rig.clock.sleepFor(2000 * kMs);
    }
}

// ---- probe responses ---------------------------------------------------------------------------

// A probe request from `prober` with the SSID element `ssid` (or none).
struct ProbeRequest {
    // Builds one received probe request in a buffer of its own. The descriptor points into the
    // vector and the record at the descriptor member, so the object must stay where it was built
    // and outlive the call that reads the record; a copy would still point into the original.
    std::vector<UCHAR> buffer = std::vector<UCHAR>(4832, 0);
    RxDescriptor descriptor{};
    RxPacketRecord record{};
    ProbeRequest(const UCHAR* prober, const Bytes& body) {
        UCHAR* f = buffer.data() + 24;
        // The 802.11 header starts at f + 5, with 0x40 for a probe request. That puts the three
        // addresses at 9, 15 and 21 and the body at 29.
        f[5] = 0x40;
        std::memset(f + 9, 0xFF, 6);
        std::memcpy(f + 15, prober, 6);
        std::memset(f + 21, 0xFF, 6);
        std::memcpy(f + 29, body.data(), body.size());
        const ULONG length = 29 + static_cast<ULONG>(body.size()) + 9;
        // The length goes into bytes 4 to 7 of the buffer, lowest first. A body of 5 bytes gives
        // 29 + 5 + 9 = 43.
        for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<UCHAR>(length >> (8 * i));
        descriptor.FrameBuffer = buffer.data();
        record.DescriptorHead = &descriptor;
        record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
};

TEST(IbssProbeResponse, AnsweredForAnyOrTheOwnSsidOnlyAndDissectedCleanly) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    const std::string pcap = vx::air::testing::tempPath("ibss-probe.pcap");
    auto writer = std::make_shared<vx::air::PcapWriter>(pcap);
    rig.medium.setCapture(writer, "listener");
    rig.startWithoutScan();

    const UCHAR prober[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    rig.listener.medium = &rig.medium;
    rig.listener.id = rig.listenerId;
    // The listener acknowledges as the prober, to which the responses are addressed;
    // unacknowledged unicast frames would be sent again.
    rig.listener.ackAs = std::array<std::uint8_t, 6>{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    struct Case {
        const char* name;
        Bytes body;
        bool answered;
    };
    // The refused cases probe the comparison from several sides: a different text of equal length,
    // a shorter text that matches as far as it goes, a length of 9 with only 5 bytes behind it,
    // and a body that starts with the rates.
    const Case cases[] = {
        {"wildcard SSID", {0, 0, 1, 1, 0x82}, true},
        {"own SSID", {0, 5, 'a', 'd', 'h', 'o', 'c', 1, 1, 0x82}, true},
        {"another SSID", {0, 5, 'o', 't', 'h', 'e', 'r', 1, 1, 0x82}, false},
        {"own SSID as a prefix", {0, 3, 'a', 'd', 'h', 1, 1, 0x82}, false},
        {"SSID element running past the frame", {0, 9, 'a', 'd', 'h', 'o', 'c'}, false},
        {"no SSID element", {1, 1, 0x82}, false},
    };
    for (const Case& c : cases) {
        rig.listener.clear();
        ProbeRequest request(prober, c.body);
        // TRUE comes back for refused requests too, so the return value cannot tell whether an
        // answer was sent; the listener's frames decide.
        EXPECT_EQ(Mgt_SendProbeResponse(a, &request.record), TRUE);
        rig.clock.sleepFor(20 * kMs);
        int responses = 0;
        for (const vx::air::AirFrame& f : rig.listener.frames())
            if (f.bytes.size() > 24 && f.bytes[0] == 0x50 && std::memcmp(f.bytes.data() + 4, prober, 6) == 0) ++responses;
        // Any number above zero counts as answered, since a repeated response may be heard more
        // than once.
        EXPECT_EQ(responses > 0, c.answered) << c.name;
    }
    // The medium and the test both hold the writer; both let go of it so that the file is closed
    // before tshark reads it.
    rig.medium.setCapture(nullptr, "");
    writer.reset();

    if (!vx::air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const auto lines = vx::air::testing::tshark(
        pcap, "-Y 'wlan.fc.type_subtype == 5 && wlan.fc.retry == 0' -T fields -E separator=/t -e wlan.da -e wlan.sa "
              "-e wlan.bssid -e wlan.fixed.capabilities.ibss -e wlan.ssid -e wlan.supported_rates "
              "-e wlan.ds.current_channel -e wlan.ibss.atim_windows -e wlan.fcs.status -e _ws.malformed");
    // Runs before the assertion, which would leave the test at once: the capture is deleted after
    // a good run and kept for study otherwise.
    if (::testing::Test::HasFailure() || lines.size() != 2) std::fprintf(stderr, "capture kept: %s\n", pcap.c_str()); else std::remove(pcap.c_str());
    // Retries are filtered out, which leaves one response for each answered case, the wildcard and
    // the own SSID. Both must name the real SSID, also the one to the wildcard request.
    ASSERT_EQ(lines.size(), 2u);
    char bssid[18];
    std::snprintf(bssid, sizeof bssid, "%02x:%02x:%02x:%02x:%02x:%02x", a->CurrentBssid[0], a->CurrentBssid[1],
                  a->CurrentBssid[2], a->CurrentBssid[3], a->CurrentBssid[4], a->CurrentBssid[5]);
    for (const std::string& line : lines) {
        const auto fields = vx::air::testing::splitFields(line, '\t');
        ASSERT_GE(fields.size(), 8u) << line;
        EXPECT_EQ(fields[0], "02:aa:bb:cc:dd:ee");
        EXPECT_EQ(fields[2], bssid);
        EXPECT_EQ(fields[3], "1");
        EXPECT_EQ(fields[4], "6164686f63");
        EXPECT_EQ(fields[5], "0x82,0x84,0x8b,0x96");
        EXPECT_EQ(fields[6], "6");
        EXPECT_EQ(fields[7], "0x0000");
        EXPECT_TRUE(fields.size() < 10 || fields[9].empty()) << line;
    }
}

// ---- what the management thread does around the join --------------------------------------------

TEST(IbssConnect, ConnectInAdHocModeStartsBeaconsEntersThePeerAndIndicatesConnect) {
    IbssRig rig;
    AdapterContext* a = rig.a();
    a->IBSSSearchCycles = 1;
    rig.add(4, "adhoc", 3000);
    const int before = static_cast<int>(rig.host.statusEvents().size());
    // Here the real thread does the work: it is unparked, handed the connect request and given 1.5
    // s of virtual time, then parked again before the results are read.
    a->TransferPause = 0;
    Mgt_SendNotification(a, RQ_CONNECT);
    rig.clock.sleepFor(1500 * kMs);
    a->TransferPause = 1;
    EXPECT_EQ(a->MediaConnected, 1);
    EXPECT_EQ(a->CurrentBssid[5], 4);
    EXPECT_TRUE(rig.device->registerValue(0x520) & kBeaconIbssBit);
    EXPECT_FALSE(rig.device->registerValue(0x520) & kBeaconPowerSaveBit);  // ATIM window 0
    int connects = 0;
    const auto events = rig.host.statusEvents();
    for (std::size_t i = static_cast<std::size_t>(before); i < events.size(); ++i)
        if (!events[i].complete && events[i].status == NDIS_STATUS_MEDIA_CONNECT) ++connects;
    // Exactly one: the steps that follow the join on the thread must not report the connection a
    // second time.
    EXPECT_EQ(connects, 1);
}

}  // namespace
