// Tests of the transmit framing: LLC/SNAP encapsulations, MPDU lengths by
// cipher and QoS, fragmentation at the threshold, addresses by operating
// mode, QoS TID from 802.1Q or the IPv4 TOS, the IV and CCMP header bytes,
// the clear-text rule of EAPOL, PLCP lengths, management-frame rates, and
// refused packets.
#include "driver/mac/tx_framing_test_support.h"

#include <cstdint>

#include "driver/mac/tx_device_header.h"
#include "driver/mac/tx_wlan_header.h"

namespace {

using framing_test::Bytes;
using framing_test::Ethernet;
using framing_test::kBroadcast;
using framing_test::kBssid;
using framing_test::kOwn;
using framing_test::kPeer;

// Drives Tx_TransmitFrame and its header builders through the fixture and compares the queued
// result byte by byte. A typical test sets adapter fields, sends an Ethernet packet, takes the
// fragments off the queue and looks at device header, 802.11 header, body and MIC separately. Most
// settings persist on the adapter between the cases of a loop, so a case has to set the fields it
// depends on. Rate selection, PLCP lengths and fragment counts are also called directly, since
// their edge values are hard to reach through a whole frame.
class TxFramingTest : public framing_test::FramingFixture {};

Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
// The left operand is taken by value, so appending does not change the caller's bytes.
Bytes Cat(Bytes x, const Bytes& y) {
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

TEST_F(TxFramingTest, LlcSnapEncapsulations) {
    struct Case {
        USHORT type;
        Bytes prefix;  // what precedes the payload in the 802.11 body
    } cases[] = {
        {0x0800, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00}},
        {0x86DD, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x86, 0xDD}},
        {0x8137, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x81, 0x37}},
        {0x80F3, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8, 0x80, 0xF3}},
        {0x0040, {}},  // an 802.3 length: its own LLC follows as it is
    };
    for (const Case& c : cases) {
        const Bytes frame = Ethernet(kPeer, kOwn, c.type, 64);
        const Bytes before = frame;
        ASSERT_EQ(Send(frame, 0x08, 0, 0, 20), NDIS_STATUS_PENDING);
        auto fragments = Take();
        ASSERT_EQ(fragments.size(), 1u);
        const Bytes payload(frame.begin() + 14, frame.end());
        // Ethernet II bodies are six prefix bytes, the two type bytes and the payload. For 0x0040,
        // which is 64 and therefore a length, the body is the bare payload.
        Bytes expected = c.prefix.empty() ? payload : Cat(c.prefix, payload);
        EXPECT_EQ(fragments[0].body, expected) << std::hex << c.type;
        // The body starts at 6 in the copy when the SNAP prefix replaced the source address, and
        // at 14 when the whole Ethernet header is skipped.
        EXPECT_EQ(fragments[0].descriptor->CopyBuffer->DataOffset, c.prefix.empty() ? 14u : 6u);
        EXPECT_EQ(frame, before);  // the sender's packet is not modified
    }
}

TEST_F(TxFramingTest, MpduLengthsByCipherAndQos) {
    // A 1514-byte IPv4 packet: body 1508 (SNAP 6 + type 2 + 1500).
    a->PortOpen = 1;
    // Expected lengths add up from 24 header + 1508 body + 4 FCS = 1536. Cipher 1 adds an 8-byte
    // header and an 8-byte MIC (1552), cipher 4 adds 8 IV + 8 Michael + 4 ICV (1556), cipher 2
    // adds 4 IV + 4 ICV (1544). QoS control adds 2 to each.
    struct Case {
        UCHAR enc;
        UCHAR wmm;
        ULONG mpdu;
        UCHAR cls;
    } cases[] = {
        {0, 0, 1536, 0x15}, {1, 0, 1552, 0x0D}, {4, 0, 1556, 0x11}, {2, 0, 1544, 0x11},
        {0, 1, 1538, 0x15}, {1, 1, 1554, 0x0D}, {4, 1, 1558, 0x11},
    };
    for (const Case& c : cases) {
        a->WmmAssociation = c.wmm;
        const UCHAR queue = c.wmm ? 1 : 0;
        ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 1500), 0x08, c.enc, queue), NDIS_STATUS_PENDING);
        auto f = Take(queue);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].le16(1), c.mpdu) << int(c.enc) << " wmm " << int(c.wmm);
        // The queue occupies the top two bits and the class the low ones: queue 1 with class 0x0D
        // gives 0x4D.
        EXPECT_EQ(f[0].device[18], (queue << 6) | c.cls);
        // An unfragmented frame has no successor, so the next-fragment length is zero.
        EXPECT_EQ(f[0].le16(26), 0u);
        EXPECT_EQ(f[0].body.size(), 1508u);
        // Device header, 802.11 header and body make three pieces; the Michael MIC is a fourth.
        EXPECT_EQ(f[0].pieces, c.enc == 4 ? 4u : 3u);
        EXPECT_EQ(f[0].mic.size(), c.enc == 4 ? 8u : 0u);
        EXPECT_EQ(bool(f[0].device[11] & 0x40), c.enc != 0);
        // MPDU length = carried bytes + FCS and the device's ICV / MIC.
        const ULONG added = c.enc == 0 ? 4 : c.enc == 1 ? 12 : 8;
        // Cipher 1 has its MIC appended by the device, so 4 + 8 = 12 bytes are not in the queued
        // pieces. For cipher 4 the Michael MIC is already queued, and just FCS and ICV (4 + 4) are
        // added.
        EXPECT_EQ(f[0].mpdu().size() + added, c.mpdu);
    }
}

