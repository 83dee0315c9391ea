// Scanning in virtual time on a started machine with the simulated adapter:
// the channel order of each scan kind as the device's tuning trace shows
// it, the probe requests and null frames as they reach the bulk-out pipe
// (two probes per active visit, 15 ms apart; none on passive channels),
// the dwell per visit, the full scan's rotating window and budget, the
// soft access point's own entry, the ageing of the scan list and the
// reported list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/scan.h"
#include "driver/phy/channel_setting.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace {

// Passes everything to the simulated adapter and keeps a copy of every
// bulk-out transfer with the clock time it reached the device.
class BulkOutRecorder : public vx::usb::UsbDevice {
public:
    struct Transfer {
        vx::Nanos time;
        std::vector<std::uint8_t> bytes;
    };
    BulkOutRecorder(std::shared_ptr<vx::sim::SimAdapter> inner, vx::Clock& clock)
        : inner_(std::move(inner)), clock_(clock) {}

    vx::usb::ControlResult control(const vx::usb::SetupPacket& setup, std::span<std::uint8_t> data) override {
        return inner_->control(setup, data);
    }
    void transfer(vx::usb::TransferRef transfer) override {
        if (transfer->endpoint() == 0x01) {
            std::lock_guard<std::mutex> g(mutex_);
            auto out = transfer->outData();
            transfers_.push_back({clock_.now(), std::vector<std::uint8_t>(out.begin(), out.end())});
        }
        inner_->transfer(std::move(transfer));
    }
    void abort(std::uint8_t endpoint) override { inner_->abort(endpoint); }
    void removed() override { inner_->removed(); }

    std::vector<Transfer> transfers() {
        std::lock_guard<std::mutex> g(mutex_);
        return transfers_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex_);
        transfers_.clear();
    }

private:
    std::shared_ptr<vx::sim::SimAdapter> inner_;
    vx::Clock& clock_;
    std::mutex mutex_;
    std::vector<Transfer> transfers_;
};

// A probe request as it left the driver: the 802.11 frame starts at byte 11
// of the transfer.
struct Probe {
    vx::Nanos time;
    std::vector<std::uint8_t> ssid;   // the SSID element's bytes
    std::vector<std::uint8_t> rates;  // the elements after it
};

constexpr std::size_t kWlan = 11;

