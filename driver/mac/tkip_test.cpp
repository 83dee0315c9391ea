// Tests of Michael and TKIP phase-1 mixing against the published IEEE
// 802.11i test vectors, of the MIC the transmit framing appends, and of the
// authentication-event indication with the Michael-failure countdowns on a
// running machine in virtual time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/ap/ap_station_table.h"
#include "driver/core/record_list.h"
#include "driver/crypto/byte_order.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mic_failure.h"
#include "driver/mac/mlme_test_support.h"
#include "driver/mac/tkip_michael.h"
#include "driver/mac/tkip_mixing.h"
#include "driver/mac/tx_framing_test_support.h"
#include "fuzz/rx_path_harness.h"

namespace {

using Bytes = std::vector<UCHAR>;

Bytes Hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<UCHAR>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes MichaelOf(const Bytes& key, const Bytes& message) {
    MichaelContext c{};
    Tkip_MichaelSetKey(key.data(), c);
    for (UCHAR b : message) Tkip_MichaelAppendByte(b, c);
    Bytes mic(kMichaelMicBytes);
    Tkip_MichaelFinal(mic.data(), c);
    return mic;
}

// A TKIP data frame as the device hands it up: the 802.11 header (frame
// control flags, addresses 1 to 3), the IV with TSC0 `tsc` and the key id,
// the MSDU and `mic`, the ICV, and the device trailer (cipher byte 2: TKIP).
Bytes TkipRxFrame(UCHAR flags, const UCHAR* a1, const UCHAR* a2, const UCHAR* a3, UCHAR tsc, UCHAR keyIndex,
                  const Bytes& msdu, const Bytes& mic) {
    const ULONG len = static_cast<ULONG>(29 + 8 + msdu.size() + 8 + 4 + 9);
    Bytes f = rxharness::Frame(len, 0x08, flags, a1, a2, a3);
    f[29] = 0;
    f[30] = 0x20;
    f[31] = tsc;
    f[32] = static_cast<UCHAR>(0x20 | keyIndex << 6);
    std::memcpy(&f[37], msdu.data(), msdu.size());
    std::memcpy(&f[37 + msdu.size()], mic.data(), mic.size());
    f[len - 2] = 2;
    return f;
}

// The Michael MIC of an MSDU from `sa` to `da` (priority 0).
Bytes MsduMic(const Bytes& key, const UCHAR* da, const UCHAR* sa, const Bytes& msdu) {
    Bytes m(da, da + 6);
    m.insert(m.end(), sa, sa + 6);
    m.insert(m.end(), {0, 0, 0, 0});
    m.insert(m.end(), msdu.begin(), msdu.end());
    return MichaelOf(key, m);
}

// The Michael test vectors of IEEE 802.11i: each key is the MIC of the
// vector before it.
struct MichaelVector {
    const char* key;
    const char* message;
    const char* mic;
};
const MichaelVector kMichaelVectors[] = {
    {"0000000000000000", "", "82925C1CA1D130B8"},
    {"82925C1CA1D130B8", "M", "434721CA40639B3F"},
    {"434721CA40639B3F", "Mi", "E8F9BECAE97E5D29"},
    {"E8F9BECAE97E5D29", "Mic", "90038FC6CF13C1DB"},
    {"90038FC6CF13C1DB", "Mich", "D55E100510128986"},
    {"D55E100510128986", "Michael", "0A942B124ECAA546"},
};

// Every split of each message into consecutive pieces (each subset of the
// cut points), fed piece by piece through the transmit path's walk into
// TxMichael; after the MIC the context starts again from the key.
TEST(TkipMichael, PublishedVectorsWhateverTheSplit) {
    auto owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    a->OperatingMode = 1;
    for (const MichaelVector& v : kMichaelVectors) {
        const Bytes key = Hex(v.key);
        const Bytes message(v.message, v.message + std::strlen(v.message));
        const Bytes expected = Hex(v.mic);
        EXPECT_EQ(MichaelOf(key, message), expected) << v.message;
        Tkip_MichaelSetKey(key.data(), a->TxMichael);
        const ULONG n = static_cast<ULONG>(message.size());
        const ULONG cutPoints = n > 0 ? n - 1 : 0;
        for (ULONG cuts = 0; cuts < (1u << cutPoints); ++cuts) {
            SCOPED_TRACE(std::string(v.message) + " cuts " + std::to_string(cuts));
            ULONG from = 0;
            ULONG walked = 0;
            for (ULONG at = 1; at <= n; ++at) {
                if (at < n && !(cuts & (1u << (at - 1)))) continue;
                ULONG count = 99;
                Tx_MichaelPayload(a, message.data(), from, at, &count);
                EXPECT_EQ(count, at - from);
                walked += count;
                from = at;
            }
            EXPECT_EQ(walked, n);
            Bytes mic(kMichaelMicBytes);
            Tkip_MichaelFinal(mic.data(), a->TxMichael);
            EXPECT_EQ(mic, expected);
            EXPECT_EQ(a->TxMichael[kMichaelL], a->TxMichael[kMichaelK0]);
            EXPECT_EQ(a->TxMichael[kMichaelR], a->TxMichael[kMichaelK1]);
            EXPECT_EQ(a->TxMichael[kMichaelN], 0u);
        }
    }
    // An empty or reversed range walks nothing.
    ULONG count = 99;
    Tx_MichaelPayload(a, nullptr, 5, 5, &count);
    EXPECT_EQ(count, 0u);
    Tx_MichaelPayload(a, nullptr, 6, 5, &count);
    EXPECT_EQ(count, 0u);
}

// The 12 address bytes, the priority and three zeros are four whole blocks:
// the payload starts on a block boundary.
TEST(TkipMichael, HeaderIsFourWholeBlocks) {
    MichaelContext c{};
    const Bytes key = Hex("0011223344556677");
    Tkip_MichaelSetKey(key.data(), c);
    EXPECT_EQ(c[kMichaelK0], 0x33221100u);
    EXPECT_EQ(c[kMichaelK1], 0x77665544u);
    for (int i = 0; i < 16; ++i) {
        Tkip_MichaelAppendByte(static_cast<UCHAR>(i), c);
        EXPECT_EQ(c[kMichaelN], static_cast<ULONG>((i + 1) % 4)) << i;
    }
    EXPECT_EQ(c[kMichaelM], 0u);
    Tkip_MichaelAppendByte(0xAB, c);
    Tkip_MichaelAppendByte(0xCD, c);
    EXPECT_EQ(c[kMichaelM], 0xCDABu);  // first pending byte in bits 7-0
}

// The MIC the framing appends to the last fragment is Michael over
// destination, source, priority 0, three zeros and the body as sent (the
// LLC/SNAP header included); in access-point mode a listed station's
// frames use that station's key, others the adapter's.
class TkipFramingTest : public framing_test::FramingFixture {};

TEST_F(TkipFramingTest, MicOverAddressesAndBodyAsSent) {
    using namespace framing_test;
    const Bytes adapterKey = Hex("D55E100510128986");
    const Bytes stationKey = Hex("0A942B124ECAA546");
    Tkip_MichaelSetKey(adapterKey.data(), a->TxMichael);
    a->PortOpen = 1;
    auto expectedMic = [](const Bytes& key, const Bytes& frame) {
        Bytes m(frame.begin(), frame.begin() + 12);
        m.insert(m.end(), {0, 0, 0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00});
        m.insert(m.end(), frame.begin() + 12, frame.end());
        return MichaelOf(key, m);
    };
    struct Case {
        const char* name;
        UCHAR mode;
        const UCHAR* da;
        ULONG payload;
        ULONG threshold;
        bool stationKey;
    } cases[] = {
        {"station, one fragment", 1, kBssid, 61, 2346, false},
        {"station, four fragments", 1, kBssid, 1500, 500, false},
        {"access point, listed station", 4, kPeer, 101, 2346, true},
        {"access point, broadcast", 4, kBroadcast, 101, 2346, false},
    };
    ApStation& station = a->Ap.Stations[0];
    std::memcpy(station.Mac, kPeer, 6);
    station.Aid = 1;
    Tkip_MichaelSetKey(stationKey.data(), station.MichaelTx);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->OperatingMode = c.mode;
        a->Ap.StationList.Head = a->Ap.StationList.Tail = c.mode == 4 ? &station : nullptr;
        a->FragmentThresholdInUse = c.threshold;
        const Bytes frame = Ethernet(c.da, kOwn, 0x0800, c.payload);
        ASSERT_EQ(Send(frame, 0x08, 4), NDIS_STATUS_PENDING);
        auto f = Take();
        ASSERT_FALSE(f.empty());
        for (std::size_t j = 0; j + 1 < f.size(); ++j) EXPECT_TRUE(f[j].mic.empty()) << j;
        EXPECT_EQ(f.back().mic, expectedMic(c.stationKey ? stationKey : adapterKey, frame));
    }
}

