// Tests of the request-word posting rules, their atomicity under concurrent
// posters, the management receive queue and the OFDM basic-rate test.
#include "driver/mac/mgmt_requests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/driver_services.h"
#include "driver/core/pending_parts.h"
#include "platform/kernel/machine.h"

namespace {

struct RequestRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    RequestRig() {
        std::memset(a, 0, sizeof *a);
        Mgt_InitRxQueue(a);
        KeInitializeEvent(&a->ConfigEvent, NotificationEvent, FALSE);
    }
    bool woken() { return KeReadStateEvent(&a->MlmeEvent) != 0; }
};

class MgmtRequests : public ::testing::Test, public RequestRig {};

TEST_F(MgmtRequests, ScanPostsAreDroppedWholeWhileOneIsRecorded) {
    Mgt_SendNotification(a, RQ_SCAN);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_SCAN);
    EXPECT_EQ(a->ScanRequestKind, kScanRequestStation);
    EXPECT_EQ(a->ScanRequested, 1);
    EXPECT_TRUE(woken());

    // The thread serves the scan; the record stays until check-for-hang
    // clears it, and meanwhile a call with a scan bit posts none of its bits.
    Mgt_ClearNotification(a, RQ_SCAN);
    KeClearEvent(&a->MlmeEvent);
    Mgt_SendNotification(a, RQ_SCAN | RQ_CONNECT);
    Mgt_SendNotification(a, RQ_LIST_SCAN);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
    EXPECT_FALSE(woken());
    // Bits without a scan bit still go through.
    Mgt_SendNotification(a, RQ_CONNECT);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_CONNECT);

    // With the soft access point started, the record is of kind 1.
    a->ScanRequestKind = 0;
    a->MirrorApStarted = 1;
    Mgt_SendNotification(a, RQ_LIST_SCAN);
    EXPECT_EQ(a->ScanRequestKind, kScanRequestSoftAp);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_CONNECT | RQ_LIST_SCAN);
}

TEST_F(MgmtRequests, NothingIsPostedWhileStartFailed) {
    a->StartFailed = 1;
    a->MediaConnected = 1;
    EXPECT_TRUE(Mgt_SendNotification(a, RQ_SCAN | RQ_DISCONNECT));
    Mgt_SendConfigNotification(a, RQ_CFG_EXIT);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
    EXPECT_EQ(a->ConfigRequestFlags, 0u);
    EXPECT_EQ(a->ScanRequestKind, 0);
    EXPECT_EQ(a->MediaConnected, 1);
    EXPECT_FALSE(woken());
}

TEST_F(MgmtRequests, DisconnectDropsTheLinkStateAtOnce) {
    a->MediaConnected = 1;
    a->PortOpen = 1;
    Mgt_SendNotification(a, RQ_DISCONNECT);
    EXPECT_EQ(a->MediaConnected, 0);
    EXPECT_EQ(a->PortOpen, 0);
}

// ConnectAfterDisconnect is set only by RQ_CONNECT posted alone while
// RQ_DISCONNECT is pending.
TEST_F(MgmtRequests, ConnectAfterDisconnectOnlyForALoneConnectBehindADisconnect) {
    struct Case {
        ULONG pendingBefore;
        ULONG posted;
        USHORT expected;
    } cases[] = {
        {RQ_DISCONNECT, RQ_CONNECT, 1},
        {RQ_DISCONNECT | RQ_PS_NULL, RQ_CONNECT, 1},
        {0, RQ_CONNECT, 0},
        {RQ_DISCONNECT, RQ_CONNECT | RQ_PS_NULL, 0},
        {0, RQ_DISCONNECT | RQ_CONNECT, 0},
        {RQ_PS_NULL, RQ_CONNECT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.pendingBefore << " + " << c.posted);
        a->MgmtRequestFlags = c.pendingBefore;
        a->ConnectAfterDisconnect = 0;
        Mgt_SendNotification(a, c.posted);
        EXPECT_EQ(a->ConnectAfterDisconnect, c.expected);
        EXPECT_EQ(a->MgmtRequestFlags, c.pendingBefore | c.posted);
    }
}

