// The request frame: entry refused while halting, the idle event around a
// request, the guard table of the standard 802.11 sets, the mirrors that
// pass it, and the request tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_guard.h"
#include "driver/oid/oid_request.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using oidtest::Le32;
using oidtest::ReadLe32;

class OidFrame : public ::testing::Test, public oidtest::OidRig {
protected:
    void SetUp() override { ASSERT_EQ(init, NDIS_STATUS_SUCCESS); }

    static std::vector<std::uint8_t> ssidRecord(const char* ssid) {
        std::vector<std::uint8_t> b(36, 0);
        const std::size_t n = std::strlen(ssid);
        b[0] = static_cast<std::uint8_t>(n);
        std::memcpy(b.data() + 4, ssid, n);
        return b;
    }
    std::string desiredSsid() {
        const UCHAR* d = a()->DesiredSsid;
        return std::string(reinterpret_cast<const char*>(d + 2), d[1]);
    }

    // A tunnel buffer: header, then the inner bytes, then `slack` zeros.
    static std::vector<std::uint8_t> tunnel(std::uint32_t isSet, NDIS_OID inner, std::uint32_t innerLength,
                                            std::vector<std::uint8_t> innerBytes, std::size_t slack = 0) {
        std::vector<std::uint8_t> b(24, 0);
        auto put = [&](std::size_t at, std::uint32_t v) {
            auto le = Le32(v);
            std::copy(le.begin(), le.end(), b.begin() + static_cast<long>(at));
        };
        put(0, isSet);
        put(4, inner);
        put(8, 0xA5A5A5A5);
        put(12, innerLength);
        put(16, 0xEEEEEEEE);
        put(20, 0xDDDDDDDD);
        b.insert(b.end(), innerBytes.begin(), innerBytes.end());
        b.resize(b.size() + slack, 0);
        return b;
    }
};

