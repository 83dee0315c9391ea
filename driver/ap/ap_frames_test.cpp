// The access point's beacon and management frames, read back by tshark:
// SSID (empty while hidden, real in probe responses), rates, DS channel,
// the TIM's partial virtual bitmap and DTIM count, the channel switch
// announcement after radar and the retune at its end.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "driver/ap/ap_frames.h"
#include "driver/core/adapter_memory.h"
#include "driver/core/record_list.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_framing_test_support.h"

namespace {

using framing_test::Bytes;
using framing_test::kOwn;

// Station() replaces the last octet with the AID, so only the first five octets are common to the
// listed stations.
constexpr UCHAR kStation[6] = {0x02, 0x5A, 0, 0, 0, 0x09};
// How tshark prints the SSID "vxnet-ap" and the eight OFDM rates.
const std::string kSsidHex = "76786e65742d6170";
// Units are 500 kb/s, so 0x0c is 6 Mb/s and 0x6c is 54 Mb/s. The basic-rate bit 0x80 is clear in
// all eight, unlike in the supported rates of an OFDM-only beacon.
const std::string kOfdmHex = "0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c";

// Writes the low byte first whatever the host's byte order: 0xA1B2C3D4 becomes D4 C3 B2 A1, which
// marks the capture as little-endian.
void PutLe32(std::ofstream& out, ULONG v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.write(b, 4);
}

void WritePcap(const std::string& path, const std::vector<Bytes>& frames) {
    std::ofstream out(path, std::ios::binary);
    // The pcap file header: magic, version 2.4 packed into one word (bytes 02 00 04 00), time
    // zone, accuracy, snapshot length and link type. Type 105 is bare 802.11, so each frame must
    // start at its frame control field with no radio header before it.
    for (ULONG v : {0xA1B2C3D4u, 0x00040002u, 0u, 0u, 65535u, 105u}) PutLe32(out, v);
    ULONG second = 1;
    for (const Bytes& f : frames) {
        // The record header holds seconds, microseconds, captured length and original length.
        // Nothing is truncated, so both lengths are equal, and the rising second keeps the frames
        // in time order.
        for (ULONG v : {second++, 0u, static_cast<ULONG>(f.size()), static_cast<ULONG>(f.size())}) PutLe32(out, v);
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
}

// Returns one string per frame. Fields are split by '|' and repeated values within a field joined
// by commas, so an absent field shows as nothing between two bars. If the command can't be started
// the result is empty, which the callers' checks on the number of lines catch.
std::vector<std::string> Tshark(const std::string& pcap, const std::string& fields) {
    const std::string cmd =
        "tshark -n -r '" + pcap + "' -T fields -E 'separator=|' -E aggregator=, " + fields + " 2>/dev/null";
    std::vector<std::string> lines;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::array<char, 4096> buf{};
    // A line longer than the buffer would arrive as two entries, so the field lists have to keep
    // each line under 4096 characters.
    while (std::fgets(buf.data(), static_cast<int>(buf.size()), p)) {
        std::string line = buf.data();
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    ::pclose(p);
    return lines;
}

class ApFramesTest : public framing_test::FramingFixture {
protected:
    ApFramesTest() {
        a->OperatingMode = 4;
        // The three events start signalled, so the first wait on each passes at once; no other
        // thread is there to set them.
        KeInitializeEvent(&a->BeaconRegisterLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a->RadioControlLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a->CommandPipeEvent, SynchronizationEvent, TRUE);
        a->StartFailed = 1;  // no device behind the command pipe: register writes are skipped
        const char ssid[] = "vxnet-ap";
        a->DesiredSsid[0] = 0;
        // sizeof counts the terminating zero, hence 9 - 1 = 8 for the SSID length.
        a->DesiredSsid[1] = sizeof ssid - 1;
        std::memcpy(a->DesiredSsid + 2, ssid, sizeof ssid - 1);
        a->BeaconInterval = 100;
        a->DtimPeriod = 3;
        a->Ap.WirelessMode = 1;
        // Lets the beacon carry the ERP and extended rates elements. In wireless mode 1 the CCK
        // rates then go in the supported rates and the OFDM rates in the extended ones.
        a->GModeCapable = 1;
        // ESS, short preamble and short slot time. Composing a beacon clears the preamble bit
        // 0x0020 again unless PreambleMode is 2.
        a->CapabilityInfo = 0x0421;
        a->OwnErpElement[0] = 42;
        a->OwnErpElement[1] = 1;
        a->SupportedRatesElement = {1, 4, {0x82, 0x84, 0x8B, 0x96}};
        a->ExtendedRatesElement = {50, 8, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}};
        for (ApMgmtBuffer& b : a->Ap.MgmtBuffers) List_AppendTail(a->Ap.MgmtBufferFree, &b);
        BuildLists(kPerQueue, 16);
    }
    bool HaveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }
    std::string Path() const {
        // The process id and the test name keep tests that run in parallel from overwriting each
        // other's capture.
        return (std::filesystem::temp_directory_path() /
                ("apframe_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap"))
            .string();
    }
    // A listed station with AID `aid`, holding a frame when `held`.
    ApStation* Station(UCHAR aid, bool held) {
        // AIDs start at 1 and the table at 0, so `aid` must not be 0. Use each AID once per test,
        // since a second call would append the same record to the list again.
        ApStation* s = &a->Ap.Stations[aid - 1];
        std::memcpy(s->Mac, kStation, 6);
        s->Mac[5] = aid;
        s->Aid = aid;
        s->AssocState = 1;
        s->HostQueue = {};
        if (held) {
            // A queue head is all that Ap_BuildTimBitmap looks at; the zeroed 60-byte payload has
            // no meaning.
            s->HostQueue.Head = s->HostQueue.Tail = Packet(Bytes(60, 0));
            s->HostQueue.Count = 1;
        }
        List_AppendTail(a->Ap.StationList, s);
        return s;
    }
    // The beacon as it goes on the air: without its FCS placeholder.
    Bytes Beacon() {
        // The buffer is 64 bytes larger than the allowed maximum of 132, so a beacon that grows
        // slightly too long fails the length check instead of overrunning the array.
        UCHAR frame[kApBeaconBufferBytes];
        const ULONG n = Ap_ComposeBeacon(a, frame);
        EXPECT_LE(n, kApBeaconMaxBytes);
        return Bytes(frame, frame + n - 4);
    }
    // The management frames queued on the management queue, as MPDUs; the
    // packets and buffers they came in are freed.
    std::vector<Bytes> TakeManagement() {
        // The packets and their buffers are noted before Take() works on the queue, and freed only
        // after the last mpdu() call. The driver's own management buffers are not put back on
        // their free list here.
        std::vector<std::pair<NDIS_PACKET*, MDL*>> held;
        for (TxDescriptor* d = a->TxPendingList[a->Edca.ManagementQueue].Head; d; d = d->Next)
            if (d->Packet) held.emplace_back(d->Packet, d->Packet->Private.Head);
        std::vector<Bytes> frames;
        for (auto& f : Take(a->Edca.ManagementQueue)) frames.push_back(f.mpdu());
        for (auto& [packet, buffer] : held) {
            if (buffer) IoFreeMdl(buffer);
            NdisFreePacket(packet);
        }
        return frames;
    }
    // Dissects the frames; one line per frame, fields separated by '|'.
    std::vector<std::string> Dissect(const std::vector<Bytes>& frames, const std::string& fields) {
        // The frames keep their order, so line i of the result describes frame i.
        const std::string path = Path();
        WritePcap(path, frames);
        auto lines = Tshark(path, fields);
        std::filesystem::remove(path);
        return lines;
    }
    void ClearQueues() {
        for (ApStation* s = a->Ap.StationList.Head; s; s = s->Next) s->HostQueue = {};
    }
};

// `control` is the expected bitmap control octet: bit 0 flags group traffic, and the other bits
// hold the even number of the first bitmap byte sent. `bitmap` lists just the bytes that should
// follow it.
struct TimCase {
    std::vector<UCHAR> aids;
    bool group;
    UCHAR control;
    std::vector<UCHAR> bitmap;
};

TEST_F(ApFramesTest, TimEncodesThePartialVirtualBitmap) {
    // In the last case AID 20 sets bit 4 of byte 2 (0x10) and AID 25 bit 1 of byte 3 (0x02). The
    // first nonzero byte is 2, already even, so the control octet is 2 and bytes 2 to 3 are sent.
    // For AID 9 the first nonzero byte is 1, which rounds down to 0 and brings a leading zero byte
    // along.
    const TimCase cases[] = {
        {{}, false, 0, {0x00}},            // nothing held
        {{}, true, 1, {0x00}},             // group traffic only
        {{9}, false, 0, {0x00, 0x02}},     // AID 9: bytes 0..1
        {{17}, false, 2, {0x02}},          // AID 17: offset 2, one byte
        {{3, 31}, true, 1, {0x08, 0x00, 0x00, 0x80}},
        {{20, 25}, false, 2, {0x10, 0x02}},
    };
    for (const TimCase& c : cases) {
        UCHAR bitmap[5] = {};
        for (UCHAR aid : c.aids) bitmap[aid / 8] |= static_cast<UCHAR>(1u << (aid % 8));
        UCHAR out[16] = {};
        // Count 2 and period 3 differ so that swapping them would show. The element is compared
        // byte for byte, so this test runs without tshark.
        const ULONG n = Ap_BuildTimElement(out, bitmap, 2, 3, 31, c.group);
        Bytes expected = {5, static_cast<UCHAR>(3 + c.bitmap.size()), 2, 3, c.control};
        expected.insert(expected.end(), c.bitmap.begin(), c.bitmap.end());
        EXPECT_EQ(Bytes(out, out + n), expected) << "first AID " << (c.aids.empty() ? 0 : c.aids[0]);
    }
}

TEST_F(ApFramesTest, BeaconDissectsWithItsElements) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    // AIDs 9 and 20 set bits in bytes 1 and 2, so the TIM carries bytes 0 to 2 and tshark lists
    // 0x09 and 0x14. AID 17 shares byte 2 with AID 20, so a bit set for it by mistake would appear
    // in that list.
    Station(9, true);
    Station(17, false);  // listed but holds nothing
    Station(20, true);
    const auto lines = Dissect({Beacon()},
                               "-e wlan.fc.type_subtype -e wlan.bssid -e wlan.ssid -e wlan.supported_rates "
                               "-e wlan.extended_supported_rates -e wlan.ds.current_channel -e wlan.tim.dtim_count "
                               "-e wlan.tim.dtim_period -e wlan.tim.aid -e wlan.erp_info -e wlan.fixed.beacon");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "0x0008|02:aa:00:00:00:02|" + kSsidHex + "|0x82,0x84,0x8b,0x96|" + kOfdmHex + "|6|0|3|0x09,0x14|0x00|100")
        << lines[0];
    // The capability word of the beacon: ESS, short slot, no IBSS bit.
    EXPECT_EQ(a->CapabilityInfo & 0x0003, 0x0001);
}