// Posters on several threads and a clearer of other bits at once: every
// posted bit survives, every cleared bit goes.
TEST_F(MgmtRequests, PostsAndClearsAreAtomic) {
    constexpr int kRounds = 2000;
    const ULONG posted[] = {RQ_PS_NULL, RQ_PS_POLL, RQ_ROAM, RQ_TEST_SWEEP};
    std::vector<int> ids;
    for (ULONG bit : posted)
        ids.push_back(m.startThread("poster", [this, bit] {
            for (int i = 0; i < kRounds; ++i) Mgt_SendNotification(a, bit);
        }));
    ids.push_back(m.startThread("clearer", [this] {
        for (int i = 0; i < kRounds; ++i) {
            InterlockedOr(&a->MgmtRequestFlags, RQ_RETUNE | RQ_SET_CHANNEL);
            Mgt_ClearNotification(a, RQ_RETUNE | RQ_SET_CHANNEL);
        }
    }));
    for (int id : ids) m.joinThread(id);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_PS_NULL | RQ_PS_POLL | RQ_ROAM | RQ_TEST_SWEEP);
}

TEST_F(MgmtRequests, ConfigPostingWakesTheWorker) {
    Mgt_SendConfigNotification(a, RQ_CFG_BEACON);
    Mgt_SendConfigNotification(a, RQ_CFG_BACKOFF);
    EXPECT_EQ(a->ConfigRequestFlags, RQ_CFG_BEACON | RQ_CFG_BACKOFF);
    EXPECT_NE(KeReadStateEvent(&a->ConfigEvent), 0);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
}

TEST_F(MgmtRequests, ReceiveQueueIsFirstInFirstOut) {
    RxPacketRecord records[3] = {};
    RxPacketRecord* out = nullptr;
    EXPECT_FALSE(Mgt_DequeueRxFrame(a, &out));
    for (RxPacketRecord& r : records) EXPECT_TRUE(Mgt_EnqueueRxFrame(a, &r));
    EXPECT_EQ(a->MgmtRxQueue.Count, 3u);
    EXPECT_TRUE(woken());
    for (RxPacketRecord& r : records) {
        ASSERT_TRUE(Mgt_DequeueRxFrame(a, &out));
        EXPECT_EQ(out, &r);
        EXPECT_EQ(out->Next, nullptr);
        EXPECT_EQ(out->Previous, nullptr);
    }
    EXPECT_FALSE(Mgt_DequeueRxFrame(a, &out));
    EXPECT_EQ(a->MgmtRxQueue.Count, 0u);
    EXPECT_EQ(a->MgmtRxQueue.Tail, nullptr);
    // The emptied queue takes frames again.
    Mgt_EnqueueRxFrame(a, &records[1]);
    ASSERT_TRUE(Mgt_DequeueRxFrame(a, &out));
    EXPECT_EQ(out, &records[1]);
}

TEST(MgmtOfdmBasicRate, OnlyBasicRatesBeyondTheCckSetCount) {
    struct Case {
        std::vector<UCHAR> rates;
        std::vector<UCHAR> extended;
        UCHAR expected;
    } cases[] = {
        {{1, 4, 0x82, 0x84, 0x8B, 0x96}, {50, 4, 0x0C, 0x12, 0x18, 0x24}, 0},  // CCK basic, OFDM not
        {{1, 4, 0x82, 0x84, 0x0B, 0x8C}, {}, 1},                              // 6 Mb/s basic
        {{1, 2, 0x82, 0x84}, {50, 2, 0x30, 0xE0}, 1},                          // 0xE0 = basic 48 (0x60)
        {{1, 2, 0x02, 0x04}, {50, 1, 0x6C}, 0},                                // nothing basic
        {{1, 0}, {50, 0}, 0},
    };
    for (const Case& c : cases) {
        const UCHAR* ext = c.extended.empty() ? nullptr : c.extended.data();
        EXPECT_EQ(Mgt_HasOfdmBasicRate(c.rates.data(), ext), c.expected) << ::testing::PrintToString(c.rates);
    }
    // A length beyond the 30 rates a rate field holds is not followed.
    std::vector<UCHAR> field(32, 0x02);
    field[0] = 1;
    field[1] = 200;
    EXPECT_EQ(Mgt_HasOfdmBasicRate(field.data(), nullptr), 0);
}

}  // namespace