// One started machine; the management thread is parked (transfer pause)
// once the start-up scan is over, and scan posts are held off, so the test
// thread runs the scans itself.
struct ScanRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;
    std::shared_ptr<BulkOutRecorder> recorder;

    explicit ScanRig(int rfType = 7) {
        vx::sim::DeviceProfile profile;
        profile.rfType = rfType;
        device = std::make_shared<vx::sim::SimAdapter>(profile, &clock);
        recorder = std::make_shared<BulkOutRecorder>(device, clock);
        bus.attach(recorder);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
        clock.sleepFor(50 * vx::kNanosPerMilli);
        for (int i = 0; i < 300 && a()->ScanBusy; ++i) clock.sleepFor(100 * vx::kNanosPerMilli);
        a()->TransferPause = 1;
        clock.sleepFor(20 * vx::kNanosPerMilli);
        a()->MgmtRequestFlags = 0;
        // Check-for-hang counts this down by one every 2 s: scan posts stay
        // dropped for the length of any test here.
        a()->ScanRequestKind = 200;
        a()->ScanRequested = 0;
        device->clearTrace();
        recorder->clear();
    }
    ~ScanRig() {
        if (host.running()) {
            a()->TransferPause = 0;
            vx::ndis::HaltReport report = host.halt();
            EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
        }
        EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
    }

    AdapterContext* a() { return static_cast<AdapterContext*>(host.adapterContext()); }

    // Small allowed lists, so that every order can be written out.
    void setLists(std::vector<ULONG> list24, std::vector<ULONG> list5) {
        AdapterContext* x = a();
        x->ChannelCount24 = static_cast<ULONG>(list24.size());
        for (std::size_t i = 0; i < list24.size(); ++i) x->ChannelList24[i] = list24[i];
        x->ChannelCount5 = static_cast<ULONG>(list5.size());
        for (std::size_t i = 0; i < list5.size(); ++i) x->ChannelList5[i] = ChannelPowerEntry{list5[i], {0, 0, 0}};
    }

    // The channels the radio was tuned to since the trace was cleared, as
    // (channel, band 24 or 5).
    std::vector<std::pair<int, int>> tunedChannels() {
        std::vector<std::pair<int, int>> out;
        for (auto& e : device->trace(vx::sim::TraceKind::Tuned))
            out.emplace_back(static_cast<int>(e.value), static_cast<int>(e.extra));
        return out;
    }

    std::vector<Probe> probes() {
        std::vector<Probe> out;
        for (auto& t : recorder->transfers()) {
            if (t.bytes.size() < kWlan + 24 + 2 || t.bytes[kWlan] != 0x40) continue;
            const std::uint8_t* body = t.bytes.data() + kWlan + 24;
            // The MPDU ends before the 4 FCS bytes the device adds.
            const std::size_t mpdu = static_cast<std::size_t>(t.bytes[1] | (t.bytes[2] << 8));
            const std::size_t end = std::min(t.bytes.size(), kWlan + (mpdu >= 4 ? mpdu - 4 : 0));
            const std::size_t ssidEnd = kWlan + 24 + 2 + body[1];
            Probe p{t.time, {}, {}};
            p.ssid.assign(t.bytes.begin() + kWlan + 24, t.bytes.begin() + static_cast<long>(std::min(ssidEnd, end)));
            if (ssidEnd < end) p.rates.assign(t.bytes.begin() + static_cast<long>(ssidEnd), t.bytes.begin() + static_cast<long>(end));
            out.push_back(std::move(p));
        }
        return out;
    }
};

using Tuned = std::vector<std::pair<int, int>>;

BssEntry entry(UCHAR channel, ULONG band, UCHAR lastByte) {
    BssEntry e{};
    e.Channel = channel;
    e.NetworkType = band;
    const UCHAR address[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, lastByte};
    std::memcpy(e.Bssid, address, 6);
    std::memcpy(e.TransmitterAddress, address, 6);
    return e;
}

ULONGLONG nowMs() {
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart) / 10000;
}

}  // namespace

