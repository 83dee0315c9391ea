// Radar events and the evacuation of a radar channel: Measurement Reports
// heard from the own network or from strangers, the retired channels and
// their neighbours, the new channel and the detector set up for it, the
// behaviour by operating mode, and the Measurement Reports a station sends
// its access point as the transmit path queues them and tshark reads them.
#include "driver/phy/radar_evacuation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/core/record_list.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_completion.h"
#include "driver/mac/tx_framing_test_support.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/phy_test_support.h"

namespace {

using framing_test::Bytes;
using framing_test::kBssid;
using framing_test::kOwn;
using framing_test::kPeer;

const UCHAR kStranger[6] = {0x02, 0xEE, 0, 0, 0, 0x09};
const UCHAR kStrangerBss[6] = {0x02, 0xEF, 0, 0, 0, 0x0A};
const UCHAR kNoBss[6] = {};

const ULONG kList5[] = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149};

void FillList5(AdapterContext* a) {
    a->ChannelCount5 = 0;
    for (ULONG c : kList5) a->ChannelList5[a->ChannelCount5++] = {c, {0, 0, 0}};
}

std::vector<ULONG> List5(const AdapterContext* a) {
    std::vector<ULONG> out;
    for (ULONG i = 0; i < a->ChannelCount5; ++i) out.push_back(a->ChannelList5[i].Channel);
    return out;
}

std::vector<ULONG> NonOccupancy(const AdapterContext* a) {
    return {a->NonOccupancyList, a->NonOccupancyList + a->NonOccupancyCount};
}

// A basic measurement-report element: id 39, length 15, token, mode, type,
// channel, start time, duration, map.
Bytes ReportElement(UCHAR channel, UCHAR map = 0x08, UCHAR type = 0, UCHAR mode = 0) {
    Bytes e = {39, 15, 0, mode, type, channel, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, map};
    return e;
}

// A spectrum-management action body: category, action, dialog token, then
// the element.
Bytes ReportBody(const Bytes& element, UCHAR category = 0, UCHAR action = 1) {
    Bytes b = {category, action, 0};
    b.insert(b.end(), element.begin(), element.end());
    return b;
}

// An action frame in a receive record: the whole of `body` lies in the
// buffer, but the frame length says only `bodyLength` bytes of it belong to
// the frame, so a read past the frame sees what would raise radar.
struct ActionFrame {
    std::vector<UCHAR> buffer = std::vector<UCHAR>(4832, 0);
    RxDescriptor descriptor{};
    RxPacketRecord record{};