TEST_F(TxFramingTest, FragmentsAtTheThresholdShareOneCopy) {
    a->FragmentThresholdInUse = 500;
    a->PortOpen = 1;
    for (UCHAR enc : {UCHAR{0}, UCHAR{4}}) {
        const Bytes frame = Ethernet(kPeer, kOwn, 0x0800, 1500);
        ASSERT_EQ(Send(frame, 0x08, enc, 0, 333), NDIS_STATUS_PENDING);
        auto f = Take();
        ASSERT_EQ(f.size(), 4u);
        const ULONG mic = enc == 4 ? 8 : 0;
        // Per-fragment overhead: 24 header + 4 FCS = 28; TKIP adds 8 IV and 4 ICV for 40. The
        // Michael MIC is not in it, because it occurs once, in the last fragment.
        const ULONG overhead = enc == 4 ? 40 : 28;
        const ULONG own[] = {500, 500, 500, 8 + mic};
        // The third fragment announces 8 bytes plus the MIC, not a full threshold: a wrong value
        // here would show just at the last-but-one fragment.
        const ULONG next[] = {500, 500, 8 + mic, 0};
        Bytes body;
        for (ULONG j = 0; j < 4; ++j) {
            EXPECT_EQ(f[j].le16(1), own[j] + overhead) << j;
            EXPECT_EQ(f[j].le16(26), next[j] ? next[j] + overhead : 0) << j;
            // The low four bits of sequence control hold the fragment number; the sequence number
            // itself is left at zero.
            EXPECT_EQ(f[j].wlan[22], j);                           // fragment number
            EXPECT_EQ(bool(f[j].wlan[1] & 0x04), j != 3);          // More Fragments
            EXPECT_EQ(f[j].descriptor->CopyBuffer, f[0].descriptor->CopyBuffer);
            EXPECT_EQ(f[j].descriptor->LastFragment, j == 3);
            body = Cat(body, f[j].body);
        }
        EXPECT_EQ(f[3].body.size(), 8u);
        EXPECT_EQ(f[3].mic.size(), mic);
        // Joined in order, the shares give the SNAP header once, followed by the whole payload,
        // with no gap or overlap.
        EXPECT_EQ(body, Cat({0xAA, 0xAA, 3, 0, 0, 0, 8, 0}, Bytes(frame.begin() + 14, frame.end())));
    }
}

TEST_F(TxFramingTest, FragmentCountEdges) {
    a->FragmentThresholdInUse = 500;
    EXPECT_EQ(Tx_FragmentCount(a, 0), 1u);
    EXPECT_EQ(Tx_FragmentCount(a, 500), 1u);
    EXPECT_EQ(Tx_FragmentCount(a, 501), 2u);
    a->FragmentThresholdInUse = 100;  // raised to 256 and kept
    // (513 + 255) / 256 = 3. At the unraised threshold of 100 the count would have been 6.
    EXPECT_EQ(Tx_FragmentCount(a, 513), 3u);
    EXPECT_EQ(a->FragmentThresholdInUse, 256u);
    a->FragmentThresholdInUse = 0;
    EXPECT_EQ(Tx_FragmentCount(a, 2000), 1u);
}