// Phase-1 key mixing against the TKIP mixing test vectors of IEEE 802.11i.
TEST(TkipMixing, PublishedPhase1Vectors) {
    struct Vector {
        const char* tk;
        const char* ta;
        ULONG iv32;
        USHORT iv16;
        USHORT ttak[5];
    } vectors[] = {
        {"000102030405060708090A0B0C0D0E0F", "102233445566", 0x00000000, 0x0000,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8}},
        {"000102030405060708090A0B0C0D0E0F", "102233445566", 0x00000000, 0x0001,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8}},
        {"63893B250840B8AE0BD0FA7E61D2783E", "64F2EAEDDC25", 0x20DCFD43, 0xFFFF,
         {0x7C67, 0x49D7, 0x9724, 0xB5E9, 0xB4F1}},
        {"63893B250840B8AE0BD0FA7E61D2783E", "64F2EAEDDC25", 0x20DCFD44, 0x0000,
         {0x5A5D, 0x73A8, 0xA859, 0x2EC1, 0xDC8B}},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.iv32);
        const Bytes tk = Hex(v.tk);
        const Bytes ta = Hex(v.ta);
        const UCHAR tsc[6] = {static_cast<UCHAR>(v.iv16),       static_cast<UCHAR>(v.iv16 >> 8),
                              static_cast<UCHAR>(v.iv32),       static_cast<UCHAR>(v.iv32 >> 8),
                              static_cast<UCHAR>(v.iv32 >> 16), static_cast<UCHAR>(v.iv32 >> 24)};
        TkipMixContext r;
        std::memset(&r, 0xEE, sizeof r);
        Tkip_InitMixContext(tk.data(), ta.data(), &r, tsc);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(r.Ttak[k], v.ttak[k]) << k;
        EXPECT_EQ(r.Iv16, v.iv16);
        EXPECT_EQ(r.Iv32, v.iv32);
        EXPECT_EQ(r.NextIv32, 0u);
        EXPECT_EQ(std::memcmp(r.Tk, tk.data(), 16), 0);
        EXPECT_EQ(std::memcmp(r.Ta, ta.data(), 6), 0);
        const TkipMixContext zero{};
        EXPECT_EQ(std::memcmp(r.Reserved1, zero.Reserved1, sizeof r.Reserved1), 0);
        EXPECT_EQ(std::memcmp(r.Reserved2, zero.Reserved2, sizeof r.Reserved2), 0);
        EXPECT_EQ(r.Reserved3, 0);
    }
}