TEST_F(ApFramesTest, RatesErpAndExtendedRatesByWirelessMode) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    struct Case {
        ULONG mode;
        UCHAR channel;
        UCHAR highSpeedBus;
        const char* expected;  // supported rates | extended rates | ERP
    };
    // Channel 14 removes the OFDM rates whatever the mode: mode 2 falls back from eight supported
    // rates to the four CCK ones and loses its ERP element. Mode 4 has no extended rates because
    // all its rates fit in the first element.
    const Case cases[] = {
        {1, 6, 1, "0x82,0x84,0x8b,0x96|0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c|0x00"},
        {1, 14, 1, "0x82,0x84,0x8b,0x96||"},
        {1, 6, 0, "0x82,0x84,0x8b,0x96||"},
        {2, 6, 1, "0x82,0x84,0x8b,0x96,0x8c,0x98,0xb0,0x6c|0x12,0x24,0x48,0x60|0x00"},
        {2, 14, 1, "0x82,0x84,0x8b,0x96||"},
        {3, 6, 1, "0x82,0x84,0x8b,0x96||"},
        {4, 36, 1, "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c||"},
    };
    std::vector<Bytes> beacons;
    for (const Case& c : cases) {
        a->Ap.WirelessMode = c.mode;
        a->CurrentChannel = c.channel;
        a->GModeCapable = c.highSpeedBus;
        // Composing a beacon without extended rates sets this length to 0 and never restores it.
        // Without the reset, one such case would make the check below fail for later cases that do
        // have them.
        a->ExtendedRatesElement.Length = 8;
        beacons.push_back(Beacon());
        // Where the beacon has no extended rates the responses leave them out too.
        EXPECT_EQ(a->ExtendedRatesElement.Length != 0, std::string(c.expected).back() != '|') << c.mode;
    }
    const auto lines =
        Dissect(beacons, "-e wlan.supported_rates -e wlan.extended_supported_rates -e wlan.erp_info");
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << "case " << i;
}