TEST_F(TxFramingTest, AddressesByOperatingMode) {
    // Modes 0 and 3 address the peer directly with the BSSID third; mode 1 sends through the
    // access point (To DS), mode 4 sends as the access point (From DS). No acknowledgement is
    // expected when address 1 is a group address, so a broadcast in mode 1, whose address 1 is the
    // BSSID, still expects one.
    struct Case {
        UCHAR mode;
        UCHAR fc;
        const UCHAR* da;
        const UCHAR *a1, *a2, *a3;
        UCHAR flags;
        bool noAck;
    } cases[] = {
        {1, 0x08, kPeer, kBssid, kOwn, kPeer, 0x01, false},
        {1, 0x08, kBroadcast, kBssid, kOwn, kBroadcast, 0x01, false},
        {0, 0x08, kPeer, kPeer, kOwn, kBssid, 0x00, false},
        {0, 0x08, kBroadcast, kBroadcast, kOwn, kBssid, 0x00, true},
        {3, 0x08, kPeer, kPeer, kOwn, kBssid, 0x00, false},
        {4, 0x08, kPeer, kPeer, kBssid, kOwn, 0x02, false},
        {1, 0x40, kBroadcast, kBroadcast, kOwn, kBroadcast, 0x00, true},  // probe request
        {1, 0xB0, kBssid, kBssid, kOwn, kBssid, 0x00, false},
    };
    for (const Case& c : cases) {
        a->OperatingMode = c.mode;
        ASSERT_EQ(Send(Ethernet(c.da, kOwn, 0x0800, 10), c.fc), NDIS_STATUS_PENDING);
        auto f = Take();
        ASSERT_EQ(f.size(), 1u);
        const Bytes& h = f[0].wlan;
        ASSERT_EQ(h.size(), 24u);
        EXPECT_EQ(h[0], c.fc);
        EXPECT_EQ(h[1], c.flags) << int(c.mode) << " " << int(c.fc);
        EXPECT_EQ(Slice(h, 4, 6), Bytes(c.a1, c.a1 + 6)) << int(c.mode) << " " << int(c.fc);
        EXPECT_EQ(Slice(h, 10, 6), Bytes(c.a2, c.a2 + 6)) << int(c.mode) << " " << int(c.fc);
        EXPECT_EQ(Slice(h, 16, 6), Bytes(c.a3, c.a3 + 6)) << int(c.mode) << " " << int(c.fc);
        // Duration and sequence control leave the driver as zero in an unfragmented frame.
        EXPECT_EQ(h[2] | h[3] | h[22] | h[23], 0);
        EXPECT_EQ(bool(f[0].device[11] & 0x02), c.noAck) << int(c.mode) << " " << int(c.fc);
    }
}

TEST_F(TxFramingTest, QosTidFrom8021QOrTos) {
    a->WmmAssociation = 1;
    struct Case {
        UCHAR policy;
        ULONG tag;  // 802.1Q information
        UCHAR tid;
    } cases[] = {{0, 0, 5}, {1, 0, 0}, {0, 6, 6}, {1, 0x0123 << 4 | 3, 3}, {2, 6, 5}};
    for (const Case& c : cases) {
        a->QosTagPolicy = c.policy;
        Bytes frame = Ethernet(kPeer, kOwn, 0x0800, 40);
        frame[14] = 0x45;
        frame[15] = 0xB8;  // type of service: DSCP 46
        NDIS_PACKET* packet = Packet(frame, 15);
        // The 802.1Q information is stored in the pointer-sized slot itself, not behind a pointer.
        NDIS_PER_PACKET_INFO_FROM_PACKET(packet, Ieee8021QInfo) =
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.tag));
        EXPECT_EQ(Tx_PacketPriority(a, packet), c.tid);
        KIRQL irql;
        // The packet is sent without the fixture's Send so that it can carry the tag; the test
        // therefore takes the lock that Tx_TransmitFrame requires.
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        ASSERT_EQ(Tx_TransmitFrame(a, packet, 0x08, 0, TX_KIND_INTERNAL, nullptr, 1), NDIS_STATUS_PENDING);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        auto f = Take(1);
        ASSERT_EQ(f.size(), 1u);
        ASSERT_EQ(f[0].wlan.size(), 26u);
        // Data 0x08 becomes QoS data 0x88, with two more header bytes: the TID and a zero.
        EXPECT_EQ(f[0].wlan[0], 0x88);
        EXPECT_EQ(f[0].wlan[24], c.tid);
        EXPECT_EQ(f[0].wlan[25], 0);
    }
    // Management frames carry no QoS control.
    ASSERT_EQ(Send(Ethernet(kBssid, kOwn, 0x0800, 10), 0xB0, 0, 3), NDIS_STATUS_PENDING);
    EXPECT_EQ(Take(3)[0].wlan.size(), 24u);
}

