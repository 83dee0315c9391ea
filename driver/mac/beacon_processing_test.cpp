// Beacon processing while connected: the TIM check, the management-frame
// pass (reason codes, ERP protection, preamble and slot time, channel
// switch announcements, statistics, ad-hoc peer rates, the soft access
// point's overlap protection, the inactivity reconnect), the receive path's
// own-network and post-evacuation supervision, the ad-hoc link-up and the
// rate sort. Every frame lives in a receive buffer of exactly its own size,
// so that a read past the frame area is caught by the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "driver/core/driver_services.h"
#include "driver/core/rx_records.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/phy/phy_test_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

// The same values BandMode takes in the adapter; 3 is the one Mgt_FollowBeaconChannel requires
// before it compares DS channels.
constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;

// First byte 0x02 marks a locally administered unicast address. BeaconRig installs kOwn as
// CurrentBssid, so a frame counts as the own network's or a stranger's by which of the two
// constants it carries.
const Bytes kOwn = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kOther = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};

// The length byte is taken from the body, so the element is well formed for bodies up to 255
// bytes. Tests that need a lying length write the raw bytes themselves or patch byte 1 afterwards.
Bytes element(UCHAR id, const Bytes& body) {
    Bytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Default-constructed, it describes a beacon of the own network without elements; each test
// changes just the fields its case is about.
struct FrameSpec {
    UCHAR fc0 = 0x80;  // beacon
    UCHAR fc1 = 0;
    // Kept apart from bssid because the code under test looks at different addresses:
    // Mgt_FollowBeaconChannel compares address 2 alone, while other checks turn on address 3. A
    // frame from a complete stranger must set both.
    Bytes transmitter = kOwn;  // address 2
    Bytes bssid = kOwn;        // address 3
    USHORT capability = 0x0001;
    Bytes elements;
    UCHAR signal = 40;         // trailer byte at L - 4
    bool management = true;    // fixed beacon fields before the elements
    // Without a trailer the elements end exactly at the end of the buffer. The element walks still
    // set aside the last nine bytes, so such elements fall wholly or partly outside the walked
    // range.
    bool trailer = true;
};

// A received frame in a receive buffer of exactly 24 + L bytes: device
// bytes, the 802.11 header at 5, the beacon's fixed fields at 29, the
// elements at 41 and a 9-byte trailer. `raw` replaces everything after the
// header (body bytes as given, no trailer unless included).
struct RxFrame {
    // record points at descriptor and descriptor at buffer, all inside one object, so an RxFrame
    // must stay where it was constructed for as long as the record is in use.
    std::unique_ptr<UCHAR[]> buffer;
    RxDescriptor descriptor{};
    RxPacketRecord record{};

    explicit RxFrame(const Bytes& area) {
        buffer = std::make_unique<UCHAR[]>(kRxFrameAreaOffset + area.size());
        std::memset(buffer.get(), 0, kRxFrameAreaOffset);
        // An empty area is a real case (length 0 in the truncation test); the data pointer of an
        // empty vector may be null and must not reach memcpy.
        if (!area.empty()) std::memcpy(buffer.get() + kRxFrameAreaOffset, area.data(), area.size());
        // The length word gives the area size without the bytes in front of the area; Bp_GetFrame
        // reads it back and caps it at kRxFrameAreaBytes.
        Rx_WriteLe32(buffer.get() + kRxLengthOffset, static_cast<ULONG>(area.size()));
        descriptor.FrameBuffer = buffer.get();
        record.DescriptorHead = record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
    explicit RxFrame(const FrameSpec& f) : RxFrame(build(f)) {}

    // Lays down 5 device bytes, frame control and duration (5 to 8), address 1 as broadcast (9 to
    // 14), address 2 (15 to 20), address 3 (21 to 26) and sequence control (27 and 28). The total
    // of 29 bytes is where the body begins.
    static Bytes header(const FrameSpec& f) {
        Bytes b(5, 0);
        b.insert(b.end(), {f.fc0, f.fc1, 0, 0});
        b.insert(b.end(), 6, 0xFF);
        b.insert(b.end(), f.transmitter.begin(), f.transmitter.end());
        b.insert(b.end(), f.bssid.begin(), f.bssid.end());
        b.insert(b.end(), {0x10, 0x00});
        return b;
    }
    static Bytes build(const FrameSpec& f) {
        Bytes b = header(f);
        if (f.management) {
            b.insert(b.end(), 8, 0x11);  // timestamp
            // Beacon interval 100 and the capability, both low byte first. With the 8 timestamp
            // bytes they fill 29 to 40, which puts the capability at kBpCapability (39) and the
            // first element at kBpElements (41).
            b.insert(b.end(), {0x64, 0x00, static_cast<UCHAR>(f.capability), static_cast<UCHAR>(f.capability >> 8)});
        }
        b.insert(b.end(), f.elements.begin(), f.elements.end());
        // The signal is the sixth of nine bytes, so it lands at L - 9 + 5 = L - 4, where Bp_Signal
        // reads it.
        if (f.trailer) b.insert(b.end(), {0, 0, 0, 0, 0, f.signal, 0, 0, 0});
        return b;
    }
};

// A management frame with a body of its own (deauthentication and the like).
FrameSpec bodyFrame(UCHAR fc0, const Bytes& body, const Bytes& bssid = kOwn) {
    FrameSpec f;
    f.fc0 = fc0;
    f.bssid = bssid;
    // Leaves out the twelve fixed beacon bytes, so the given body starts right after the header at
    // 29. The transmitter stays kOwn even when another BSSID is passed; such a frame is foreign by
    // address 3 only.
    f.management = false;
    f.elements = body;
    return f;
}

// An adapter connected in infrastructure mode on channel 6 of 2.4 GHz, with helpers that feed it
// one frame at a time. Frames are freed when a helper returns, so whatever carries over from one
// frame to the next is adapter state.
struct BeaconRig : phy_test::PhyRig {
    BeaconRig() {
        Drv_InitSpinLock(&a->AdapterLock);
        Mgt_InitRxQueue(a);
        KeInitializeEvent(&a->ConfigEvent, NotificationEvent, FALSE);
        std::memcpy(a->CurrentBssid, kOwn.data(), 6);
        a->OperatingMode = 1;
        // Bit 0 is the ESS bit, without which ERP information is ignored; bit 10 announces short
        // slot time.
        a->CapabilityInfo = 0x0401;
        a->BandMode = kBand24;
        a->CurrentChannel = 6;
        a->RequestedChannel = 6;
        a->RfType = 12;
        a->BackoffWord[0] = 0x007F043F;
        a->BackoffWord[1] = 0x007F043F;
        a->ChannelCount24 = 11;
        for (ULONG c = 1; c <= 11; ++c) a->ChannelList24[c - 1] = c;
        // Holds 52 and 100, the start and target of the channel switch tests, but not 7, which one
        // case announces to force the fallback to 36.
        const ULONG five[] = {36, 40, 52, 56, 60, 64, 100, 149};
        a->ChannelCount5 = 8;
        for (ULONG i = 0; i < 8; ++i) a->ChannelList5[i].Channel = five[i];
        for (UCHAR i = 0; i < 12; ++i) a->AllowedRateList[i] = i;
        a->AllowedRateCount = 12;
    }
    // A caller that does not care about the reason code may leave the pointer out; a local then
    // receives it, since the pass writes through the pointer for deauthentication and
    // disassociation.
    ULONG process(const FrameSpec& f, USHORT* reason = nullptr) {
        RxFrame frame(f);
        USHORT r = 0;
        return Mgt_ProcessRxMgmtFrame(a, &frame.record, reason ? reason : &r);
    }
    ULONG tim(const FrameSpec& f) {
        RxFrame frame(f);
        return Mgt_CheckTim(a, &frame.record);
    }
    // Runs both receive-path hooks on the same record. Outside ad-hoc mode the second one changes
    // nothing, so infrastructure tests see the effect of Mgt_FollowBeaconChannel alone.
    void receive(const FrameSpec& f) {
        RxFrame frame(f);
        Mgt_FollowBeaconChannel(a, &frame.record);
        Mgt_DetectIbssLinkUp(a, &frame.record);
    }
    // True only when all the given bits are set, so a combined mask demands each request. To show
    // that none was posted, ask for one bit at a time.
    bool posted(ULONG bits) const { return (a->MgmtRequestFlags & bits) == bits; }
    int connects() {
        int n = 0;
        // Events flagged complete are left out, so only the media connect indications themselves
        // are counted.
        for (const auto& e : t.rig.host.statusEvents())
            if (!e.complete && e.status == NDIS_STATUS_MEDIA_CONNECT) ++n;
        return n;
    }
};

// ---- TIM check -----------------------------------------------------------

TEST(TimCheck, StationBitGroupTrafficMoreDataAndPendingFrames) {
    struct Case {
        const char* what;
        // Selects bit aid % 8 of virtual bitmap octet aid / 8. AID 9 is octet 1, bit 1 (0x02), and
        // 0xFD is every bit but that one. The upper seven bits of the bitmap control byte give the
        // first octet sent: with control 0x02 the bitmap starts at octet 2, which holds AID 17 but
        // is already past AID 9.
        USHORT aid;
        // 0x20 is the More Data bit of frame control byte 1.
        UCHAR fc1;
        // With own frames queued the station stays awake but does not poll for its TIM bit,
        // whereas More Data still posts the poll.
        bool framesWaiting;
        Bytes bssid;
        Bytes elements;
        ULONG result;
        // Checked apart from the result because 1 does not imply a poll: group traffic, a foreign
        // beacon and a beacon without a TIM all keep the station awake with no request posted.
        bool psPoll;
    } cases[] = {
        {"AID 9, N1 0, bitmap 00 02", 9, 0, false, kOwn, element(5, {0, 1, 0x00, 0x00, 0x02}), 1, true},
        {"AID 9, bit clear", 9, 0, false, kOwn, element(5, {0, 1, 0x00, 0x00, 0xFD}), 0, false},
        {"AID 9, N1 2, one-byte bitmap", 9, 0, false, kOwn, element(5, {0, 1, 0x02, 0xFF}), 0, false},
        {"AID 17, N1 2, octet 2 first", 17, 0, false, kOwn, element(5, {0, 1, 0x02, 0x02}), 1, true},
        {"octet past the partial bitmap", 24, 0, false, kOwn, element(5, {0, 1, 0x00, 0xFF, 0xFF}), 0, false},
        {"group traffic", 9, 0, false, kOwn, element(5, {0, 1, 0x01, 0x00, 0x00}), 1, false},
        {"More Data with frames waiting", 9, 0x20, true, kOwn, element(5, {0, 1, 0x00, 0x00}), 1, true},
        {"frames waiting", 9, 0, true, kOwn, element(5, {0, 1, 0x00, 0x00, 0x02}), 1, false},
        {"another network's beacon", 9, 0, false, kOther, element(5, {0, 1, 0x00, 0x00, 0x02}), 1, false},
        {"no TIM", 9, 0, false, kOwn, element(3, {6}), 1, false},
        {"TIM of length 2 skipped", 9, 0, false, kOwn,
         cat({element(5, {0, 1}), element(5, {0, 1, 0x00, 0x00, 0x02})}), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig r;
        r.a->Aid = c.aid;
        TxDescriptor waiting{};
        if (c.framesWaiting) r.a->TxPendingList[2].Head = &waiting;
        FrameSpec f;
        f.fc1 = c.fc1;
        f.bssid = c.bssid;
        f.elements = c.elements;
        EXPECT_EQ(r.tim(f), c.result);
        EXPECT_EQ(r.posted(RQ_PS_POLL), c.psPoll);
        // waiting is destroyed before r, as it was declared later; unlinking it keeps the adapter
        // from holding a pointer to a dead descriptor during the rig's teardown.
        r.a->TxPendingList[2].Head = nullptr;
    }
}

// ---- reason codes and the inactivity reconnect ------------------------------

TEST(MgmtFrame, ReasonCodesAndTheInactivityReconnect) {
    struct Case {
        const char* what;
        UCHAR fc0;
        // The reason code is two bytes, low byte first, so {8, 1} is 0x0108. With the single byte
        // {4} the next byte in the buffer is a zero of the trailer; taking it would give reason 4
        // and a reconnect, so the expected 0 shows that the trailer is not read as body.
        Bytes body;
        Bytes bssid;
        // Becomes the length of the extended rates element; a non-zero length is enough to rule
        // out the reconnect, as is gMode.
        UCHAR extendedRates;
        UCHAR gMode;
        // On a reconnect the special value takes the place of frame control byte 0, while the
        // reason code is still delivered.
        ULONG result;
        USHORT reason;
        bool connect;
    } cases[] = {
        {"deauthentication, reason 3", 0xC0, {3, 0}, kOwn, 0, 0, 0xC0, 3, false},
        {"disassociation, reason 0x0108", 0xA0, {8, 1}, kOwn, 0, 0, 0xA0, 0x0108, false},
        {"one body byte only", 0xC0, {4}, kOwn, 0, 0, 0xC0, 0, false},
        {"no body", 0xA0, {}, kOwn, 0, 0, 0xA0, 0, false},
        {"reason 4, b-only station", 0xC0, {4, 0}, kOwn, 0, 0, kMgmtFrameReconnect, 4, true},
        {"reason 4 with extended rates", 0xC0, {4, 0}, kOwn, 8, 0, 0xC0, 4, false},
        {"reason 4 with 802.11g on", 0xC0, {4, 0}, kOwn, 0, 1, 0xC0, 4, false},
        {"reason 4 from another network", 0xC0, {4, 0}, kOther, 0, 0, 0xC0, 4, false},
        {"disassociation, reason 4", 0xA0, {4, 0}, kOwn, 0, 0, 0xA0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig r;
        r.a->ExtendedRatesElement.Length = c.extendedRates;
        r.a->GModeEnabled = c.gMode;
        // A value no case expects, so a reason of 0 must have been written by the pass and not
        // merely left over.
        USHORT reason = 0xEEEE;
        EXPECT_EQ(r.process(bodyFrame(c.fc0, c.body, c.bssid), &reason), c.result);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(r.posted(RQ_CONNECT), c.connect);
    }
}

// ---- ERP information -------------------------------------------------------

// A run of own beacons: protection follows every element, the preamble
// register is written at each Barker change on 2.4 GHz only, and the slot
// time changes exactly when NonERP_Present changes.
TEST(MgmtFrame, ErpProtectionPreambleAndSlotTime) {
    struct Step {
        // Bit 0 is NonERP_Present, bit 1 Use_Protection and bit 2 the Barker preamble mode; 0x06
        // therefore asks for protection and Barker preambles together.
        UCHAR erp;
        UCHAR protection;
        int preambleWrites;
        std::vector<ULONG> slotWrites;  // register 0xB10: long 0x320032, short 0xA000A
    };
    // The steps of a run share one adapter, so each expectation depends on the steps before it:
    // the first 0x01 writes the long slot time, a second 0x01 writes nothing, and the following
    // 0x00 writes the short one.
    struct Run {
        const char* what;
        ULONG band;
        std::vector<Step> steps;
    } runs[] = {
        {"NonERP once on, then off",
         kBand24,
         {{0x00, 0, 0, {}}, {0x01, 0, 0, {0x00320032}}, {0x01, 0, 0, {}}, {0x00, 0, 0, {0x000A000A}}, {0x00, 0, 0, {}}}},
        {"protection bit", kBand24, {{0x02, 1, 0, {}}, {0x02, 1, 0, {}}, {0x00, 0, 0, {}}}},
        {"Barker flips on 2.4 GHz",
         kBand24,
         {{0x04, 0, 1, {}}, {0x04, 0, 0, {}}, {0x00, 0, 1, {}}, {0x06, 1, 1, {}}}},
        {"Barker on 5 GHz", kBand5, {{0x04, 0, 0, {}}, {0x00, 0, 0, {}}}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        BeaconRig r;
        r.a->BandMode = run.band;
        for (std::size_t i = 0; i < run.steps.size(); ++i) {
            const Step& s = run.steps[i];
            SCOPED_TRACE(i);
            // Drops the register writes recorded so far but keeps the adapter's flags; the counts
            // below then belong to this step alone.
            r.clear();
            FrameSpec f;
            f.elements = element(42, {s.erp});
            EXPECT_EQ(r.process(f), 0x80u);
            EXPECT_EQ(r.a->UseProtection, s.protection);
            const std::vector<ULONG> preamble = r.writesOf(0x638);
            EXPECT_EQ(static_cast<int>(preamble.size()), s.preambleWrites);
            // Both directions of a Barker change write the same value, so the number of writes is
            // what tells a change from a repeat.
            for (ULONG v : preamble) EXPECT_EQ(v, 0x30000u);
            // The flag follows the element on 5 GHz as well, where the register is left alone.
            EXPECT_EQ(r.a->BarkerPreambleSeen, (s.erp & 0x04) ? 1 : 0);
            EXPECT_EQ(r.writesOf(0xB10), s.slotWrites);
            EXPECT_EQ(r.a->NonErpPresentSeen, s.erp & 0x01);
        }
    }
}

// ERP information counts only from the own network, and only while the own
// capability has the ESS bit.
TEST(MgmtFrame, ErpOfOtherNetworksOrWithoutEssIsIgnored) {
    // Each pass breaks one condition only: first a foreign BSSID with the ESS bit set, then the
    // own BSSID with a capability that has the IBSS bit in place of ESS. The element 0x03 would
    // otherwise set both flags and change the slot time.
    for (bool ownNetwork : {false, true}) {
        BeaconRig r;
        FrameSpec f;
        f.bssid = ownNetwork ? kOwn : kOther;
        f.elements = element(42, {0x03});
        if (ownNetwork) r.a->CapabilityInfo = 0x0002;
        r.clear();
        r.process(f);
        EXPECT_EQ(r.a->UseProtection, 0);
        EXPECT_EQ(r.a->NonErpPresentSeen, 0);
        EXPECT_TRUE(r.writesOf(0xB10).empty());
    }
}

// ---- statistics and ad-hoc peers --------------------------------------------

TEST(MgmtFrame, OwnBeaconsCountTheirSignalAndEnterAdHocPeers) {
    BeaconRig r;
    r.a->OperatingMode = 0;
    FrameSpec f;
    f.capability = 0x0422;
    // In an ad-hoc network the sender's address differs from the BSSID; the peer entry must carry
    // the sender's.
    f.transmitter = {0x02, 0xCC, 0, 0, 0, 3};
    f.signal = 52;
    // Four rates in the first element and eight in the second make the 12 expected in
    // AnnouncedCount. Values are in units of 500 kb/s with bit 7 marking a basic rate: 0x82 is 1
    // Mb/s, 0x6C is 54 Mb/s.
    f.elements = cat({element(1, {0x82, 0x84, 0x8B, 0x96}), element(50, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C})});
    r.process(f);
    f.signal = 60;
    r.process(f);
    FrameSpec other = f;
    other.bssid = kOther;
    other.transmitter = kOther;
    r.process(other);
    EXPECT_EQ(r.a->BeaconCount, 2u);
    // 52 + 60 from the two own beacons; the foreign one would have added another 60. The same
    // sender heard twice still occupies one peer entry.
    EXPECT_EQ(r.a->BeaconSignalSum, 112u);
    ASSERT_EQ(r.a->PeerTable.Count, 1);
    EXPECT_EQ(0, std::memcmp(r.a->PeerTable.Entries[0].Mac, f.transmitter.data(), 6));
    EXPECT_EQ(r.a->PeerTable.Entries[0].AnnouncedCount, 12);
    EXPECT_EQ(r.a->PeerTable.Entries[0].Capability, 0x0422);
}

// ---- channel switch announcements -------------------------------------------

TEST(MgmtFrame, ChannelSwitchOnlyFromTheOwnAccessPointOnARadarChannel) {
    struct Case {
        const char* what;
        UCHAR radar;
        Bytes transmitter;
        Bytes bssid;
        // Switch mode, new channel and count, in that order. Counts below 3 move the station at
        // once, so count 2 ends on 100 and count 3 stays on 52. An announcement of the current
        // channel with mode 1 silences the transmitter without a move.
        Bytes csa;
        // Expected when the first write to register 0x60 is 0. It is independent of the move: mode
        // 1 silences even where the channel stays, and mode 0 moves without silencing.
        bool quiet;
        UCHAR channel;  // where the station ends up
    } cases[] = {
        {"own AP, mode 1, count 2", 1, kOwn, kOwn, {1, 100, 2}, true, 100},
        {"own AP, mode 0, count 3", 1, kOwn, kOwn, {0, 100, 3}, false, 52},
        {"own AP, same channel", 1, kOwn, kOwn, {1, 52, 0}, true, 52},
        {"own BSSID sent by another transmitter", 1, kOther, kOwn, {1, 100, 0}, false, 52},
        {"another network", 1, kOther, kOther, {1, 100, 0}, false, 52},
        {"not a radar channel", 0, kOwn, kOwn, {1, 100, 0}, false, 52},
        {"element too short", 1, kOwn, kOwn, {1, 100}, false, 52},
        {"channel not allowed: the fallback is recorded", 1, kOwn, kOwn, {0, 7, 1}, false, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig r;
        r.a->VX80211HSupport = 1;
        r.a->BandMode = kBand5;
        r.a->CurrentChannel = 52;
        // All three channel records start equal and must end equal. When the announced channel 7
        // is refused they must show 36, the channel really tuned, not the one announced.
        r.a->HomeChannel = 52;
        r.a->RequestedChannel = 52;
        r.a->RadarChannel = c.radar;
        r.clear();
        FrameSpec f;
        f.transmitter = c.transmitter;
        f.bssid = c.bssid;
        f.elements = element(37, c.csa);
        r.process(f);
        const std::vector<ULONG> tx = r.writesOf(0x60);
        EXPECT_EQ(!tx.empty() && tx[0] == 0, c.quiet);
        EXPECT_EQ(r.a->CurrentChannel, c.channel);
        EXPECT_EQ(r.a->HomeChannel, c.channel);
        EXPECT_EQ(r.a->RequestedChannel, c.channel);
    }
}

// ---- the soft access point's protection from overlapping networks ------------

TEST(MgmtFrame, SoftApTakesProtectionFromOverlappingNetworks) {
    struct Case {
        const char* what;
        Bytes elements;
        // Mode 3 turns the mechanism off although both the neighbour's element and the legacy flag
        // would call for protection.
        ULONG protectionMode;
        // Consulted only when the beacon has no ERP element: an element without NonERP_Present
        // gives no protection even with this flag set.
        UCHAR legacy;
        UCHAR signal;
        USHORT scanEntries;
        bool protect;
    } cases[] = {
        {"non-ERP stations next door", element(42, {0x01}), 0, 0, 40, 1, true},
        {"ERP without non-ERP stations", element(42, {0x02}), 0, 1, 40, 1, false},
        {"no ERP, legacy flag set", element(3, {6}), 0, 1, 40, 1, true},
        {"no ERP, legacy flag clear", element(3, {6}), 0, 0, 40, 1, false},
        {"protection mode 3", element(42, {0x01}), 3, 1, 40, 1, false},
        {"weak signal", element(42, {0x01}), 0, 0, 10, 1, false},
        {"empty scan list", element(42, {0x01}), 0, 0, 40, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig r;
        r.a->OperatingMode = 4;
        r.a->ApProtectionMode = c.protectionMode;
        r.a->ApLegacyNetwork = c.legacy;
        r.a->ScanFillCount = c.scanEntries;
        // Starts at a non-zero value so that the restart to 0 on taking protection can be told
        // from leaving it untouched.
        r.a->ApProtectionCount = 2;
        // Byte 2 is the information byte after id and length. The neighbour's trigger is bit 0
        // (0x01), while the own element then announces bit 1 (0x02).
        r.a->OwnErpElement[2] = 0;
        FrameSpec f;
        f.transmitter = f.bssid = kOther;
        f.signal = c.signal;
        f.elements = c.elements;
        EXPECT_EQ(r.process(f), 0x80u);
        EXPECT_EQ(r.a->UseProtection, c.protect ? 1 : 0);
        EXPECT_EQ(r.a->OwnErpElement[2], c.protect ? 0x02 : 0);
        EXPECT_EQ(r.a->ApProtectionCount, c.protect ? 0u : 2u);
    }
}

// ---- the receive path's supervision ------------------------------------------

TEST(FollowBeaconChannel, OwnFramesAndOffChannelBeaconsOn24Ghz) {
    BeaconRig r;
    // Non-zero beforehand, so that the reset by an own frame is visible. A data frame is enough
    // for that; only the channel comparison needs a beacon.
    r.a->OwnFrameGapCount = 7;
    FrameSpec data = bodyFrame(0x08, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00});
    r.receive(data);
    EXPECT_EQ(r.a->OwnBssSeen, 1);
    EXPECT_EQ(r.a->OwnFrameGapCount, 0);

    FrameSpec beacon;
    beacon.elements = element(3, {11});
    r.receive(beacon);
    r.receive(beacon);
    // Each own beacon first marks the network as seen, then the mismatch of DS channel 11 with
    // RequestedChannel 6 takes the mark back. The order inside the function decides the result.
    EXPECT_EQ(r.a->OwnBssSeen, 0);
    EXPECT_EQ(r.a->OffChannelBeaconCount, 2);
    FrameSpec stranger = beacon;
    stranger.transmitter = stranger.bssid = kOther;
    r.receive(stranger);
    EXPECT_EQ(r.a->OffChannelBeaconCount, 2);

    beacon.elements = element(3, {6});
    r.receive(beacon);
    EXPECT_EQ(r.a->OwnBssSeen, 1);
    EXPECT_EQ(r.a->OffChannelBeaconCount, 0);

    // 5 GHz and the certification modes do not compare DS channels.
    beacon.elements = element(3, {11});
    // Variant 0 is 5 GHz, 1 is DtSystem and 2 is WHQLOn. The last two stay on 2.4 GHz, so the flag
    // alone has to suppress the comparison of channel 11 with 6.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        r.a->BandMode = variant == 0 ? kBand5 : kBand24;
        r.a->DtSystem = variant == 1;
        r.a->WHQLOn = variant == 2;
        r.receive(beacon);
        EXPECT_EQ(r.a->OwnBssSeen, 1);
        EXPECT_EQ(r.a->OffChannelBeaconCount, 0);
    }
}

// After a radar evacuation armed the wait, four own beacons in a row without
// an announcement disconnect the station and move it to the evacuation
// channel; an announcement in between restarts the count; other networks'
// beacons do not count.
TEST(FollowBeaconChannel, EvacuationWaitForAChannelSwitch) {
    BeaconRig r;
    r.a->BandMode = kBand5;
    r.a->CurrentChannel = 52;
    r.a->EvacuationChannel = 100;
    // Any non-zero value means the wait is armed, and 1 is its start; with 0 own beacons are not
    // counted.
    r.a->CsaWaitCount = 1;
    FrameSpec plain;
    plain.elements = element(3, {52});
    FrameSpec announcing = plain;
    announcing.elements = cat({element(3, {52}), element(37, {0, 100, 10})});
    FrameSpec stranger = plain;
    stranger.transmitter = stranger.bssid = kOther;

    // The counter runs 2, 3, 4 on the plain beacons, ignores the stranger, is cleared and stepped
    // to 1 by the announcement, then climbs to 4 again, one short of the limit.
    for (const FrameSpec* f : {&plain, &plain, &plain, &stranger, &announcing, &plain, &plain, &plain})
        r.receive(*f);
    EXPECT_EQ(r.a->CsaWaitCount, 4);
    EXPECT_FALSE(r.posted(RQ_DISCONNECT));
    EXPECT_EQ(r.a->CurrentChannel, 52);

    // The fourth plain beacon since the announcement takes the counter to 5, the value at which
    // the station leaves.
    r.receive(plain);
    EXPECT_TRUE(r.posted(RQ_DISCONNECT | RQ_RETUNE));
    EXPECT_EQ(r.a->BandMode, kBand5);
    EXPECT_EQ(r.a->RequestedBand, kBand5);
    EXPECT_EQ(r.a->HomeBand, kBand5);
    EXPECT_EQ(r.a->CurrentChannel, 100);
    EXPECT_EQ(r.a->HomeChannel, 100);
    EXPECT_EQ(r.a->RequestedChannel, 100);
}

// ---- ad-hoc link-up ---------------------------------------------------------

TEST(IbssLinkDetect, FirstFrameOfTheOwnIbssBringsTheLinkUp) {
    struct Case {
        const char* what;
        // dtSystem and whql choose the rules. With both clear the BSSID must be set and match; the
        // DtSystem cases link up through the awaiting flag or the armed timer with no BSSID set,
        // and additionally need the SSID asked for.
        UCHAR dtSystem, whql, immDisc, bssidSet, awaiting, timerArmed;
        Bytes bssid;
        // "cafe2" begins with the desired "cafe", so agreement on the first four characters must
        // not be taken for the same network.
        const char* requested;
        UCHAR connected;
        int indications;
        // Can be set without a link: under certification a frame of another IBSS marks it while
        // MediaConnected stays 0.
        UCHAR beaconSeen;
    } cases[] = {
        {"own IBSS", 0, 0, 1, 1, 0, 0, kOwn, "cafe", 1, 1, 1},
        {"another IBSS", 0, 0, 1, 1, 0, 0, kOther, "cafe", 0, 0, 0},
        {"BSSID not set yet", 0, 0, 1, 0, 0, 0, kOwn, "cafe", 0, 0, 0},
        {"DtSystem, awaiting a peer", 1, 0, 1, 0, 1, 0, kOwn, "cafe", 1, 1, 1},
        {"DtSystem, another SSID asked for", 1, 0, 1, 0, 1, 0, kOwn, "cafe2", 0, 0, 0},
        {"DtSystem, link timer armed", 1, 0, 0, 0, 0, 1, kOwn, "cafe", 1, 1, 1},
        {"certification, awaiting a peer", 0, 1, 1, 0, 1, 0, kOwn, "cafe", 1, 1, 1},
        {"certification, any frame marks the IBSS", 0, 1, 1, 1, 0, 0, kOther, "cafe", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig r;
        r.a->OperatingMode = 0;
        r.a->DtSystem = c.dtSystem;
        r.a->WHQLOn = c.whql;
        r.a->ImmDiscAfterRFOff = c.immDisc;
        r.a->IbssBssidSet = c.bssidSet;
        r.a->IbssAwaitingPeer = c.awaiting;
        r.a->IbssLinkTimerArmed = c.timerArmed;
        r.a->DesiredSsid[1] = 4;
        std::memcpy(r.a->DesiredSsid + 2, "cafe", 4);
        std::memcpy(r.a->RequestedSsid + 2, c.requested, std::strlen(c.requested));
        FrameSpec f;
        // A peer's address, not the BSSID, so Mgt_FollowBeaconChannel, which receive also calls,
        // finds no own frame here.
        f.transmitter = {0x02, 0xCC, 0, 0, 0, 3};
        f.bssid = c.bssid;
        r.receive(f);
        r.receive(f);  // the link comes up once
        EXPECT_EQ(r.a->MediaConnected, c.connected);
        EXPECT_EQ(r.connects(), c.indications);
        EXPECT_EQ(r.a->IbssBeaconSeen, c.beaconSeen);
        // Once the link is up, neither the wait for a peer nor the link timer may remain pending,
        // whichever of them led to it.
        if (c.connected) {
            EXPECT_EQ(r.a->IbssAwaitingPeer, 0);
            EXPECT_EQ(r.a->IbssLinkTimerArmed, 0);
        }
    }
}

// Uses the flags with which the own-IBSS case links up, but leaves the rig in its infrastructure
// mode, so the mode alone must hold the link-up back.
TEST(IbssLinkDetect, NothingOutsideAdHocMode) {
    BeaconRig r;
    r.a->ImmDiscAfterRFOff = 1;
    r.a->IbssBssidSet = 1;
    r.receive(FrameSpec{});
    EXPECT_EQ(r.a->MediaConnected, 0);
    EXPECT_EQ(r.connects(), 0);
    EXPECT_EQ(r.a->IbssBeaconSeen, 0);
}

// ---- malformed frames -------------------------------------------------------

// Frames cut short or with element lengths that run past the frame: nothing
// is read past the frame area (the buffers are exactly the frame's size) and
// no cut element is acted on.
TEST(BeaconProcessing, TruncatedFramesAreReadOnlyInsideTheFrame) {
    struct Case {
        const char* what;
        // For {3, 5, 11} the body starts at 43 and would end at 48, while the trailer starts at
        // 44, so Bp_WalkWholeElements stops and channel 11 is never compared. For a lone {42} the
        // following byte is already the trailer's, and the same walk stops before reading it as a
        // length.
        Bytes elements;
        bool trailer;
    } cases[] = {
        {"TIM claiming 40 bytes", element(5, {0, 1, 0, 0xFF}), true},
        {"ERP claiming 20 bytes", {42, 20}, true},
        {"ERP of length 0", {42, 0}, true},
        {"ERP length byte last", {42}, false},
        {"CSA claiming 3 bytes, 2 present", {37, 3, 1, 100}, false},
        {"CSA of length 2", element(37, {1, 100}), true},
        {"DS claiming 5 bytes", {3, 5, 11}, true},
        {"DS of length 0", {3, 0}, true},
        {"rates claiming 200 bytes", {1, 200, 0x82, 0x84}, true},
        {"element id last", {42}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BeaconRig r;
        r.a->Aid = 1;
        r.a->OperatingMode = 1;
        r.a->BandMode = kBand5;
        r.a->CurrentChannel = 52;
        r.a->RadarChannel = 1;
        // Armed so that the channel switch search runs too. The two supervision calls below raise
        // it to 3 at most, under the limit of 5, so no evacuation can move the station off 52.
        r.a->CsaWaitCount = 1;
        r.clear();
        FrameSpec f;
        f.elements = c.elements;
        f.trailer = c.trailer;
        // element() wrote the true length 4; the claim of 40 has to be patched in afterwards. Only
        // the TIM case starts with id 5.
        if (c.elements[0] == 5) f.elements[1] = 40;
        Bytes area = RxFrame::build(f);
        RxFrame frame(area);
        USHORT reason = 0;
        EXPECT_EQ(Mgt_CheckTim(r.a, &frame.record), 1u);
        EXPECT_EQ(Mgt_ProcessRxMgmtFrame(r.a, &frame.record, &reason), 0x80u);
        Mgt_FollowBeaconChannel(r.a, &frame.record);
        // DS channels are compared on 2.4 GHz only, so the frame is run again on that band to
        // exercise the DS cases; the band is then put back for the later passes.
        r.a->BandMode = kBand24;
        Mgt_FollowBeaconChannel(r.a, &frame.record);
        r.a->BandMode = kBand5;
        EXPECT_EQ(r.a->OffChannelBeaconCount, 0);
        r.a->OperatingMode = 0;
        Mgt_ProcessRxMgmtFrame(r.a, &frame.record, &reason);
        Mgt_DetectIbssLinkUp(r.a, &frame.record);
        r.a->OperatingMode = 4;
        r.a->ScanFillCount = 1;
        // With the legacy flag set, a beacon without a usable ERP element would turn protection on
        // by itself and hide whether the cut element was acted on.
        r.a->ApLegacyNetwork = 0;
        Mgt_ProcessRxMgmtFrame(r.a, &frame.record, &reason);
        EXPECT_EQ(r.a->UseProtection, 0);
        EXPECT_EQ(r.a->NonErpPresentSeen, 0);
        EXPECT_EQ(r.a->CurrentChannel, 52);
        EXPECT_TRUE(r.writesOf(0x60).empty());
        EXPECT_EQ(r.a->PeerTable.Count, 0);
    }
    // Frames that end inside the header or the reason code.
    const UCHAR kinds[] = {0x80, 0xC0, 0xA0, 0x08};
    for (UCHAR fc0 : kinds) {
        Bytes whole = RxFrame::build(bodyFrame(fc0, {4, 0}));
        // The whole frame has 29 + 2 + 9 = 40 bytes. 5 ends before frame control, 6 holds only its
        // first byte, 20 and 26 each cut an address one byte short, and 30 holds one body byte. At
        // 39 the trailer takes the last nine, which again leaves a single body byte.
        for (std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{6}, std::size_t{20}, std::size_t{26},
                                   std::size_t{30}, std::size_t{39}}) {
            SCOPED_TRACE(length);
            BeaconRig r;
            RxFrame frame(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
            USHORT reason = 0xEEEE;
            Mgt_CheckTim(r.a, &frame.record);
            const ULONG result = Mgt_ProcessRxMgmtFrame(r.a, &frame.record, &reason);
            Mgt_FollowBeaconChannel(r.a, &frame.record);
            r.a->OperatingMode = 0;
            Mgt_DetectIbssLinkUp(r.a, &frame.record);
            // Frame control byte 0 sits at position 5, so it exists from length 6 on; shorter
            // frames yield 0.
            EXPECT_EQ(result, length > 5 ? fc0 : 0u);
            // Only deauthentication and disassociation write the reason, and no length here leaves
            // both reason bytes in front of the trailer, so it must be 0 and not 4.
            if (length > 5 && fc0 != 0x80 && fc0 != 0x08) {
                EXPECT_EQ(reason, 0);
            }
            EXPECT_FALSE(r.posted(RQ_CONNECT));
            // A beacon that holds its header and trailer is counted.
            EXPECT_EQ(r.a->BeaconCount, fc0 == 0x80 && length >= 38 ? 1u : 0u);
        }
    }
}

// ---- rate sort -------------------------------------------------------------

TEST(RateSort, AscendingBySpeed) {
    // Entries are table indices, not speeds: index 3 is 11 Mb/s and sorts after 4 (6 Mb/s) and 5
    // (9 Mb/s). In the second case 3 and 1 are exchanged first, then 7 and 3, both across index
    // 20, which keeps its place.
    struct Case {
        Bytes in;
        Bytes out;
    } cases[] = {
        {{11, 3, 4, 0, 2, 5, 1}, {0, 1, 2, 4, 5, 3, 11}},  // 54, 11, 6, 1, 5.5, 9, 2 Mb/s
        {{3, 7, 20, 1}, {1, 3, 20, 7}},                     // index 20 stays put
        {{5}, {5}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        Bytes v = c.in;
        // For the empty list the pointer may be null, so a count of 0 must lead to no access at
        // all.
        Mgt_SortRateIndices(v.data(), static_cast<ULONG>(v.size()));
        EXPECT_EQ(v, c.out);
    }
}

}  // namespace