TEST_F(ApFramesTest, HiddenSsidIsEmptyInBeaconsAndRealInProbeResponses) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    a->Ap.HiddenSsid = 1;
    const Bytes beacon = Beacon();

    // A probe request from the station, as the receive path holds it.
    std::vector<UCHAR> buffer(kRxFrameBufferStride, 0);
    // The frame starts at a fixed offset inside the receive buffer, not at its first byte. The
    // reply goes to address 2, the sender, which is why kStation is expected as the receiver
    // below.
    UCHAR* f = buffer.data() + kRxFrameAreaOffset;
    f[kRxFc0] = 0x40;
    std::memcpy(f + kRxAddress1, kOwn, 6);
    std::memcpy(f + kRxAddress2, kStation, 6);
    RxDescriptor d{};
    d.FrameBuffer = buffer.data();
    RxPacketRecord record{};
    record.DescriptorHead = record.DescriptorTail = &d;
    record.DescriptorCount = 1;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Ap_SendProbeResponse(a, &record, &irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    auto sent = TakeManagement();
    ASSERT_EQ(sent.size(), 1u);

    // For the beacon only the first 27 characters are compared, up to the comma after the first
    // tag length. That is enough to tell an empty SSID element from a missing one.
    const auto lines = Dissect({beacon, sent[0]},
                               "-e wlan.fc.type_subtype -e wlan.ra -e wlan.tag.length -e wlan.ssid "
                               "-e wlan.ds.current_channel -e wlan.erp_info");
    ASSERT_EQ(lines.size(), 2u);
    // Beacon: the SSID element is there, with length 0.
    EXPECT_EQ(lines[0].substr(0, 27), "0x0008|ff:ff:ff:ff:ff:ff|0,") << lines[0];
    // The tag lengths are 8 for the SSID, 4 for the rates, 1 each for the DS and ERP elements and
    // 8 for the extended rates. A TIM, which belongs only in beacons, would add an entry.
    EXPECT_EQ(lines[1], "0x0005|02:5a:00:00:00:09|8,4,1,1,8|" + kSsidHex + "|6|0x00") << lines[1];
}