TEST_F(TxFramingTest, SecurityHeaderBytes) {
    a->PortOpen = 1;
    auto header = [&](UCHAR enc) {
        // EXPECT instead of ASSERT, since ASSERT returns without a value and this lambda returns
        // bytes.
        EXPECT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 10), 0x08, enc), NDIS_STATUS_PENDING);
        auto f = Take();
        EXPECT_TRUE(f[0].wlan[1] & 0x40);
        // Cuts off the 24-byte 802.11 header, leaving the IV or CCMP header to compare.
        return Slice(f[0].wlan, 24, f[0].wlan.size() - 24);
    };
    // The first TKIP frame after a reset carries TSC 1.
    EXPECT_EQ(header(4), (Bytes{0x00, 0x20, 0x01, 0x20, 0, 0, 0, 0}));
    EXPECT_EQ(header(4), (Bytes{0x00, 0x20, 0x02, 0x20, 0, 0, 0, 0}));
    // The 16-bit part wraps into the 32-bit part.
    a->TxIvLow = 0xFFFF;
    a->TxIvHigh = 0x01020304;
    // The low half goes from 0xFFFF to 0 and carries, so 0x01020304 becomes 0x01020305, sent low
    // byte first.
    EXPECT_EQ(header(4), (Bytes{0x00, 0x20, 0x00, 0x20, 0x05, 0x03, 0x02, 0x01}));
    a->TxIvLow = 0x12FF;
    // 0x12FF + 1 = 0x1300: high byte 0x13, then the WEP seed byte (0x13 | 0x20) & 0x7F = 0x33,
    // then low byte 0x00. The fourth byte has the extended-IV bit.
    EXPECT_EQ(header(4), (Bytes{0x13, 0x33, 0x00, 0x20, 0x05, 0x03, 0x02, 0x01}));
    a->TxIvLow = 0x12FF;
    a->DefaultKeyIndex = 1;
    // CCMP sends the low byte first and has a reserved zero in third place. Key id 1 goes into the
    // top two bits: 0x20 | 1 << 6 = 0x60.
    EXPECT_EQ(header(1), (Bytes{0x00, 0x13, 0x00, 0x60, 0x05, 0x03, 0x02, 0x01}));
    // WEP: three IV bytes and the key id.
    a->WepIvIncrement = 1;
    a->WepIv = 0x00ABCDEF;
    a->DefaultKeyIndex = 2;
    // The counter is advanced before use: 0xABCDEF + 1 = 0xABCDF0, low byte first, then key id 2
    // << 6 = 0x80.
    EXPECT_EQ(header(3), (Bytes{0xF0, 0xCD, 0xAB, 0x80}));
    a->WepIvIncrement = 0;
    const Bytes random = header(2);
    EXPECT_EQ(random.size(), 4u);
    // Without the increment the IV cannot be predicted, so the test just requires that the stored
    // value is no longer the one sent before.
    EXPECT_NE(a->WepIv, 0x00ABCDF0u);
    // A station's own counter in access-point mode, key id 0.
    a->OperatingMode = 4;
    ApStation& station = a->Ap.Stations[0];
    std::memcpy(station.Mac, kPeer, 6);
    station.Aid = 1;
    a->Ap.StationList.Head = a->Ap.StationList.Tail = &station;
    // The packet number restarts at 1 because the station has its own counter, and the key id is 0
    // although DefaultKeyIndex is still 2.
    EXPECT_EQ(header(1), (Bytes{0x01, 0x00, 0x00, 0x20, 0, 0, 0, 0}));
    EXPECT_EQ(station.TxIvLow, 1);
}