TEST_F(OidFrame, EntryRefusedWhileHaltingAndIdleEventBracketsRequests) {
    AdapterContext* x = a();
    AdapterTableSlot& slot = Drv_Globals().AdapterTable[0];
    ASSERT_EQ(slot.Context, x);
    ULONG done = 7, needed = 7;
    UCHAR buffer[4] = {};
    slot.InUse = 0;
    EXPECT_EQ(MiniportQueryInformation(x, OID_GEN_LINK_SPEED, buffer, 4, &done, &needed), NDIS_STATUS_FAILURE);
    EXPECT_EQ(MiniportSetInformation(x, OID_GEN_PROTOCOL_OPTIONS, buffer, 4, &done, &needed), NDIS_STATUS_FAILURE);
    slot.InUse = 1;
    EXPECT_EQ(done, 7u);  // nothing touched
    EXPECT_EQ(KeReadStateEvent(&x->OidIdleEvent), 1);
    EXPECT_EQ(x->OidRequestsInFlight, 0u);

    // Through the host: every request completes and the event is set again.
    EXPECT_EQ(query(OID_GEN_LINK_SPEED, 4).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(set(OID_GEN_PROTOCOL_OPTIONS, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->OidRequestsInFlight, 0u);
    EXPECT_EQ(KeReadStateEvent(&x->OidIdleEvent), 1);
}

// While a request body runs (here: while the body lock is held, as by
// another request's body), its request stays in flight, OidIdleEvent stays
// clear and a reset does not complete; both finish once the body can run.
TEST_F(OidFrame, ResetWaitsForTheRequestInFlight) {
    AdapterContext* x = a();
    KeWaitForSingleObject(&x->OidBodyLock, Executive, KernelMode, FALSE, nullptr);
    host.request(*binding, vx::ndis::RequestKind::Query, OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4));
    clock.sleepFor(50 * vx::kNanosPerMilli);
    EXPECT_TRUE(binding->requests().empty());
    EXPECT_EQ(KeReadStateEvent(&x->OidIdleEvent), 0);
    EXPECT_EQ(x->OidRequestsInFlight, 1u);
    ASSERT_TRUE(host.startReset());
    clock.sleepFor(2 * vx::kNanosPerSecond);
    EXPECT_TRUE(host.resetPending());
    EXPECT_TRUE(binding->requests().empty());

    KeSetEvent(&x->OidBodyLock, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(host.waitReset(), NDIS_STATUS_SUCCESS);
    for (int i = 0; i < 100 && binding->requests().empty(); ++i) clock.sleepFor(vx::kNanosPerMilli);
    ASSERT_EQ(binding->requests().size(), 1u);
    EXPECT_EQ(binding->requests()[0].status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&x->OidIdleEvent), 1);
    EXPECT_EQ(x->OidRequestsInFlight, 0u);
}

// A request is completed before it stops counting as in flight, so a reset
// waiting for idleness cannot complete ahead of it. Holding the count's
// lock stops the work item where it would stop counting: its completion
// must have reached the binding by then.
TEST_F(OidFrame, RequestIsCompletedBeforeItStopsCounting) {
    AdapterContext* x = a();
    KeWaitForSingleObject(&x->OidBodyLock, Executive, KernelMode, FALSE, nullptr);
    host.request(*binding, vx::ndis::RequestKind::Set, OID_GEN_PROTOCOL_OPTIONS, Le32(0));
    for (int i = 0; i < 100 && x->OidRequestsInFlight == 0; ++i) clock.sleepFor(vx::kNanosPerMilli);
    ASSERT_EQ(x->OidRequestsInFlight, 1u);
    KIRQL irql;
    KeAcquireSpinLock(&x->OidRequestLock, &irql);
    KeSetEvent(&x->OidBodyLock, IO_NO_INCREMENT, FALSE);
    // Wall-clock bound only for the failing case: the work item runs at
    // once, and waits for nothing but this lock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool completed = false;
    while (!(completed = !binding->requests().empty()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    const bool idleMeanwhile = KeReadStateEvent(&x->OidIdleEvent) != 0;
    KeReleaseSpinLock(&x->OidRequestLock, irql);
    EXPECT_TRUE(completed) << "the request was not completed before it stopped counting";
    EXPECT_FALSE(idleMeanwhile);
    // The count drops and the event is set under the lock this test no
    // longer holds: wait for both.
    for (int i = 0; i < 100 && (x->OidRequestsInFlight != 0 || !KeReadStateEvent(&x->OidIdleEvent)); ++i)
        clock.sleepFor(vx::kNanosPerMilli);
    EXPECT_EQ(x->OidRequestsInFlight, 0u);
    EXPECT_EQ(KeReadStateEvent(&x->OidIdleEvent), 1);
    ASSERT_EQ(binding->requests().size(), 1u);
    EXPECT_EQ(binding->requests()[0].status, NDIS_STATUS_SUCCESS);
}

TEST_F(OidFrame, UnknownOidsTakeTheDefaultPath) {
    auto q = query(0x7F000001, 16);
    EXPECT_EQ(q.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(q.bytesDone, 0u);
    auto s = set(0x7F000001, std::vector<std::uint8_t>(13, 1));
    EXPECT_EQ(s.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(s.bytesDone, 13u);
    // A query-only 802.11 OID as a set, and the capability set.
    EXPECT_EQ(set(OID_802_11_RSSI, Le32(0)).bytesDone, 4u);
    EXPECT_EQ(set(OID_802_11_CAPABILITY, Le32(0)).status, NDIS_STATUS_NOT_ACCEPTED);
}

// The guard as a table: every guarded OID in every state of the three flags.
TEST(OidSetGuardTable, StatesTimesOids) {
    struct Row {
        NDIS_OID oid;
        OidSetGuard guard;
    };
    const Row rows[] = {
        {OID_802_11_BSSID, OidSetGuard::Full},
        {OID_802_11_SSID, OidSetGuard::Full},
        {OID_802_11_INFRASTRUCTURE_MODE, OidSetGuard::Full},
        {OID_802_11_ADD_WEP, OidSetGuard::Full},
        {OID_802_11_REMOVE_WEP, OidSetGuard::Full},
        {OID_802_11_DISASSOCIATE, OidSetGuard::Full},
        {OID_802_11_ADD_KEY, OidSetGuard::Full},
        {OID_802_11_REMOVE_KEY, OidSetGuard::Full},
        {OID_802_11_TEST, OidSetGuard::Full},
        {OID_802_11_PMKID, OidSetGuard::Full},
        {OID_802_11_CONFIGURATION, OidSetGuard::Full},
        {OID_802_11_AUTHENTICATION_MODE, OidSetGuard::ConfigurationAware},
        {OID_802_11_ENCRYPTION_STATUS, OidSetGuard::ConfigurationAware},
        {OID_802_11_PRIVACY_FILTER, OidSetGuard::RefuseOnly},
        {OID_802_11_RELOAD_DEFAULTS, OidSetGuard::RefuseOnly},
        {OID_802_11_MEDIA_STREAM_MODE, OidSetGuard::RefuseOnly},
        {OID_802_11_POWER_MODE, OidSetGuard::RefuseOnly},
        {OID_802_11_NETWORK_TYPE_IN_USE, OidSetGuard::RefuseOnly},
        {OID_802_11_TX_POWER_LEVEL, OidSetGuard::RefuseOnly},
        {OID_802_11_RSSI_TRIGGER, OidSetGuard::RefuseOnly},
        {OID_802_11_FRAGMENTATION_THRESHOLD, OidSetGuard::RefuseOnly},
        {OID_802_11_RTS_THRESHOLD, OidSetGuard::RefuseOnly},
        {OID_802_11_ASSOCIATION_INFORMATION, OidSetGuard::OwnerOnly},
        {OID_802_11_BSSID_LIST_SCAN, OidSetGuard::None},
        {OID_802_11_DESIRED_RATES, OidSetGuard::None},
    };
    auto adapter = std::make_unique<AdapterContext>();
    for (const Row& row : rows) {
        EXPECT_EQ(Oid_SetGuardOf(row.oid), row.guard) << std::hex << row.oid;
        for (int state = 0; state < 8; ++state) {
            const bool owned = state & 1, mirrorAp = state & 2, configApplied = state & 4;
            std::memset(adapter.get(), 0, sizeof(AdapterContext));
            adapter->RadioOwnerMode = owned;
            adapter->MirrorApStarted = mirrorAp;
            adapter->WlanConfigApplied = configApplied;
            // What the table says, in its order: ignore first, then refuse.
            bool ignore = false, refuse = false;
            switch (row.guard) {
                case OidSetGuard::Full: ignore = owned; refuse = mirrorAp; break;
                case OidSetGuard::ConfigurationAware: ignore = owned && !configApplied; refuse = mirrorAp; break;
                case OidSetGuard::RefuseOnly: refuse = mirrorAp; break;
                case OidSetGuard::OwnerOnly: ignore = owned; break;
                case OidSetGuard::None: break;
            }
            NDIS_STATUS status = 0x12345678;
            const bool pass = Oid_PassSetGuard(adapter.get(), row.oid, &status);
            SCOPED_TRACE(testing::Message() << std::hex << row.oid << " state " << state);
            EXPECT_EQ(pass, !ignore && !refuse);
            const NDIS_STATUS want =
                ignore ? NDIS_STATUS_SUCCESS : refuse ? NDIS_STATUS_NOT_SUPPORTED : static_cast<NDIS_STATUS>(0x12345678);
            EXPECT_EQ(status, want);
        }
    }
}

// Through the host: every standard set whose guard fires in a state
// answers as the guard says and reads nothing.
TEST_F(OidFrame, GuardFiresThroughTheFrame) {
    AdapterContext* x = a();
    for (NDIS_OID oid = 0x0D010101; oid <= 0x0D010217; ++oid) {
        const OidSetGuard g = Oid_SetGuardOf(oid);
        if (g == OidSetGuard::None) continue;
        for (int state = 0; state < 3; ++state) {
            x->RadioOwnerMode = state == 0 || state == 2;
            x->MirrorApStarted = state == 1 || state == 2;
            x->WlanConfigApplied = 0;
            const bool ignore = x->RadioOwnerMode && g != OidSetGuard::RefuseOnly;
            const bool refuse = !ignore && x->MirrorApStarted && g != OidSetGuard::OwnerOnly;
            if (!ignore && !refuse) continue;
            auto r = set(oid, std::vector<std::uint8_t>(64, 0));
            SCOPED_TRACE(testing::Message() << std::hex << oid << " state " << state);
            EXPECT_EQ(r.status, ignore ? NDIS_STATUS_SUCCESS : NDIS_STATUS_NOT_SUPPORTED);
            EXPECT_EQ(r.bytesDone, 0u);
        }
    }
}

TEST_F(OidFrame, GuardedSsidSetAndItsMirrors) {
    AdapterContext* x = a();
    ASSERT_EQ(set(OID_802_11_SSID, ssidRecord("first")).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(desiredSsid(), "first");

    x->RadioOwnerMode = 1;  // the soft access point owns the radio
    auto ignored = set(OID_802_11_SSID, ssidRecord("second"));
    EXPECT_EQ(ignored.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ignored.bytesDone, 0u);
    EXPECT_EQ(desiredSsid(), "first");
    EXPECT_EQ(set(OID_VX_802_11_SSID, ssidRecord("second")).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(desiredSsid(), "second");

    x->MirrorApStarted = 1;  // an access point started through the mirror
    x->RadioOwnerMode = 0;
    EXPECT_EQ(set(OID_802_11_SSID, ssidRecord("third")).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(desiredSsid(), "second");
    for (NDIS_OID mirror : {0xEE010102u, 0xFF0201B2u}) {
        EXPECT_EQ(set(mirror, ssidRecord("third")).status, NDIS_STATUS_SUCCESS) << std::hex << mirror;
        EXPECT_EQ(desiredSsid(), "third");
        set(OID_VX_802_11_SSID, ssidRecord("second"));
    }
    x->MirrorApStarted = 0;  // the stop clears it: the standard set works again
    EXPECT_EQ(set(OID_802_11_SSID, ssidRecord("fourth")).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(desiredSsid(), "fourth");
}

TEST_F(OidFrame, TunnelCarriesQueriesAndSets) {
    // A query inside: the inner answer behind the header, the counters.
    auto q = query(OID_MRD_NT4_NDIS_REQUEST, tunnel(0, OID_GEN_MAXIMUM_FRAME_SIZE, 4, {0, 0, 0, 0}));
    EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(q.bytesDone, 4u);
    EXPECT_EQ(ReadLe32(q.buffer, 16), 4u);
    EXPECT_EQ(ReadLe32(q.buffer, 20), 0u);
    EXPECT_EQ(ReadLe32(q.buffer, 24), 1500u);
    EXPECT_EQ(ReadLe32(q.buffer, 8), 0xA5A5A5A5u);  // reserved, untouched

    // An inner query too short: its status and needed size come back.
    auto s = query(OID_MRD_NT4_NDIS_REQUEST, tunnel(0, OID_GEN_SUPPORTED_LIST, 8, std::vector<std::uint8_t>(8)));
    EXPECT_EQ(s.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(ReadLe32(s.buffer, 16), 0u);
    EXPECT_EQ(ReadLe32(s.buffer, 20), 804u);

    // A set inside: the inner bytes read go to the header, not the outer count.
    auto t = query(OID_MRD_NT4_NDIS_REQUEST, tunnel(1, OID_GEN_CURRENT_LOOKAHEAD, 4, Le32(1500)));
    EXPECT_EQ(t.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(t.bytesDone, 0u);
    EXPECT_EQ(ReadLe32(t.buffer, 16), 4u);
    auto u = query(OID_MRD_NT4_NDIS_REQUEST, tunnel(1, 0x7F000001, 6, std::vector<std::uint8_t>(6)));
    EXPECT_EQ(u.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ReadLe32(u.buffer, 16), 6u);

    // The guard applies to a standard set carried inside.
    a()->RadioOwnerMode = 1;
    auto g = query(OID_MRD_NT4_NDIS_REQUEST, tunnel(1, OID_802_11_SSID, 36, ssidRecord("inner")));
    EXPECT_EQ(g.status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(desiredSsid(), "inner");
}

TEST_F(OidFrame, TunnelRefusesShortBuffersAndNesting) {
    struct Case {
        std::vector<std::uint8_t> buffer;
        NDIS_STATUS status;
        ULONG needed;
    };
    std::vector<Case> cases;
    cases.push_back({std::vector<std::uint8_t>(23, 0x11), NDIS_STATUS_INVALID_LENGTH, 24});
    // Announces 8 inner bytes, carries 7.
    cases.push_back({tunnel(0, OID_GEN_XMIT_OK, 8, std::vector<std::uint8_t>(7)), NDIS_STATUS_INVALID_LENGTH, 32});
    cases.push_back({tunnel(1, OID_GEN_CURRENT_LOOKAHEAD, 0xFFFFFFF0u, {}), NDIS_STATUS_INVALID_LENGTH,
                     0xFFFFFFFFu});
    // A tunnel inside a tunnel.
    cases.push_back({tunnel(0, OID_MRD_NT4_NDIS_REQUEST, 28, tunnel(0, OID_GEN_LINK_SPEED, 4, Le32(0))),
                     NDIS_STATUS_NOT_SUPPORTED, 0});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        auto r = query(OID_MRD_NT4_NDIS_REQUEST, cases[i].buffer);
        EXPECT_EQ(r.status, cases[i].status);
        EXPECT_EQ(r.bytesNeeded, cases[i].needed);
        EXPECT_EQ(r.bytesDone, 0u);
        EXPECT_EQ(r.buffer, cases[i].buffer);  // nothing written
    }
    // Null buffer: length 0.
    ULONG done = 0, needed = 0;
    EXPECT_EQ(Oid_ProcessQuery(a(), OID_MRD_NT4_NDIS_REQUEST, nullptr, 100, &done, &needed),
              NDIS_STATUS_INVALID_LENGTH);
}

}  // namespace