TEST_F(ApFramesTest, DtimCountAndGroupTrafficFollowTheBroadcastQueue) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    NDIS_PACKET* held = Packet(Bytes(60, 0));
    a->Ap.BroadcastPsQueue.Head = a->Ap.BroadcastPsQueue.Tail = held;
    a->Ap.BroadcastPsQueue.Count = 1;
    std::vector<Bytes> beacons;
    std::vector<UCHAR> flags;
    // Composing a beacon reads DtimCount but does not count it down, so the test steps it by hand.
    // The broadcast queue is filled throughout, yet the group bit may appear only at count 0.
    for (UCHAR count : {2, 1, 0}) {
        a->Ap.DtimCount = count;
        beacons.push_back(Beacon());
        flags.push_back(a->Ap.BroadcastBuffered);
    }
    // DtimCount is still 0 from the loop, so only the empty queue can keep the bit clear in the
    // fourth beacon.
    a->Ap.BroadcastPsQueue = {};
    beacons.push_back(Beacon());  // DTIM beacon with nothing held
    flags.push_back(a->Ap.BroadcastBuffered);
    const auto lines = Dissect(beacons, "-e wlan.tim.dtim_count -e wlan.tim.bmapctl.multicast");
    EXPECT_EQ(lines, (std::vector<std::string>{"2|0", "1|0", "0|1", "0|0"}));
    EXPECT_EQ(flags, (std::vector<UCHAR>{0, 0, 1, 0}));
}