TEST_F(TxFramingTest, EapolClearUntilThePortOpens) {
    struct Case {
        UCHAR portOpen, dtSystem, whql;
        bool encrypted;
    } cases[] = {{0, 0, 0, false}, {1, 0, 0, true}, {1, 1, 0, false}, {1, 0, 1, false}};
    for (const Case& c : cases) {
        a->PortOpen = c.portOpen;
        a->DtSystem = c.dtSystem;
        a->WHQLOn = c.whql;
        ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x888E, 95), 0x08, 1), NDIS_STATUS_PENDING);
        auto f = Take();
        const UCHAR cls = f[0].device[18] & 0x1F;
        EXPECT_EQ(cls, c.encrypted ? 0x0D : 0x15);
        EXPECT_EQ(bool(f[0].device[11] & 0x40), c.encrypted);
        EXPECT_EQ(bool(f[0].wlan[1] & 0x40), c.encrypted);
        EXPECT_EQ(f[0].wlan.size(), c.encrypted ? 32u : 24u);
        // The body is 95 + 8 SNAP and type bytes = 103. Clear frames add 24 + 4, encrypted ones a
        // further 8-byte header and 8-byte MIC.
        EXPECT_EQ(f[0].le16(1), 103u + (c.encrypted ? 44 : 28));
    }
}

TEST_F(TxFramingTest, PlcpLengths) {
    // The PLCP length is air time in microseconds. CCK rates round up: 12288 bits at 5.5 Mb/s take
    // 2234.2, so 2235. The listed OFDM rates cut the fraction: 12288 / 54 = 227.6 gives 227. At 11
    // Mb/s, 1118 µs could hold 1537 bytes, so length 1536 needs the extension bit 0x80 and 1537
    // does not. The last case shows the result kept to 16 bits.
    struct Case {
        UCHAR rate;
        ULONG length;
        USHORT plcp;
        UCHAR service;
    } cases[] = {
        {0, 1536, 12288, 0}, {1, 1536, 6144, 0},  {2, 1536, 2235, 0}, {2, 11, 16, 0},
        {3, 1536, 1118, 0x80}, {3, 1540, 1120, 0}, {3, 1537, 1118, 0}, {3, 1, 1, 0},
        {3, 7, 6, 0x80},     {4, 1536, 2048, 0},  {5, 1536, 1365, 0}, {7, 100, 44, 0},
        {11, 1536, 227, 0},  {11, 14, 2, 0},      {0, 9000, 72000 & 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so an output left unwritten is noticed.
        USHORT plcp = 0xFFFF;
        UCHAR service = 0xFF;
        Tx_PlcpLength(c.rate, c.length, &plcp, &service);
        EXPECT_EQ(plcp, c.plcp) << int(c.rate) << " " << c.length;
        EXPECT_EQ(service, c.service) << int(c.rate) << " " << c.length;
    }
}

TEST_F(TxFramingTest, RateCodesAndManagementRates) {
    // Data frames follow the chosen rate, except that a CCK rate in band 2 goes out as 0x1B.
    // Management frame 0xB0 uses a low basic code instead, while 0xF0 keeps the data rate.
    // Preamble mode 2 adds 0x20; rate 0 then yields 0x21, code 1, as 1 Mb/s has no short preamble.
    struct Case {
        UCHAR fc;
        ULONG band;
        ULONG rfType;
        UCHAR txRate;
        UCHAR preambleMode;
        UCHAR code;
    } cases[] = {
        {0x08, 3, 2, 11, 1, 0x1C}, {0x08, 3, 2, 4, 1, 0x1B}, {0x08, 3, 2, 3, 1, 0x03},
        {0x08, 3, 2, 3, 2, 0x23},  {0x08, 3, 2, 0, 2, 0x21}, {0xB0, 3, 2, 11, 1, 0x01},
        {0xB0, 3, 8, 11, 1, 0x00}, {0xB0, 2, 2, 11, 1, 0x1B}, {0xF0, 3, 2, 11, 1, 0x1C},
        {0x08, 2, 2, 2, 1, 0x1B},
    };
    a->OperatingMode = 0;  // no peer entry: the own list's top rate
    a->CurrentChannel = 6;
    for (const Case& c : cases) {
        a->BandMode = c.band;
        a->RfType = c.rfType;
        a->PreambleMode = c.preambleMode;
        // The own list holds the rate indexes in ascending order, so a count of txRate + 1 makes
        // txRate its top entry.
        a->AllowedRateCount = c.txRate + 1u;
        // Needed for the cases above rate 3: without it an unknown ad hoc peer is limited to CCK.
        a->IBSS_G_Mode = 1;
        ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 10), c.fc), NDIS_STATUS_PENDING);
        auto f = Take();
        EXPECT_EQ(f[0].device[0], c.code) << std::hex << int(c.fc) << " band " << c.band << " rf " << c.rfType
                                          << " rate " << int(c.txRate);
        EXPECT_EQ(a->TxRateIndex, 11);  // restored after each header
    }
    // 11 Mb/s with 1536 bytes: PLCP 1118 and the extension bit.
    a->BandMode = 3;
    a->PreambleMode = 1;
    a->AllowedRateCount = 4;
    a->IBSS_G_Mode = 0;
    ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 1500)), NDIS_STATUS_PENDING);
    auto f = Take();
    EXPECT_EQ(f[0].device[0], 0x03);
    // 1536 bytes at 11 Mb/s take 1117.1 µs, rounded up to 1118; the rounding adds room for a whole
    // byte, hence 0x80 below.
    EXPECT_EQ(f[0].le16(20), 1118u);
    EXPECT_EQ(f[0].device[22], 0x80);
    EXPECT_EQ(a->DataRateIndex, 3);
}