    ActionFrame(const UCHAR* sender, const UCHAR* bssid, const Bytes& body, ULONG bodyLength) {
        UCHAR* frame = buffer.data() + kRxFrameAreaOffset;
        frame[kRxFc0] = 0xD0;
        std::memcpy(frame + kRxAddress1, kOwn, 6);
        std::memcpy(frame + kRxAddress2, sender, 6);
        std::memcpy(frame + kRxAddress3, bssid, 6);
        std::memcpy(frame + kRxBody, body.data(), body.size());
        const ULONG length = kRxBody + bodyLength + kRxTrailerBytes;
        for (int i = 0; i < 4; ++i) buffer[kRxLengthOffset + i] = static_cast<UCHAR>(length >> (8 * i));
        descriptor.FrameBuffer = buffer.data();
        record.DescriptorHead = &descriptor;
        record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
};

// ---- Measurement Reports received ---------------------------------------

class ReportRig : public framing_test::FramingFixture {
protected:
    ReportRig() {
        KeInitializeEvent(&a->MlmeEvent, NotificationEvent, FALSE);
        a->BandMode = 2;
        a->CurrentChannel = 56;
        a->RadarChannel = 1;
        a->SpectrumMgmtChannel = 1;
        machine.linkNotes = [this](std::uint32_t note, std::uint32_t value, std::uint32_t) {
            if (note == KxNoteRadar) radarNotes.push_back(value);
        };
    }
    bool raised() const { return a->RadarPending && (a->MgmtRequestFlags & RQ_RADAR_DETECTED); }
    std::vector<std::uint32_t> radarNotes;
};

class RadarReports : public ReportRig {};

TEST_F(RadarReports, OnlyACompleteRadarReportOfTheOwnNetworkForTheCurrentRadarChannel) {
    struct Case {
        const char* what;
        UCHAR mode;
        const UCHAR* sender;
        const UCHAR* bssid;
        Bytes body;
        ULONG bodyLength;  // 0: the whole body
        bool knownPeer, radarChannel, raises;
    };
    const Bytes radar = ReportBody(ReportElement(56));
    const Case cases[] = {
        {"from the access point", 1, kBssid, kBssid, radar, 0, false, true, true},
        {"from a station of the own BSS", 1, kStranger, kBssid, radar, 0, false, true, true},
        {"from a stranger", 1, kStranger, kStrangerBss, radar, 0, false, true, false},
        {"ad hoc, own IBSS", 0, kStranger, kBssid, radar, 0, false, true, true},
        {"ad hoc, known peer of another BSSID", 0, kPeer, kStrangerBss, radar, 0, true, true, true},
        {"ad hoc, stranger", 0, kStranger, kStrangerBss, radar, 0, false, true, false},
        {"no network yet: a frame naming no BSSID", 1, kStranger, kNoBss, radar, 0, false, true, false},
        {"RadarChannel clear (2.4 GHz)", 1, kBssid, kBssid, radar, 0, false, false, false},
        {"another channel", 1, kBssid, kBssid, ReportBody(ReportElement(60)), 0, false, true, false},
        {"no radar bit", 1, kBssid, kBssid, ReportBody(ReportElement(56, 0x04)), 0, false, true, false},
        {"not a basic report", 1, kBssid, kBssid, ReportBody(ReportElement(56, 0x08, 1)), 0, false, true, false},
        {"report mode refused", 1, kBssid, kBssid, ReportBody(ReportElement(56, 0x08, 0, 4)), 0, false, true, false},
        {"other action", 1, kBssid, kBssid, ReportBody(ReportElement(56), 0, 0), 0, false, true, false},
        {"other category", 1, kBssid, kBssid, ReportBody(ReportElement(56), 5, 1), 0, false, true, false},
        {"element shorter than claimed", 1, kBssid, kBssid, radar, 19, false, true, false},
        {"body ends inside the element header", 1, kBssid, kBssid, radar, 4, false, true, false},
        {"element of 14 bytes", 1, kBssid, kBssid,
         ReportBody({39, 14, 0, 0, 0, 56, 1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0x08}), 16, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->OperatingMode = c.mode;
        a->RadarChannel = c.radarChannel;
        a->RadarPending = 0;
        a->CsaCountdown = 0;
        a->MgmtRequestFlags = 0;
        a->PeerTable.Count = 0;
        if (c.knownPeer) {
            std::memcpy(a->PeerTable.Entries[0].Mac, kPeer, 6);
            a->PeerTable.Count = 1;
        }
        std::memcpy(a->CurrentBssid, c.bssid == kNoBss ? kNoBss : kBssid, 6);
        radarNotes.clear();
        ActionFrame f(c.sender, c.bssid, c.body, c.bodyLength ? c.bodyLength : static_cast<ULONG>(c.body.size()));
        Rf_RxMeasurementReport(a, &f.record);
        EXPECT_EQ(raised(), c.raises);
        EXPECT_EQ(a->CsaCountdown, c.raises ? 20 : 0);
        EXPECT_EQ(radarNotes, c.raises ? std::vector<std::uint32_t>{56} : std::vector<std::uint32_t>{});
    }
}

TEST_F(RadarReports, APendingRadarIsNotRaisedAgain) {
    a->OperatingMode = 1;
    a->RadarPending = 1;
    a->CsaCountdown = 7;  // the soft access point's count already running
    ActionFrame f(kBssid, kBssid, ReportBody(ReportElement(56)), 20);
    Rf_RxMeasurementReport(a, &f.record);
    EXPECT_EQ(a->CsaCountdown, 7);
    EXPECT_EQ(a->MgmtRequestFlags & RQ_RADAR_DETECTED, 0u);
    EXPECT_TRUE(radarNotes.empty());
}

// ---- Measurement Reports sent -------------------------------------------

void PutLe32(std::ofstream& out, ULONG v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

std::vector<std::string> Dissect(const std::vector<Bytes>& frames, const std::string& fields) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("radarreport_" + std::to_string(::getpid()) + ".pcap")).string();
    {
        std::ofstream out(path, std::ios::binary);
        for (ULONG v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 105u}) PutLe32(out, v);
        ULONG second = 1;
        for (const Bytes& f : frames) {
            for (ULONG v : {second++, 0u, static_cast<ULONG>(f.size()), static_cast<ULONG>(f.size())}) PutLe32(out, v);
            out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        }
    }
    const std::string cmd = "tshark -n -r '" + path + "' -T fields -E separator=, " + fields + " 2>/dev/null";
    std::vector<std::string> lines;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        std::array<char, 4096> buf{};
        while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) {
            std::string line = buf.data();
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return lines;
}