TEST_F(ApFramesTest, RadarSwitchIsAnnouncedFromTwentyThenTheChannelChanges) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    a->Ap.WirelessMode = 4;
    a->BandMode = 2;
    a->CurrentChannel = 52;
    a->VX80211HSupport = 1;
    a->ChannelList5[0].Channel = 100;
    a->ChannelCount5 = 1;
    // The announcement needs RadarPending, TxQuieted and a nonzero EvacuationChannel together.
    a->RadarPending = 1;
    a->CsaCountdown = kApCsaStartCount;
    a->EvacuationChannel = 100;
    a->TxQuieted = 1;
    a->TxDisabled = 1;
    std::vector<Bytes> beacons;
    // Twenty beacons announce counts 20 down to 1, the 21st finds the countdown at 0 and moves,
    // and the 22nd shows that the new state holds.
    for (int i = 0; i < 22; ++i) beacons.push_back(Beacon());
    const auto lines =
        Dissect(beacons, "-e wlan.ds.current_channel -e wlan.csa.new_channel_number -e wlan.csa.channel_switch.count");
    ASSERT_EQ(lines.size(), 22u);
    // The count is written before it is decremented, so beacon 0 says 20 and beacon 19 says 1. The
    // DS channel stays at 52 as long as the switch is only announced.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(lines[i], "52|100|" + std::to_string(20 - i)) << i;
    // The 21st beacon goes out on the new channel, without announcement.
    EXPECT_EQ(lines[20], "100||");
    // The move has cleared RadarPending, so this beacon skips the switch step and takes channel
    // 100 from CurrentChannel.
    EXPECT_EQ(lines[21], "100||");
    EXPECT_EQ(a->CurrentChannel, 100);
    EXPECT_EQ(a->RequestedChannel, 100);
    EXPECT_EQ(a->RadarPending, 0);
    // Set to 1 at the start, so 0 here shows that the move also lifted the transmit stop.
    EXPECT_EQ(a->TxDisabled, 0);
}

TEST_F(ApFramesTest, RadarWithoutAnEvacuationChannelAnnouncesNothing) {
    a->BandMode = 2;
    a->CurrentChannel = 52;
    a->RadarPending = 1;
    a->CsaCountdown = kApCsaStartCount;
    const Bytes b = Beacon();
    // Elements start at offset 36: a 24-byte header, 8 bytes of time stamp, 2 of interval and 2 of
    // capability. Each step skips id, length and body, and the bound ensures that the length byte
    // can be read. Element 37 is the channel switch announcement.
    for (size_t i = 36; i + 1 < b.size(); i += 2u + b[i + 1]) EXPECT_NE(b[i], 37) << "element at " << i;
    EXPECT_EQ(a->CurrentChannel, 52);
    // An untouched countdown shows that the switch step was not entered at all.
    EXPECT_EQ(a->CsaCountdown, kApCsaStartCount);
}