TEST_F(TxFramingTest, PeerRateAndAdHocDefaults) {
    // Infrastructure: the access point's peer entry at its current position.
    a->PeerTable.Count = 1;
    PeerEntry& ap = a->PeerTable.Entries[0];
    std::memcpy(ap.Mac, kBssid, 6);
    const UCHAR rates[] = {0, 1, 2, 3};
    std::memcpy(ap.UsableRates, rates, 4);
    ap.UsableCount = 4;
    ap.TopRatePosition = 3;
    ap.CurrentRatePosition = 2;
    UCHAR rate = 0, preamble = 0;
    TxDescriptor d{};
    // The current position (2) decides, not the top position (3).
    EXPECT_EQ(Tx_SelectRate(a, kBssid, &rate, &preamble, &d), 2);
    EXPECT_EQ(preamble, 0);
    ap.Capability = 0x20;
    Tx_SelectRate(a, kBssid, &rate, &preamble, &d);
    EXPECT_EQ(preamble, 0x20);
    ap.UsableCount = 0;
    // With no usable rates the position is not followed: the answer is 3, where position 2 would
    // have given 2.
    EXPECT_EQ(Tx_SelectRate(a, kBssid, &rate, &preamble, &d), 3);
    // A corrupt position past the rate list reads its last entry.
    ap.UsableCount = 4;
    ap.CurrentRatePosition = 200;
    EXPECT_EQ(Tx_SelectRate(a, kBssid, &rate, &preamble, &d), 3);

    // Ad hoc, unknown peer: the highest CCK rate of the own list.
    a->OperatingMode = 0;
    EXPECT_EQ(Tx_SelectRate(a, kPeer, &rate, &preamble, &d), 3);
    // A broadcast has to reach stations of any speed, so it gets the lowest rate although the list
    // goes higher.
    EXPECT_EQ(Tx_SelectRate(a, kBroadcast, &rate, &preamble, &d), 0);
    const UCHAR noEleven[] = {0, 1, 2, 4, 5, 6};
    std::memcpy(a->AllowedRateList, noEleven, sizeof noEleven);
    a->AllowedRateCount = sizeof noEleven;
    // Index 3 is missing from this list, so 2 is the highest CCK entry; the OFDM entries 4 to 6
    // are passed over.
    EXPECT_EQ(Tx_SelectRate(a, kPeer, &rate, &preamble, &d), 2);
    a->IBSS_G_Mode = 1;
    // In G mode the limit to CCK falls away and the top of the own list is used.
    EXPECT_EQ(Tx_SelectRate(a, kPeer, &rate, &preamble, &d), 6);
}

TEST_F(TxFramingTest, RefusalsQueueNothing) {
    // Fewer free descriptors than fragments + 1.
    a->FragmentThresholdInUse = 500;
    while (a->TxFreeList[0].Count > 4) Tx_TakeHead(a->TxFreeList[0]);
    // 1508 bytes at 500 need four fragments, and four descriptors are free; the required fifth is
    // missing.
    EXPECT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 1500)), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(a->TxPendingList[0].Count, 0u);
    // The refusal came before a copy buffer was taken, so the pool still has its four.
    EXPECT_EQ(a->TxCopyBufferFree.Count, 4u);
    // No copy buffer free.
    a->FragmentThresholdInUse = 2346;
    while (a->TxCopyBufferFree.Head) {
        TxCopyBuffer* unused = nullptr;
        Tx_AllocCopyBuffer(a, &unused);
    }
    // One fragment needs two descriptors and four are free, so the empty copy pool alone causes
    // this refusal.
    EXPECT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 100)), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(a->TxPendingList[0].Count, 0u);
}