// A station on radar channel 56 of its access point, with the management
// buffers on their free list.
class StationEvacuation : public ReportRig {
protected:
    StationEvacuation() {
        a->OperatingMode = 1;
        FillList5(a);
        for (ApMgmtBuffer& b : a->Ap.MgmtBuffers) List_AppendTail(a->Ap.MgmtBufferFree, &b);
    }
    // The frames queued on the default data queue, completed as the
    // transmit completion would complete them.
    std::vector<framing_test::Fragment> Completed() {
        auto frames = Take(a->Edca.DefaultDataQueue);
        for (auto& f : frames) Tx_RetireFrame(a, f.descriptor, nullptr, NDIS_STATUS_SUCCESS);
        return frames;
    }
    // Radar reported by the access point, then the management thread's
    // evacuation.
    void radarFromTheAccessPoint() {
        ActionFrame f(kBssid, kBssid, ReportBody(ReportElement(56)), 20);
        Rf_RxMeasurementReport(a, &f.record);
        ASSERT_TRUE(raised());
        Rf_EvacuateRadarChannel(a);
    }
};

TEST_F(StationEvacuation, ThreeReportsToTheAccessPointAndNoChannelChange) {
    radarFromTheAccessPoint();
    const auto frames = Completed();
    ASSERT_EQ(frames.size(), 3u);
    // Action frame to the access point: address 1 and 3 its BSSID, address
    // 2 the own address.
    const Bytes addresses = {0x02, 0xBB, 0, 0, 0, 0x01, 0x02, 0xAA, 0, 0, 0, 0x02, 0x02, 0xBB, 0, 0, 0, 0x01};
    const Bytes body = {0, 1, 0, 39, 15, 0, 0, 0, 56, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0x08};
    for (const auto& f : frames) {
        const Bytes m = f.mpdu();
        ASSERT_GE(m.size(), 24u);
        EXPECT_EQ(m[0], 0xD0);
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(Bytes(m.begin() + 4, m.begin() + 22), addresses);
        EXPECT_EQ(Bytes(m.begin() + 24, m.end()), body);
    }
    EXPECT_EQ(a->Ap.MgmtBufferFree.Count, kApMgmtBufferCount);
    // The channel is retired, the station stays on it and keeps sending.
    EXPECT_EQ(a->CurrentChannel, 56);
    const auto left = List5(a);
    EXPECT_EQ(std::count(left.begin(), left.end(), ULONG{56}), 0);
    EXPECT_EQ(NonOccupancy(a), (std::vector<ULONG>{52, 48, 60, 64, 100}));
    EXPECT_EQ(a->TxQuieted, 0);
    EXPECT_EQ(a->TxDisabled, 0);
    EXPECT_EQ(a->CsaWaitCount, 0);
    EXPECT_EQ(a->EvacuationChannel, 0);
}

TEST_F(StationEvacuation, ActiveRadarDetectQuietsAndWaitsForTheAccessPoint) {
    a->ActiveRadarDetect = 1;
    radarFromTheAccessPoint();
    EXPECT_EQ(Completed().size(), 3u);
    EXPECT_EQ(a->CurrentChannel, 56);
    EXPECT_EQ(a->TxQuieted, 1);
    EXPECT_EQ(a->TxDisabled, 1);
    EXPECT_EQ(a->CsaWaitCount, 1);
    const auto left = List5(a);
    EXPECT_NE(std::find(left.begin(), left.end(), ULONG{a->EvacuationChannel}), left.end());
}

TEST_F(StationEvacuation, ReportsDissectAsSpectrumManagementRadarReports) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
    radarFromTheAccessPoint();
    a->RadarPending = 0;
    Rf_SendMeasurementReport(a, kBssid, 3, 4);
    std::vector<Bytes> frames;
    for (const auto& f : Completed()) frames.push_back(f.mpdu());
    ASSERT_EQ(frames.size(), 4u);
    const auto lines = Dissect(frames,
                               "-e wlan.fc.type_subtype -e wlan.da -e wlan.sa -e wlan.bssid "
                               "-e wlan.fixed.category_code -e wlan.fixed.action_code -e wlan.fixed.dialog_token "
                               "-e wlan.tag.number -e wlan.tag.length -e wlan.measure.rep.reptype "
                               "-e wlan.measure.rep.channelnumber -e wlan.measure.rep.duration "
                               "-e wlan.measure.rep.mapfield -e _ws.malformed");
    ASSERT_EQ(lines.size(), 4u);
    const std::string start = "0x000d,02:bb:00:00:00:01,02:aa:00:00:00:02,02:bb:00:00:00:01,0,1,";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], start + "0x00,39,15,0x00,56,0x0001,0x08,") << i;
    // Without a pending radar the map is clear; the tokens are the caller's.
    EXPECT_EQ(lines[3], start + "0x03,39,15,0x00,56,0x0001,0x00,");
}