// The phase-1 rules: no work for the IV32 the output belongs to, success
// and NextIv32 only for the next IV32, the output computed either way.
TEST(TkipMixing, Phase1RunsOnlyForANewIv32AndSucceedsForTheNextOne) {
    const Bytes tk = Hex("63893B250840B8AE0BD0FA7E61D2783E");
    const Bytes ta = Hex("64F2EAEDDC25");
    auto ttakFor = [&](ULONG iv32) {
        const UCHAR tsc[6] = {0, 0, static_cast<UCHAR>(iv32), static_cast<UCHAR>(iv32 >> 8),
                              static_cast<UCHAR>(iv32 >> 16), static_cast<UCHAR>(iv32 >> 24)};
        TkipMixContext r{};
        Tkip_InitMixContext(tk.data(), ta.data(), &r, tsc);
        return std::vector<USHORT>(r.Ttak, r.Ttak + 5);
    };
    const UCHAR zeroTsc[6] = {};
    TkipMixContext r{};
    Tkip_InitMixContext(tk.data(), ta.data(), &r, zeroTsc);
    EXPECT_EQ(r.Iv16, 0);
    EXPECT_EQ(r.Iv32, 0u);
    EXPECT_EQ(r.NextIv32, 0u);
    const std::vector<USHORT> ttak0(r.Ttak, r.Ttak + 5);
    EXPECT_NE(ttak0, std::vector<USHORT>(5, 0));

    r.Ttak[0] ^= 1;  // would be recomputed if the call did anything
    EXPECT_TRUE(Tkip_Phase1Mix(0, &r));
    EXPECT_EQ(r.Ttak[0], ttak0[0] ^ 1);
    r.Ttak[0] ^= 1;

    EXPECT_TRUE(Tkip_Phase1Mix(1, &r));
    EXPECT_EQ(r.NextIv32, 1u);
    EXPECT_EQ(r.Iv32, 0u);
    EXPECT_EQ(std::vector<USHORT>(r.Ttak, r.Ttak + 5), ttakFor(1));

    EXPECT_FALSE(Tkip_Phase1Mix(5, &r));
    EXPECT_EQ(r.NextIv32, 1u);
    EXPECT_EQ(r.Iv32, 0u);
    EXPECT_EQ(std::vector<USHORT>(r.Ttak, r.Ttak + 5), ttakFor(5));

    // The next IV32 after the last one wraps to 0.
    r.Iv32 = 0xFFFFFFFFu;
    EXPECT_TRUE(Tkip_Phase1Mix(0, &r));
    EXPECT_EQ(r.NextIv32, 0u);
    EXPECT_EQ(std::vector<USHORT>(r.Ttak, r.Ttak + 5), ttak0);

    Tkip_ClearMixContext(&r);
    const TkipMixContext zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

// ---- authentication events and the Michael-failure countdowns -------------

using mlme_test::MachineRig;

constexpr vx::Nanos kMs = vx::kNanosPerMilli;
const UCHAR kJoinedBssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

struct AuthEventRig : MachineRig {
    // Parks the management thread and moves half-way between two ticks of
    // the one-second timer.
    void settle() {
        parkThread();
        runUntil(std::ceil(static_cast<double>(clock.now() - startedAt) / vx::kNanosPerSecond) + 0.5);
    }
    bool posted(ULONG bits) { return (a()->MgmtRequestFlags & bits) == bits; }
};

// The 20-byte record with NDIS_STATUS_MEDIA_SPECIFIC_INDICATION and no
// status-complete; only Michael failures are counted, and only a key-update
// request stops further failure reports.
TEST(TkipAuthEvent, IndicatesTheRecordAndCountsOnlyMichaelFailures) {
    AuthEventRig rig;
    AdapterContext* x = rig.a();
    rig.settle();
    std::memcpy(x->CurrentBssid, kJoinedBssid, 6);
    struct Case {
        ULONG flags;
        ULONG counted;
        ULONG authEventFlags;
    } cases[] = {{6, 1, 0}, {14, 1, 0}, {2, 0, 2}, {0x20, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        x->MicFailureCount = 0;
        x->MicFailureWindow = 0;
        x->CountermeasureDelay = 0;
        x->AuthEventFlags = 0;
        const std::size_t before = rig.host.statusEvents().size();
        Mgt_IndicateAuthEvent(x, c.flags);
        const auto events = rig.host.statusEvents();
        ASSERT_EQ(events.size(), before + 1);  // no status-complete follows
        EXPECT_FALSE(events.back().complete);
        EXPECT_EQ(events.back().status, 0x40010012u);
        const Bytes expected = {0, 0, 0, 0, 16, 0, 0, 0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0,
                                static_cast<UCHAR>(c.flags), 0, 0, 0};
        EXPECT_EQ(events.back().data, expected);
        EXPECT_EQ(x->MicFailureCount, c.counted);
        EXPECT_EQ(x->MicFailureWindow, c.counted ? 60u : 0u);
        EXPECT_EQ(x->CountermeasureDelay, 0);
        EXPECT_EQ(x->AuthEventFlags, c.authEventFlags);
    }
}

// A second failure 30 s after the first starts the countermeasures 2 s
// later; one 61 s after the first counts as a new first failure.
TEST(TkipAuthEvent, CountermeasuresTwoSecondsAfterASecondFailureWithinTheWindow) {
    AuthEventRig rig;
    AdapterContext* x = rig.a();
    rig.settle();
    mlme_test::SetSsid(x->DesiredSsid, "cafe");
    x->PortOpen = 1;
    x->GroupKeySet = 1;

    Mgt_IndicateAuthEvent(x, 6);
    rig.clock.sleepFor(30000 * kMs);
    EXPECT_EQ(x->MicFailureCount, 1u);
    EXPECT_EQ(x->MicFailureWindow, 30u);
    Mgt_IndicateAuthEvent(x, 14);
    EXPECT_EQ(x->MicFailureCount, 2u);
    EXPECT_EQ(x->CountermeasureDelay, 2);
    rig.clock.sleepFor(1000 * kMs);
    EXPECT_FALSE(rig.posted(RQ_DEAUTHENTICATE));
    EXPECT_EQ(x->PortOpen, 1);
    rig.clock.sleepFor(1000 * kMs);
    EXPECT_TRUE(rig.posted(RQ_DEAUTHENTICATE | RQ_DISCONNECT));
    EXPECT_EQ(x->DeauthReason, 14);
    EXPECT_EQ(x->CountermeasureHoldoff, 60u);
    EXPECT_EQ(x->PortOpen, 0);
    EXPECT_EQ(x->GroupKeySet, 0);

    // The window of the first failure runs out: the count starts again.
    rig.parkThread();
    rig.clock.sleepFor(30000 * kMs);
    EXPECT_EQ(x->MicFailureCount, 0u);
    Mgt_IndicateAuthEvent(x, 6);
    rig.clock.sleepFor(61000 * kMs);
    EXPECT_EQ(x->MicFailureCount, 0u);
    x->CountermeasureHoldoff = 0;
    Mgt_IndicateAuthEvent(x, 6);
    EXPECT_EQ(x->MicFailureCount, 1u);
    EXPECT_EQ(x->MicFailureWindow, 60u);
    EXPECT_EQ(x->CountermeasureDelay, 0);
    rig.clock.sleepFor(5000 * kMs);
    EXPECT_FALSE(rig.posted(RQ_DEAUTHENTICATE));
}

// The receive path checks Michael over the MSDU with the key of the
// frame's key index: a good MIC is indicated; a wrong one is not, and is
// reported once (6 unicast, 14 group) and counted, unless a key update was
// asked for.
TEST(TkipAuthEvent, ReceivedFramesWithAWrongMicAreReportedAndCounted) {
    using rxharness::kBssid;
    using rxharness::kOwnAddress;
    const UCHAR source[6] = {0x00, 0x50, 0x60, 0x70, 0x80, 0x90};
    const UCHAR broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes unicastKey = Hex("0A942B124ECAA546");
    const Bytes groupKey = Hex("D55E100510128986");
    // FromDS TKIP data: IV with TSC0 = tsc and key id, RFC 1042 body, MIC,
    // ICV, then the device trailer (cipher byte 2: TKIP).
    auto frame = [&](const UCHAR* da, UCHAR keyIndex, const Bytes& key, UCHAR tsc, bool corrupt) {
        const Bytes msdu = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 0x45, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        Bytes mic = MsduMic(key, da, source, msdu);
        if (corrupt) mic[7] ^= 0x01;
        return TkipRxFrame(0x42, da, kBssid, source, tsc, keyIndex, msdu, mic);
    };
    struct Case {
        const char* name;
        bool group;
        bool corrupt;
        ULONG authEventFlags;
        int indicated;
        int events;
        ULONG reportedFlags;
    } cases[] = {
        {"unicast, good MIC", false, false, 0, 1, 0, 0},
        {"unicast, wrong MIC", false, true, 0, 0, 1, 6},
        {"group, good MIC", true, false, 0, 1, 0, 0},
        {"group, wrong MIC", true, true, 0, 0, 1, 14},
        {"unicast, wrong MIC after a key-update request", false, true, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rxharness::RxPath rx;
        AdapterContext* a = rx.a();
        a->EncryptionMode = 4;
        a->PortOpen = 1;
        a->GroupKeySet = 1;
        a->GroupKeyTkip = 1;
        a->KeyType = 2;
        a->AuthEventFlags = c.authEventFlags;
        Tkip_MichaelSetKey(unicastKey.data(), a->RxMichael[0]);
        Tkip_MichaelSetKey(groupKey.data(), a->RxMichael[1]);
        const std::size_t before = rx.host.statusEvents().size();
        rx.complete(c.group ? frame(broadcast, 1, groupKey, 1, c.corrupt)
                            : frame(kOwnAddress, 0, unicastKey, 1, c.corrupt));
        EXPECT_EQ(static_cast<int>(rx.binding->received().size()), c.indicated);
        const auto events = rx.host.statusEvents();
        int reports = 0;
        for (std::size_t i = before; i < events.size(); ++i) {
            if (events[i].complete || events[i].status != NDIS_STATUS_MEDIA_SPECIFIC_INDICATION) continue;
            ++reports;
            ASSERT_EQ(events[i].data.size(), 20u);
            EXPECT_EQ(vx::crypto_bytes::loadLe32(events[i].data.data() + 16), c.reportedFlags);
            EXPECT_EQ(std::memcmp(events[i].data.data() + 8, kBssid, 6), 0);
        }
        EXPECT_EQ(reports, c.events);
        EXPECT_EQ(a->MicFailureCount, static_cast<ULONG>(c.events));
    }
}

// A TKIP MSDU without an RFC 1042 header is indicated as an 802.3 frame:
// its length field counts the MSDU without the Michael MIC that followed it.
TEST(TkipReceive, AnMsduWithoutSnapHasItsLengthWithoutTheMic) {
    using rxharness::kBssid;
    using rxharness::kOwnAddress;
    const UCHAR source[6] = {0x00, 0x50, 0x60, 0x70, 0x80, 0x90};
    const Bytes key = Hex("0A942B124ECAA546");
    const Bytes msdu = {0x42, 0x42, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    const Bytes f = TkipRxFrame(0x42, kOwnAddress, kBssid, source, 1, 0, msdu, MsduMic(key, kOwnAddress, source, msdu));

    rxharness::RxPath rx;
    AdapterContext* a = rx.a();
    a->EncryptionMode = 4;
    a->PortOpen = 1;
    Tkip_MichaelSetKey(key.data(), a->RxMichael[0]);
    rx.complete(f);
    const auto got = rx.binding->received();
    ASSERT_EQ(got.size(), 1u);
    const Bytes& eth = got[0].bytes;
    ASSERT_EQ(eth.size(), 14 + msdu.size());
    EXPECT_EQ(ULONG(eth[12]) << 8 | eth[13], msdu.size());
    EXPECT_EQ(Bytes(eth.begin() + 14, eth.end()), msdu);
}

// As an access point, a frame of a listed station whose Michael MIC is
// wrong is dropped, and the station is named, with reason 14 (MIC
// failure), in the request the access point's dispatcher serves to
// deauthenticate it.
TEST(TkipReceive, AnAccessPointAsksToDeauthenticateAStationWhoseMicFails) {
    using rxharness::kOwnAddress;
    const UCHAR station[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x07};
    const UCHAR destination[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x09};
    const Bytes key = Hex("0A942B124ECAA546");
    {
        const Bytes msdu = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 0x45, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        // ToDS: the MIC covers the destination (address 3) and the source
        // (address 2).
        Bytes mic = MsduMic(key, destination, station, msdu);
        mic[0] ^= 0x80;
        Bytes f = TkipRxFrame(0x41, kOwnAddress, station, destination, 1, 0, msdu, mic);
        f[27] = 0x10;  // sequence number 1: not a repeat of the record's last

        rxharness::RxPath rx;
        AdapterContext* a = rx.a();
        a->OperatingMode = 4;
        a->EncryptionMode = 4;
        a->PortOpen = 1;
        std::memcpy(a->CurrentBssid, kOwnAddress, 6);
        Ap_InitStationTable(a, TRUE);
        ApStation* s = Ap_AllocStation(a);
        ASSERT_NE(s, nullptr);
        std::memcpy(s->Mac, station, 6);
        s->AssocState = 1;
        List_AppendTail(a->Ap.StationList, s);
        Tkip_MichaelSetKey(key.data(), s->MichaelRx);
        KeInitializeEvent(&a->MlmeEvent, SynchronizationEvent, FALSE);
        KeInitializeEvent(&a->ConfigEvent, SynchronizationEvent, FALSE);
        const USHORT reasonBefore = a->DeauthReason;
        rx.complete(f);
        EXPECT_EQ(rx.binding->received().size(), 0u);
        EXPECT_NE(a->MgmtRequestFlags & RQ_AP_DEAUTH_STATION, 0u);
        EXPECT_EQ(std::memcmp(a->Ap.RequestStation, station, 6), 0);
        EXPECT_EQ(a->Ap.RequestReason, 14);
        EXPECT_EQ(a->DeauthReason, reasonBefore) << "the station-side reason is not the access point's";
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        Ap_FreeStation(a, s, &irql);
        KeReleaseSpinLock(&a->AdapterLock, irql);
    }
}

}  // namespace