TEST_F(TxFramingTest, PacketsNoCopyBufferCanHoldAreRefused) {
    struct Case {
        ULONG length;
        NDIS_STATUS status;
    } cases[] = {{13, NDIS_STATUS_FAILURE}, {14, NDIS_STATUS_PENDING}, {2328, NDIS_STATUS_PENDING},
                 {2329, NDIS_STATUS_FAILURE}, {4073, NDIS_STATUS_FAILURE}};
    // Threshold 0 turns fragmentation off, so an accepted length gives exactly one fragment.
    a->FragmentThresholdInUse = 0;
    for (const Case& c : cases) {
        Bytes frame = Ethernet(kPeer, kOwn, 0x0040, 4100);
        frame.resize(c.length);
        // The counter runs on through the loop, so the difference is tested, not the total.
        const ULONG refusedBefore = a->TxBadLengthFrames;
        EXPECT_EQ(Send(frame, 0xF0), c.status) << c.length;
        auto f = Take();
        EXPECT_EQ(f.size(), c.status == NDIS_STATUS_PENDING ? 1u : 0u);
        EXPECT_EQ(a->TxBadLengthFrames - refusedBefore, c.status == NDIS_STATUS_PENDING ? 0u : 1u);
    }
    // More fragments than a queue has descriptors can never start.
    BuildLists(3, 2);
    a->FragmentThresholdInUse = 256;
    // 600 + 8 = 608 bytes make three fragments, and 3 + 1 exceeds the three descriptors. The next
    // packet, 408 bytes, makes two and just fits.
    EXPECT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 600)), NDIS_STATUS_FAILURE);
    EXPECT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 400)), NDIS_STATUS_PENDING);
    EXPECT_EQ(Take().size(), 2u);
}

TEST_F(TxFramingTest, DeviceHeaderFlagsAndSlotRequest) {
    struct Case {
        UCHAR rateCount;  // own list 0..count-1: the top is the frame's rate
        ULONG rts;
        UCHAR useProtection;
        USHORT overrideMode;
        ULONG debug;
        const UCHAR* da;
        UCHAR flags;
        UCHAR slot;
    } cases[] = {
        {4, 500, 0, 0, 0, kPeer, 0x21, 5},       // CCK above the RTS threshold: RTS/CTS
        {12, 500, 0, 0, 0, kPeer, 0x81, 10},     // OFDM: CTS-to-self instead
        {12, 500, 0, 0, 0, kBroadcast, 0x01, 5}, // group DA: no RTS
        {12, 2347, 1, 0, 0, kPeer, 0x81, 10},    // ERP protection
        {12, 2347, 0, 1, 0, kPeer, 0x81, 10},    // forced by the override
        {12, 500, 1, 2, 0, kPeer, 0x01, 5},      // override 2 clears it
        {4, 2347, 1, 0, 1, kPeer, 0x00, 5},      // CCK: no protection; debug bit: no new access
    };
    for (const Case& c : cases) {
        a->AllowedRateCount = c.rateCount;
        a->RtsThresholdInUse = c.rts;
        a->UseProtection = c.useProtection;
        a->ProtectionOverride = c.overrideMode;
        a->DebugSwitchWord = c.debug;
        ASSERT_EQ(Send(Ethernet(c.da, kOwn, 0x0800, 1000)), NDIS_STATUS_PENDING);
        auto f = Take();
        EXPECT_EQ(f[0].device[11], c.flags) << int(c.rateCount) << " " << c.rts;
        EXPECT_EQ(a->SlotTimingRequest, c.slot) << int(c.rateCount) << " " << c.rts;
        // The device header carries the BSSID here whatever the destination address is.
        EXPECT_EQ(Slice(f[0].device, 12, 6), Bytes(kBssid, kBssid + 6));
    }
}