TEST_F(StationEvacuation, AReportWithoutBufferOrRoomIsDropped) {
    // No management buffer free.
    ApMgmtBufferList all = a->Ap.MgmtBufferFree;
    a->Ap.MgmtBufferFree = {};
    Rf_SendMeasurementReport(a, kBssid, 0, 0);
    EXPECT_TRUE(Take(a->Edca.DefaultDataQueue).empty());
    a->Ap.MgmtBufferFree = all;
    // No copy buffer on the transmit path: the buffer goes back to the tail
    // of its list and the packet to its pool (the fixture's pools must be
    // empty when it ends).
    BuildLists(kPerQueue, 0);
    ApMgmtBuffer* first = a->Ap.MgmtBufferFree.Head;
    Rf_SendMeasurementReport(a, kBssid, 0, 0);
    EXPECT_TRUE(Take(a->Edca.DefaultDataQueue).empty());
    EXPECT_EQ(a->Ap.MgmtBufferFree.Count, kApMgmtBufferCount);
    EXPECT_EQ(a->Ap.MgmtBufferFree.Tail, first);
}

// ---- the evacuation on the device ----------------------------------------

using phy_test::PhyRig;

// A dual-band adapter in an IBSS on the 5-GHz list above.
struct AdHocRig : PhyRig {
    AdHocRig() {
        KeInitializeEvent(&a->MlmeEvent, NotificationEvent, FALSE);
        a->RfType = 5;
        a->VX80211HSupport = 1;
        a->VXIBSSOpenAAllowChannel = 1;
        a->OperatingMode = 0;
        a->InterruptMask = 0x4F;
        FillList5(a);
        tune(56);
    }
    void tune(ULONG channel) {
        a->BandMode = 2;
        Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 1);
        a->HomeChannel = a->RequestedChannel = a->CurrentChannel;
        a->HomeBand = a->RequestedBand = 2;
        clear();
    }
};