TEST_F(ApFramesTest, ResponsesAndReasonFramesDissect) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark not installed";
    ApStation* s = Station(5, false);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    // The authentication handler draws each challenge into the record
    // before the response sends it.
    for (ULONG i = 0; i < kApChallengeBytes; ++i) s->Challenge[i] = static_cast<UCHAR>(i);
    Ap_SendAuthResponse(a, s, 1, 2, 0, TRUE, &irql);
    // Copied before the record is overwritten with the second challenge. The first frame must
    // still hold this text after both sends, which proves that a queued frame does not share the
    // station's record.
    const Bytes firstChallenge(s->Challenge, s->Challenge + kApChallengeBytes);
    for (ULONG i = 0; i < kApChallengeBytes; ++i) s->Challenge[i] = static_cast<UCHAR>(0xFF - i);
    Ap_SendAuthResponse(a, s, 1, 2, 0, TRUE, &irql);
    Ap_SendAssocResponse(a, s, 0, &irql);
    Ap_SendReassocResponse(a, s, 17, &irql);
    Ap_SendDisassoc(a, s->Mac, 4, &irql);
    Ap_SendDeauth(a, s->Mac, 2, &irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    const std::vector<Bytes> frames = TakeManagement();
    ASSERT_EQ(frames.size(), 6u);
    // What was sent is what the record keeps.
    EXPECT_EQ(Bytes(frames[0].end() - kApChallengeBytes, frames[0].end()), firstChallenge);
    // The challenge is the last element, so it is compared as the final kApChallengeBytes of the
    // frame.
    EXPECT_EQ(Bytes(frames[1].end() - kApChallengeBytes, frames[1].end()),
              Bytes(s->Challenge, s->Challenge + kApChallengeBytes));
    const auto lines = Dissect(frames,
                               "-e wlan.fc.type_subtype -e wlan.fixed.auth.alg -e wlan.fixed.auth_seq "
                               "-e wlan.fixed.status_code -e wlan.fixed.aid -e wlan.fixed.reason_code "
                               "-e wlan.extended_supported_rates -e wlan.tag.length");
    ASSERT_EQ(lines.size(), 6u);
    // Shared key algorithm 1, sequence 2, status 0, and a single tag of 128 bytes, the challenge.
    // The second authentication frame is covered by the byte comparison above.
    EXPECT_EQ(lines[0], "0x000b|1|0x0002|0x0000||||128");
    EXPECT_EQ(lines[2], "0x0001|||0x0000|0x0005||" + kOfdmHex + "|4,8");
    // Status 17 prints as 0x0011. The tag lengths 4 and 8 are the supported and extended rates set
    // up by the fixture.
    EXPECT_EQ(lines[3], "0x0003|||0x0011|0x0005||" + kOfdmHex + "|4,8");
    EXPECT_EQ(lines[4], "0x000a|||||0x0004||");
    EXPECT_EQ(lines[5], "0x000c|||||0x0002||");
}

TEST_F(ApFramesTest, NinthFrameWithEveryBufferInFlightIsDropped) {
    ApStation* s = Station(1, false);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    // The frames stay queued, so no buffer comes back between the calls and the ninth finds the
    // free list empty. The sender drops it silently, which is why only the queue length can show
    // it.
    for (int i = 0; i < 9; ++i) Ap_SendDisassoc(a, s->Mac, 3, &irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    EXPECT_EQ(TakeManagement().size(), kApMgmtBufferCount);
    // Still 0 after TakeManagement(), which frees the packets but returns no management buffer.
    EXPECT_EQ(a->Ap.MgmtBufferFree.Count, 0u);
}

}  // namespace