TEST_F(TxFramingTest, TransmitBurstMarksFramesBehindTheFirst) {
    // Five frames stay queued together, each with its own copy, so eight copy buffers are set up
    // instead of the usual four.
    BuildLists(kPerQueue, 8);
    a->TxBurst_Mode = 3;
    a->MediaConnected = 1;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 100)), NDIS_STATUS_PENDING);
    auto f = Take();
    ASSERT_EQ(f.size(), 5u);
    USHORT plcp = 0;
    UCHAR service = 0;
    // 100 payload + 8 SNAP and type + 28 header and FCS = 136 bytes, which is 1088 bits / 54 = 20
    // µs after truncation.
    Tx_PlcpLength(11, 100 + 8 + 28, &plcp, &service);
    // Alone on the queue: not a burst. Then a burst of three, and the next one.
    const UCHAR byte0[] = {0x1C, 0x1C, 0x9C, 0x9C, 0x1C};
    const UCHAR byte11[] = {0x81, 0x81, 0x00, 0x00, 0x81};
    // A frame that opens a burst announces the time of three frames (60 µs), while the followers
    // give their own 20. The followers also have 0x80 set in byte 0 and a zero byte 11.
    const ULONG length[] = {plcp, 3u * plcp, plcp, plcp, 3u * plcp};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f[i].device[0], byte0[i]) << i;
        EXPECT_EQ(f[i].device[11], byte11[i]) << i;
        EXPECT_EQ(f[i].le16(20), length[i]) << i;
    }
}

TEST_F(TxFramingTest, RateClassRequestsMoveTheirStates) {
    // A count n makes index n - 1 the frame's rate, so 12 means 54 Mb/s and 4 means 11 Mb/s.
    // Taking the frame afterwards leaves the queue empty for the next send.
    auto send = [&](UCHAR rateCount) {
        a->AllowedRateCount = rateCount;
        ASSERT_EQ(Send(Ethernet(kPeer, kOwn, 0x0800, 10)), NDIS_STATUS_PENDING);
        Take();
    };
    // RF type 5 in test beacon mode: receiver gain by rate class.
    a->OperatingMode = 3;
    a->RfType = 5;
    // The request values are written by hand before most sends, so that one state change is tested
    // at a time: 1 becomes 2 on an OFDM frame, 0 becomes 3 on a CCK frame.
    a->RfGainRequest = 1;
    send(12);
    EXPECT_EQ(a->RfGainRequest, 2);
    a->RfGainRequest = 0;
    send(4);
    EXPECT_EQ(a->RfGainRequest, 3);
    a->TestTxActive = 1;
    a->RfGainRequest = 0;
    send(4);
    // While TestTxActive is set the same CCK frame leaves the request alone.
    EXPECT_EQ(a->RfGainRequest, 0);
    a->TestTxActive = 0;
    // RF types 8/9: power-level zero and step by the 1 and 2 Mb/s rates.
    a->OperatingMode = 1;
    a->RfType = 8;
    a->AntennaFeature = 1;
    send(2);  // 2 Mb/s
    EXPECT_EQ(a->TxPowerZeroRequest, 1);
    a->TxPowerZeroRequest = 2;
    a->PowerLevelReduction = 1;
    send(1);  // 1 Mb/s
    // A 1 Mb/s frame takes the zero request from 2 back to 0 and, with a power reduction set,
    // raises the step request.
    EXPECT_EQ(a->TxPowerZeroRequest, 0);
    EXPECT_EQ(a->TxPowerStepRequest, 1);
    // State 2 followed by a faster frame moves to 3, the way back out of the step.
    a->TxPowerStepRequest = 2;
    send(12);
    EXPECT_EQ(a->TxPowerStepRequest, 3);
    a->BandPowerWordRequest = 1;
    send(12);
    EXPECT_EQ(a->BandPowerWordRequest, 2);
    // Edge channel 1 with RF type 4.
    a->RfType = 4;
    a->EdgeChannelTweak = 1;
    a->CurrentChannel = 1;
    send(9);  // 24 Mb/s
    EXPECT_EQ(a->EdgeChannelRfState, 1);
    // From state 2 the outcome depends on the next rate: 54 Mb/s leads to 3, a CCK rate to 4, so
    // the state is set to 2 again before the second send.
    a->EdgeChannelRfState = 2;
    send(12);
    EXPECT_EQ(a->EdgeChannelRfState, 3);
    a->EdgeChannelRfState = 2;
    send(4);
    EXPECT_EQ(a->EdgeChannelRfState, 4);
}

}  // namespace
