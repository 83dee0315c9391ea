// Tests of the authenticator's frame-buffer pools: which pool a size takes,
// exhaustion without falling back, headroom given back on free, and sizes no
// buffer can hold.
#include <gtest/gtest.h>

#include <vector>

#include "driver/auth/auth_test_support.h"
#include "driver/auth/wlan_buf.h"

namespace {

TEST(WlanBufPools, SizeSelectsThePoolAndAFullPoolIsNotBackedByTheOther) {
    AuthRig rig;
    ASSERT_TRUE(rig.ok);
    WlanBuf* b = nullptr;
    ASSERT_EQ(osBufAlloc(rig.ctx, 256, &b), kAuthSuccess);
    EXPECT_EQ(b->Owner, &rig.ctx->Pools.SmallBufPool);
    EXPECT_EQ(b->FrameLength, 256u);
    osBufFree(rig.ctx, b);
    ASSERT_EQ(osBufAlloc(rig.ctx, 257, &b), kAuthSuccess);
    EXPECT_EQ(b->Owner, &rig.ctx->Pools.LargeBufPool);
    osBufFree(rig.ctx, b);

    std::vector<WlanBuf*> taken;
    for (ULONG i = 0; i < kSmallBufCount; ++i) {
        ASSERT_EQ(osBufAlloc(rig.ctx, 18, &b), kAuthSuccess);
        taken.push_back(b);
    }
    EXPECT_EQ(osBufAlloc(rig.ctx, 18, &b), kAuthNoResources);
    EXPECT_EQ(b, nullptr);
    for (WlanBuf* t : taken) osBufFree(rig.ctx, t);
}

TEST(WlanBufPools, FreedBufferComesBackWithItsWholeRoom) {
    AuthRig rig;
    std::vector<WlanBuf*> taken(kLargeBufCount);
    for (WlanBuf*& t : taken) ASSERT_EQ(osBufAlloc(rig.ctx, 1500, &t), kAuthSuccess);
    WlanBuf* b = taken.back();
    taken.pop_back();
    UCHAR* start = b->Data;
    b->Data += 98;  // headroom left by a frame builder
    osBufFree(rig.ctx, b);
    WlanBuf* again = nullptr;
    ASSERT_EQ(osBufAlloc(rig.ctx, 1500, &again), kAuthSuccess);
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->Data, start);
    osBufFree(rig.ctx, again);
    for (WlanBuf* t : taken) osBufFree(rig.ctx, t);
}

// A frame larger than a data buffer gets none (it would be copied past the
// 4,080 bytes of a large buffer).
TEST(WlanBufPools, SizeBeyondALargeBufferIsRefused) {
    AuthRig rig;
    WlanBuf* b = nullptr;
    EXPECT_EQ(osBufAlloc(rig.ctx, kLargeBufBytes, &b), kAuthSuccess);
    osBufFree(rig.ctx, b);
    EXPECT_EQ(osBufAlloc(rig.ctx, kLargeBufBytes + 1, &b), kAuthInvalidParameter);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(osBufAlloc(rig.ctx, 4800, &b), kAuthInvalidParameter);
}

TEST(WlanBufQueues, EmptyingAQueueClearsBothEnds) {
    WlanBufQueue q;
    osQueueInit(&q);
    EXPECT_EQ(osQueueGet(&q), nullptr);
    WlanBuf a{}, c{};
    osQueuePut(&q, &a, &a);
    EXPECT_EQ(osQueueGet(&q), &a);
    EXPECT_EQ(q.Head, nullptr);
    EXPECT_EQ(q.Tail, nullptr);
    osQueuePut(&q, &c, &c);
    EXPECT_EQ(q.Head, &c);
}

}  // namespace