// A 2.4-GHz-only adapter's full scan: channels of its list in ascending
// order, then home; every visit sends two probe requests 15 ms apart with
// the 2.4-GHz rate elements, between the null frames with and without the
// power-management bit (the station is associated, so its access point is
// told). Every listed channel counts as visited for the reported list.
TEST(Scanning, FullScanOfA24GhzAdapterVisitsItsChannelsAscendingWithTwoProbesEach) {
    ScanRig r;
    AdapterContext* a = r.a();
    ASSERT_EQ(a->BandCapability, 3u);
    a->OperatingMode = 1;
    a->BssAssociated = 1;
    r.setLists({11, 1, 6}, {});
    a->BandMode = 3;
    Rf_SetChannel(a, 11, static_cast<UCHAR>(a->RfType), 1);
    r.clock.sleepFor(20 * vx::kNanosPerMilli);
    r.device->clearTrace();
    r.recorder->clear();
    a->ScanDwellTime = 1000000;
    const ULONG counter = a->ScanCounter;
    // Reported before: a 2.4-GHz network on a listed channel (not heard
    // again: it goes), one on a channel the region does not list and a
    // 5-GHz one (both stay).
    a->ReportedList[0] = entry(6, 3, 0x10);
    a->ReportedList[1] = entry(13, 3, 0x11);
    a->ReportedList[2] = entry(36, 2, 0x12);
    a->ReportedListCount = 3;

    Mgt_ScanAllChannels(a, kScanFull);
    // The null frame after the return is queued as the scan ends; the bus
    // hands it to the device a moment later.
    r.clock.sleepFor(20 * vx::kNanosPerMilli);

    EXPECT_EQ(r.tunedChannels(), (Tuned{{1, 24}, {6, 24}, {11, 24}}));
    EXPECT_EQ(a->ScanCounter, counter + 1);
    EXPECT_EQ(a->ScanBusy, 0);
    EXPECT_EQ(a->Scanning, 0);
    EXPECT_EQ(a->CurrentChannel, 11);
    EXPECT_EQ(a->PsFrameBit, 0);
    ASSERT_EQ(a->ReportedListCount, 2);
    EXPECT_EQ(a->ReportedList[0].Channel, 13);
    EXPECT_EQ(a->ReportedList[1].Channel, 36);

    const auto probes = r.probes();
    ASSERT_EQ(probes.size(), 6u);
    const std::vector<std::uint8_t> rates24 = {0x01, 0x04, 0x82, 0x84, 0x0B, 0x16, 0x32, 0x08,
                                               0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    for (std::size_t i = 0; i < probes.size(); ++i) {
        EXPECT_EQ(probes[i].ssid, (std::vector<std::uint8_t>{0, 0})) << i;
        EXPECT_EQ(probes[i].rates, rates24) << i;
    }
    for (std::size_t v = 0; v < 3; ++v) {
        const vx::Nanos gap = probes[2 * v + 1].time - probes[2 * v].time;
        EXPECT_GE(gap, 15 * vx::kNanosPerMilli) << v;
        EXPECT_LT(gap, 20 * vx::kNanosPerMilli) << v;
    }
    // Visits are 100 ms apart.
    EXPECT_GE(probes[2].time - probes[0].time, 100 * vx::kNanosPerMilli);

    // Null frames (0x48 with ToDS) before and after, PM bit (0x10 of byte 1) set then clear.
    std::vector<int> pm;
    for (auto& t : r.recorder->transfers())
        if (t.bytes.size() > kWlan + 1 && t.bytes[kWlan] == 0x48) pm.push_back((t.bytes[kWlan + 1] & 0x10) != 0);
    EXPECT_EQ(pm, (std::vector<int>{1, 0}));
}

// A dual-band adapter: the first scan while the link is down is the quick
// scan of every allowed channel of both bands; kind 3 visits the listed
// channels, each in its band; a passive (non-occupancy) channel gets no
// probe request.
TEST(Scanning, DualBandQuickListedAndPassiveVisits) {
    ScanRig r(5);
    AdapterContext* a = r.a();
    ASSERT_EQ(a->BandCapability, 4u);
    r.setLists({1, 6}, {36, 40});
    a->BandMode = 3;
    Rf_SetChannel(a, 6, static_cast<UCHAR>(a->RfType), 1);
    r.clock.sleepFor(20 * vx::kNanosPerMilli);
    r.device->clearTrace();
    a->ShortDwellScans = 1;
    a->MediaConnected = 0;
    a->ScanDwellTime = 1000000;
    const ULONG counter = a->ScanCounter;

    Mgt_ScanAllChannels(a, kScanFull);
    EXPECT_EQ(r.tunedChannels(), (Tuned{{1, 24}, {6, 24}, {36, 5}, {40, 5}, {6, 24}}));
    EXPECT_EQ(a->ShortDwellScans, 0u);
    EXPECT_EQ(a->ScanCounter, counter);  // a quick scan is not a full scan
    // 5-GHz probe requests carry the OFDM rates; the visits dwell the full
    // 100 ms once ShortDwellScans has run down.
    const auto quick = r.probes();
    ASSERT_EQ(quick.size(), 8u);
    EXPECT_EQ(quick[4].rates, (std::vector<std::uint8_t>{0x01, 0x08, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    EXPECT_GE(quick[6].time - quick[4].time, 100 * vx::kNanosPerMilli);

    // Listed channels; 40 is on the radar non-occupancy list.
    r.device->clearTrace();
    r.recorder->clear();
    a->NonOccupancyList[0] = 40;
    a->NonOccupancyCount = 1;
    a->NonOccupancyInUse = 1;
    const UCHAR request[] = {3, 40, 1, 36};
    std::memcpy(a->ChannelScanRequest, request, sizeof request);
    Mgt_ScanAllChannels(a, kScanListed);
    EXPECT_EQ(r.tunedChannels(), (Tuned{{40, 5}, {1, 24}, {36, 5}, {6, 24}}));
    EXPECT_EQ(a->BandMode, 3u);
    EXPECT_EQ(r.probes().size(), 4u);  // none on 40
}

// The full scan's channel selection on a dual-band adapter: the channels of
// known networks and the current channel, then a window of the combined
// list that starts where the last one ended; the dwell shortens when the
// channels of interest reach the budget.
TEST(Scanning, FullScanWindowRotatesAndTheBudgetShortensTheDwell) {
    ScanRig r(5);
    AdapterContext* a = r.a();
    ASSERT_EQ(a->BandCapability, 4u);
    r.setLists({1, 6, 11}, {36, 40, 44});
    a->ShortDwellScans = 0;
    a->ScanTimePerChannel = 1000000;
    a->BandMode = 3;
    Rf_SetChannel(a, 6, static_cast<UCHAR>(a->RfType), 1);
    r.clock.sleepFor(20 * vx::kNanosPerMilli);

    struct Case {
        const char* name;
        ULONG budget;
        std::vector<BssEntry> known;
        Tuned expected;
        UCHAR cursorAfter;
        ULONG dwellDuring;
    };
    const Case cases[] = {
        // I = 2 (network on 40, current 6), budget 4: two window channels
        // from cursor 0: 1, then 6 is selected already, 11.
        {"window", 4, {entry(40, 2, 1)}, {{1, 24}, {11, 24}, {40, 5}, {6, 24}}, 3, 1000000},
        // Next scan (ScanCounter odd, link down: known networks not
        // counted): I = 1, three window channels from cursor 3: 36, 40, 44.
        {"rotated", 4, {entry(40, 2, 1)}, {{36, 5}, {40, 5}, {44, 5}, {6, 24}}, 0, 1000000},
        // ScanCounter even again, I = 3 = budget: window of 2 (1, then 6 is
        // selected, 11) and 75 ms.
        {"budget", 3, {entry(40, 2, 1), entry(44, 2, 2)}, {{1, 24}, {11, 24}, {40, 5}, {44, 5}, {6, 24}}, 3, 750000},
        // ScanCounter odd, known networks not counted: I = 1 = budget, two
        // window channels from cursor 3 (36, 40) and 75 ms.
        {"rotated at budget", 1, {entry(40, 2, 1)}, {{36, 5}, {40, 5}, {6, 24}}, 5, 750000},
        // ScanCounter even, I = 3 (40, 44 and current 6) over a budget of 2:
        // one window channel (44 is selected, so 1 after the wrap) and 50 ms.
        {"over budget", 2, {entry(40, 2, 1), entry(44, 2, 2)}, {{1, 24}, {40, 5}, {44, 5}, {6, 24}}, 1, 500000},
    };
    a->ScanCursor = 0;
    a->ScanCounter = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->ScanChannelBudget = c.budget;
        a->ScanDwellTime = a->ScanTimePerChannel;
        for (std::size_t i = 0; i < c.known.size(); ++i) {
            a->ScanList[i] = c.known[i];
            a->ScanList[i].LastSeenMs = nowMs();
        }
        a->ScanListCount = a->ScanFillCount = static_cast<USHORT>(c.known.size());
        r.device->clearTrace();
        r.recorder->clear();
        Mgt_ScanAllChannels(a, kScanFull);
        EXPECT_EQ(r.tunedChannels(), c.expected);
        EXPECT_EQ(a->ScanCursor, c.cursorAfter);
        const auto probes = r.probes();
        ASSERT_GE(probes.size(), 4u);
        const vx::Nanos visit = probes[2].time - probes[0].time;
        EXPECT_GE(visit, static_cast<vx::Nanos>(c.dwellDuring) * 100);
        EXPECT_LT(visit, static_cast<vx::Nanos>(c.dwellDuring) * 100 + 15 * vx::kNanosPerMilli);
        EXPECT_EQ(a->ScanDwellTime, a->ScanTimePerChannel);  // restored after the scan
    }
}

// A newer scan request ends a full scan at the next channel and tunes home;
// blocked transmission ends it where it is.
TEST(Scanning, NewerRequestReturnsHomeAndTxDisabledStopsWhereItIs) {
    ScanRig r;
    AdapterContext* a = r.a();
    r.setLists({1, 6, 11}, {});
    a->BandMode = 3;
    Rf_SetChannel(a, 11, static_cast<UCHAR>(a->RfType), 1);
    r.clock.sleepFor(20 * vx::kNanosPerMilli);
    r.device->clearTrace();
    a->ScanDwellTime = 1000000;

    // The request arrives while the radio is on the first channel.
    r.device->setTunedListener([a](const vx::sim::TunedChannel& t) {
        if (t.channel == 1) a->ScanRequested = 1;
    });
    Mgt_ScanAllChannels(a, kScanFull);
    r.device->setTunedListener(nullptr);
    EXPECT_EQ(r.tunedChannels(), (Tuned{{1, 24}, {11, 24}}));
    EXPECT_EQ(a->ScanBusy, 0);
    EXPECT_EQ(a->Scanning, 0);
    EXPECT_EQ(a->ScanRequested, 0);

    r.device->clearTrace();
    a->TxDisabled = 1;
    Mgt_ScanAllChannels(a, kScanFull);
    EXPECT_TRUE(r.tunedChannels().empty());
    EXPECT_EQ(a->ScanBusy, 0);
    a->TxDisabled = 0;

    // A scan while the lists are being read does nothing.
    a->ScanBusy = 1;
    const ULONG counter = a->ScanCounter;
    Mgt_ScanAllChannels(a, kScanFull);
    EXPECT_EQ(a->ScanCounter, counter);
    a->ScanBusy = 0;
}

// With WHQLOn and a desired SSID, the first probe of a visit asks for any
// network and the one at 15 ms for the desired one; in DtSystem mode both
// are the first; without WHQLOn both ask for the desired SSID. With WHQLOn
// the first scan dwells 30 ms per channel, later ones 100 ms.
TEST(Scanning, CertificationProbesAskFirstForAnyThenForTheDesiredSsid) {
    ScanRig r;
    AdapterContext* a = r.a();
    r.setLists({6}, {});
    a->BandMode = 3;
    const UCHAR desired[] = {0, 4, 'c', 'a', 'f', 'e', 0};
    std::memcpy(a->DesiredSsid, desired, sizeof desired);
    const std::vector<std::uint8_t> any = {0, 0};
    const std::vector<std::uint8_t> cafe = {0, 4, 'c', 'a', 'f', 'e'};

    a->WHQLOn = 1;
    a->FirstScanPending = 1;
    Mgt_ScanAllChannels(a, kScanFull);
    EXPECT_EQ(a->ScanDwellTime, 300000u);
    EXPECT_EQ(a->FirstScanPending, 0);

    struct Case {
        UCHAR whql;
        UCHAR dtSystem;
        std::vector<std::uint8_t> first;
        std::vector<std::uint8_t> second;
    };
    const Case cases[] = {{1, 0, any, cafe}, {1, 1, any, any}, {0, 0, cafe, cafe}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "WHQLOn " << int(c.whql) << " DtSystem " << int(c.dtSystem));
        a->WHQLOn = c.whql;
        a->DtSystem = c.dtSystem;
        a->ScanDwellTime = 1000000;
        r.recorder->clear();
        Mgt_ScanAllChannels(a, kScanFull);
        const auto probes = r.probes();
        ASSERT_EQ(probes.size(), 2u);
        EXPECT_EQ(probes[0].ssid, c.first);
        EXPECT_EQ(probes[1].ssid, c.second);
        EXPECT_EQ(a->ScanDwellTime, 1000000u);
    }
    a->DtSystem = 0;
    a->WHQLOn = 0;
}

// Ageing: entries heard within 60 s are marked stale (the scan clears the
// mark for what it hears again), older ones are removed and the list closes
// up; with WHQLOn everything goes.
TEST(Scanning, AgeingMarksRecentEntriesStaleAndRemovesOldOnes) {
    ScanRig r;
    AdapterContext* a = r.a();
    r.clock.sleepFor(120 * vx::kNanosPerSecond);
    const ULONGLONG now = nowMs();
    const ULONGLONG seen[] = {now - 61000, now - 10000, now - 60001, now - 60000};
    for (ULONG i = 0; i < 4; ++i) {
        a->ScanList[i] = entry(static_cast<UCHAR>(i + 1), 3, static_cast<UCHAR>(i));
        a->ScanList[i].LastSeenMs = seen[i];
    }
    a->ScanListCount = a->ScanFillCount = 4;
    Mgt_AgeBssList(a);
    ASSERT_EQ(a->ScanListCount, 2);
    EXPECT_EQ(a->ScanFillCount, 2);
    EXPECT_EQ(a->ScanList[0].Channel, 2);
    EXPECT_EQ(a->ScanList[1].Channel, 4);
    EXPECT_EQ(a->ScanList[0].Stale, 1);
    EXPECT_EQ(a->ScanList[1].Stale, 1);
    EXPECT_EQ(a->ScanList[2].Channel, 0);  // slot zeroed

    a->WHQLOn = 1;
    Mgt_AgeBssList(a);
    a->WHQLOn = 0;
    EXPECT_EQ(a->ScanListCount, 0);
    EXPECT_EQ(a->ScanList[0].Channel, 0);
}

// The reported list after a full scan: entries on the visited channels are
// replaced by what this scan heard, one per transmitter (the first in list
// order); entries on channels not visited stay; the list is ordered by
// channel, 2.4 GHz first.
TEST(Scanning, ReportedListKeepsUnvisitedChannelsAndOneEntryPerTransmitter) {
    ScanRig r;
    AdapterContext* a = r.a();
    a->ReportedList[0] = entry(6, 3, 0x10);    // visited, not heard again: goes
    a->ReportedList[1] = entry(36, 2, 0x11);   // 5 GHz, not visited: stays
    a->ReportedList[2] = entry(11, 3, 0x12);   // 2.4 GHz, not visited: stays
    a->ReportedList[3] = entry(6, 2, 0x13);    // channel 6 of the other band: stays
    a->ReportedListCount = 4;
    a->ScanList[0] = entry(11, 3, 0x20);       // heard on 11
    a->ScanList[1] = entry(6, 3, 0x10);        // stale (not heard in this scan)
    a->ScanList[1].Stale = 1;
    a->ScanList[2] = entry(1, 3, 0x21);
    a->ScanList[3] = entry(1, 3, 0x21);        // same transmitter again
    a->ScanList[3].Channel = 2;
    a->ScanList[4] = entry(11, 3, 0x12);       // already reported
    a->ScanListCount = a->ScanFillCount = 5;

    const UCHAR visited24[] = {1, 6};
    Mgt_BuildReportedBssList(a, visited24, nullptr, 2, 0);
    Mgt_SortBssByChannel(a->ReportedList, a->ReportedListCount);

    std::vector<std::pair<int, int>> got;
    for (ULONG i = 0; i < a->ReportedListCount; ++i)
        got.emplace_back(a->ReportedList[i].Channel, a->ReportedList[i].TransmitterAddress[5]);
    EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{1, 0x21}, {11, 0x20}, {11, 0x12}, {6, 0x13}, {36, 0x11}}));
    EXPECT_EQ(a->ReportedList[5].Channel, 0);
}