TEST(RadarEvacuation, RetiredChannelsAndTheirNeighbours) {
    struct Case {
        ULONG channel;
        std::vector<ULONG> nonOccupancy;
    };
    const Case cases[] = {
        {52, {48, 44, 56, 60}},      {56, {52, 48, 60, 64, 100}},  {60, {56, 52, 64, 100}},
        {64, {60, 56, 100}},         {100, {104, 108, 64}},        {104, {100, 108, 112}},
        {108, {104, 100, 112, 116}}, {132, {128, 124, 136, 140}},  {136, {132, 128, 140}},
        {140, {136, 132}},           {36, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        AdHocRig r;
        r.a->OperatingMode = 2;  // no move: only the retirement
        r.tune(c.channel);
        Rf_EvacuateRadarChannel(r.a);
        auto expected = std::vector<ULONG>(std::begin(kList5), std::end(kList5));
        expected.erase(std::find(expected.begin(), expected.end(), c.channel));
        EXPECT_EQ(List5(r.a), expected);
        EXPECT_EQ(NonOccupancy(r.a), c.nonOccupancy);
        EXPECT_EQ(r.a->NonOccupancyInUse, 1);
    }
}

TEST(RadarEvacuation, NeighboursAlreadyListedAreNotListedAgain) {
    AdHocRig r;
    r.a->OperatingMode = 2;
    r.tune(100);
    Rf_EvacuateRadarChannel(r.a);
    r.tune(104);
    Rf_EvacuateRadarChannel(r.a);
    EXPECT_EQ(NonOccupancy(r.a), (std::vector<ULONG>{104, 108, 64, 100, 112}));
    // The list holds 60 channels at most.
    r.a->NonOccupancyCount = 59;
    r.tune(120);
    Rf_EvacuateRadarChannel(r.a);
    EXPECT_EQ(r.a->NonOccupancyCount, 60u);
    EXPECT_EQ(r.a->NonOccupancyList[59], 116u);
}

TEST(RadarEvacuation, AdHocMovesToAnAllowedChannelAndSetsTheDetectorUpForIt) {
    std::vector<ULONG> drawn;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        AdHocRig r;
        r.t.rig.m.clock().sleepFor(static_cast<vx::Nanos>(run) * 7919 * vx::kNanosPerMilli);
        r.a->RadarPending = 1;
        Rf_EvacuateRadarChannel(r.a);
        const ULONG now = r.a->CurrentChannel;
        drawn.push_back(now);
        EXPECT_NE(now, 56u);
        const auto left = List5(r.a);
        EXPECT_NE(std::find(left.begin(), left.end(), now), left.end());
        EXPECT_EQ(r.a->EvacuationChannel, now);
        EXPECT_EQ(r.a->HomeChannel, now);
        EXPECT_EQ(r.a->RequestedChannel, now);
        EXPECT_EQ(r.a->BandMode, 2u);
        EXPECT_EQ(r.a->HomeBand, 2u);
        EXPECT_EQ(r.a->RequestedBand, 2u);
        // The device was tuned, and the detector set up for the new channel:
        // armed with its interrupt on a radar channel, disarmed elsewhere.
        EXPECT_FALSE(r.writesOf(0x440).empty());
        const bool radar = (now >= 52 && now <= 64) || (now >= 100 && now <= 140);
        EXPECT_EQ(r.a->RadarChannel, radar ? 1 : 0);
        EXPECT_EQ(r.writesOf(0x90), std::vector<ULONG>{radar ? 0x14u : 0u});
        EXPECT_EQ((r.a->InterruptMask & 0x1000) != 0, radar);
        EXPECT_EQ(r.a->RadarPending, 0);
        // A second report for the old channel changes nothing.
        r.clear();
        const Bytes old = ReportElement(56);
        Rf_CheckRadarReport(r.a, old.data());
        EXPECT_EQ(r.a->RadarPending, 0);
        EXPECT_EQ(r.a->MgmtRequestFlags & RQ_RADAR_DETECTED, 0u);
        EXPECT_EQ(r.a->CurrentChannel, now);
    }
    std::sort(drawn.begin(), drawn.end());
    EXPECT_GT(std::unique(drawn.begin(), drawn.end()) - drawn.begin(), 2) << "the draw always lands on few channels";
}

TEST(RadarEvacuation, ByOperatingMode) {
    struct Case {
        const char* what;
        UCHAR mode;
        UCHAR activeRadarDetect;
        bool moves, quiet;
    };
    for (const Case& c : {Case{"test beacon moves", 3, 0, true, false},
                          Case{"soft access point quiets and stays", 4, 0, false, true},
                          Case{"station with Active Radar Detect quiets", 1, 1, false, true},
                          Case{"station without it only reports", 1, 0, false, false}}) {
        SCOPED_TRACE(c.what);
        AdHocRig r;
        r.a->OperatingMode = c.mode;
        r.a->ActiveRadarDetect = c.activeRadarDetect;
        Rf_EvacuateRadarChannel(r.a);
        EXPECT_EQ(r.a->CurrentChannel != 56, c.moves);
        EXPECT_EQ(r.a->TxQuieted, c.quiet ? 1 : 0);
        EXPECT_EQ(r.a->TxDisabled, c.quiet ? 1 : 0);
        EXPECT_EQ(r.a->EvacuationChannel != 0, c.moves || c.quiet);
        EXPECT_NE(r.a->EvacuationChannel, 56);
    }
}

TEST(RadarEvacuation, NothingLeftOrNotOnTheList) {
    // The last 5-GHz channel retired: the adapter stays where it is.
    {
        AdHocRig r;
        r.a->ChannelList5[0] = {56, {0, 0, 0}};
        r.a->ChannelCount5 = 1;
        Rf_EvacuateRadarChannel(r.a);
        EXPECT_EQ(r.a->ChannelCount5, 0u);
        EXPECT_EQ(r.a->CurrentChannel, 56);
        EXPECT_EQ(r.a->EvacuationChannel, 0);
        EXPECT_TRUE(r.writesOf(0x440).empty());
    }
    // A channel the 5-GHz list does not hold retires nothing, but a new
    // channel is still drawn.
    {
        AdHocRig r;
        r.a->CurrentChannel = 6;
        Rf_EvacuateRadarChannel(r.a);
        EXPECT_EQ(r.a->ChannelCount5, std::size(kList5));
        EXPECT_EQ(r.a->NonOccupancyInUse, 0);
        EXPECT_EQ(r.a->BandMode, 2u);
        EXPECT_NE(r.a->CurrentChannel, 6);
    }
}

}  // namespace