// Kind 0 on a dual-band adapter with the link up: the 2.4-GHz
// certification channel, home, the 5-GHz certification channel, home,
// between null frames with and without the power-management bit. A
// leftover ShortDwellScans (no quick scan ran, the link was up) ends the
// 5-GHz visit after 30 ms while the 2.4-GHz ones dwell the full 100 ms. A
// 2.4-GHz-only adapter visits its current channel once, nothing else.
TEST(Scanning, DualBandKindZeroVisitsBothCertificationChannelsAndHome) {
    {
        ScanRig r(5);
        AdapterContext* a = r.a();
        r.setLists({1, 3, 6}, {36, 40});
        a->BandMode = 3;
        Rf_SetChannel(a, 6, static_cast<UCHAR>(a->RfType), 1);
        r.clock.sleepFor(20 * vx::kNanosPerMilli);
        r.device->clearTrace();
        r.recorder->clear();
        a->MediaConnected = 1;
        a->OperatingMode = 1;
        a->BssAssociated = 1;
        a->ShortDwellScans = 1;
        a->ScanDwellTime = 1000000;
        a->WHQLGChannel = 3;
        a->WHQLAChannel = 36;
        const ULONG counter = a->ScanCounter;

        Mgt_ScanAllChannels(a, kScanDualBand);
        r.clock.sleepFor(20 * vx::kNanosPerMilli);
        a->MediaConnected = 0;

        EXPECT_EQ(r.tunedChannels(), (Tuned{{3, 24}, {6, 24}, {36, 5}, {6, 24}}));
        EXPECT_EQ(a->CurrentChannel, 6);
        EXPECT_EQ(a->BandMode, 3u);
        EXPECT_EQ(a->ShortDwellScans, 1u);
        EXPECT_EQ(a->ScanCounter, counter);
        EXPECT_EQ(a->ScanBusy, 0);

        // Probes and null frames in the order they left, with their times.
        std::vector<std::pair<vx::Nanos, int>> frames;  // 0: probe, 1/2: null with PM set/clear
        for (auto& t : r.recorder->transfers()) {
            if (t.bytes.size() <= kWlan + 1) continue;
            if (t.bytes[kWlan] == 0x40) frames.emplace_back(t.time, 0);
            if (t.bytes[kWlan] == 0x48) frames.emplace_back(t.time, (t.bytes[kWlan + 1] & 0x10) ? 1 : 2);
        }
        std::vector<int> kinds;
        for (auto& f : frames) kinds.push_back(f.second);
        ASSERT_EQ(kinds, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 2}));
        const vx::Nanos visit3 = frames[3].first - frames[1].first;
        const vx::Nanos visitHome = frames[5].first - frames[3].first;
        const vx::Nanos visit36 = frames[7].first - frames[5].first;
        EXPECT_GE(visit3, 100 * vx::kNanosPerMilli);
        EXPECT_LT(visit3, 115 * vx::kNanosPerMilli);
        EXPECT_GE(visitHome, 100 * vx::kNanosPerMilli);
        EXPECT_LT(visitHome, 115 * vx::kNanosPerMilli);
        EXPECT_GE(visit36, 30 * vx::kNanosPerMilli);
        EXPECT_LT(visit36, 45 * vx::kNanosPerMilli);
        EXPECT_EQ(r.probes()[5].rates,
                  (std::vector<std::uint8_t>{0x01, 0x08, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C}));
    }
    {
        ScanRig r;
        AdapterContext* a = r.a();
        ASSERT_EQ(a->BandCapability, 3u);
        a->ScanDwellTime = 1000000;
        const ULONG channel = a->CurrentChannel;
        Mgt_ScanAllChannels(a, kScanDualBand);
        r.clock.sleepFor(20 * vx::kNanosPerMilli);
        EXPECT_TRUE(r.tunedChannels().empty());
        EXPECT_EQ(a->CurrentChannel, channel);
        EXPECT_EQ(r.probes().size(), 2u);
        std::size_t nulls = 0;
        for (auto& t : r.recorder->transfers()) nulls += t.bytes.size() > kWlan && t.bytes[kWlan] == 0x48;
        EXPECT_EQ(nulls, 0u);
    }
}

// While the extension OID asks for it, every channel visit that dwells to
// its end refreshes the soft access point's own scan-list entry, found by
// the adapter's address. The entry carries no time of its own, so the
// ageing at the start of the next scan drops it; once the access point has
// stopped no new one is added.
TEST(Scanning, OwnSoftApEntryIsRefreshedByEveryVisitWhileListed) {
    ScanRig r;
    AdapterContext* a = r.a();
    r.setLists({6}, {});
    a->BandMode = 3;
    Rf_SetChannel(a, 6, static_cast<UCHAR>(a->RfType), 1);
    r.clock.sleepFor(20 * vx::kNanosPerMilli);
    a->ScanDwellTime = 200000;
    a->ScanList[0] = entry(6, 3, 0x01);
    a->ScanList[0].LastSeenMs = nowMs();
    a->ScanListCount = a->ScanFillCount = 1;
    std::memcpy(a->SoftApConfig.Bssid, a->PermanentAddress, 6);
    const char ssid[] = "own-ap";
    a->SoftApConfig.SsidLength = sizeof ssid - 1;
    std::memcpy(a->SoftApConfig.Ssid, ssid, sizeof ssid - 1);
    a->ListOwnSoftAp = 1;
    a->MirrorApStarted = 1;
    // Two visits: the second finds the entry the first added and refills it.
    const UCHAR request[] = {2, 6, 6};
    std::memcpy(a->ChannelScanRequest, request, sizeof request);
    {
        Mgt_ScanAllChannels(a, kScanListed);
        ASSERT_EQ(a->ScanListCount, 2);
        const BssEntry& own = a->ScanList[1];
        EXPECT_EQ(std::memcmp(own.Bssid, a->PermanentAddress, 6), 0);
        const std::vector<std::uint8_t> ownSsid(own.Ssid, own.Ssid + 9);
        EXPECT_EQ(ownSsid, (std::vector<std::uint8_t>{0, 6, 'o', 'w', 'n', '-', 'a', 'p', 0}));
        EXPECT_EQ(own.Timestamp, 0x0000000290991170ull);
        EXPECT_EQ(own.BeaconInterval, 100);
        EXPECT_EQ(own.Capability, 0x0431);
        EXPECT_EQ(own.Channel, 6);
        EXPECT_EQ(own.NetworkType, 3u);
        EXPECT_EQ(own.ErpInfo, 2);
        EXPECT_EQ(own.Signal, 100);
        EXPECT_EQ(own.Quality, 100);
        EXPECT_EQ(std::vector<std::uint8_t>(own.Rates, own.Rates + 6),
                  (std::vector<std::uint8_t>{0x01, 0x04, 0x82, 0x84, 0x8B, 0x96}));
        EXPECT_EQ(std::vector<std::uint8_t>(own.ExtRates, own.ExtRates + 10),
                  (std::vector<std::uint8_t>{0x32, 0x08, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}));
        const std::vector<std::uint8_t> rsn = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00,
                                               0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
        EXPECT_EQ(std::vector<std::uint8_t>(own.RsnElement, own.RsnElement + rsn.size()), rsn);
    }

    a->MirrorApStarted = 0;
    Mgt_ScanAllChannels(a, kScanListed);
    EXPECT_EQ(a->ScanListCount, 1);
    EXPECT_EQ(a->ScanList[0].TransmitterAddress[5], 0x01);
    EXPECT_EQ(a->ScanList[1].Capability, 0);
    a->ListOwnSoftAp = 0;
}
