// Tests of the station information base: buckets shared by addresses that
// differ only in their first bytes, allocation and add states, release and
// reuse, and the full table with the idle timeout 0.
#include <gtest/gtest.h>

#include "driver/auth/auth_test_support.h"
#include "driver/auth/sib.h"

namespace {

const UCHAR kA[6] = {0x02, 0x00, 0x00, 0x10, 0x20, 0x30};
const UCHAR kB[6] = {0x0A, 0x0B, 0x0C, 0x10, 0x20, 0x30};  // same bucket as kA

sibEntry* addStation(AuthRig& rig, const UCHAR* mac) {
    sibEntry* e = sibEntryAlloc(rig.ctx, mac, rig.ctx->Bss);
    if (e && e->State == kSibAllocated) {
        EXPECT_EQ(sibEntryAdd(rig.ctx, e), kAuthSuccess);
    }
    return e;
}

TEST(Sib, AddressesSharingABucketAreBothFound) {
    AuthRig rig;
    ASSERT_EQ(sibHash(0, kA, kSibBucketCount), sibHash(0, kB, kSibBucketCount));
    sibEntry* a = addStation(rig, kA);
    sibEntry* b = addStation(rig, kB);
    ASSERT_NE(a, b);
    EXPECT_EQ(sibEntryFind(rig.ctx, kA), a);
    EXPECT_EQ(sibEntryFind(rig.ctx, kB), b);
    EXPECT_EQ(rig.ctx->Sib->InUse, 2u);
    // The first hand-out is entry 60 (the free list is built upwards).
    EXPECT_EQ(a, &rig.ctx->Sib->Entries[60]);
}

TEST(Sib, AllocatedEntryIsFoundOnlyOnceAddedAndAddedOnce) {
    AuthRig rig;
    sibEntry* e = sibEntryAlloc(rig.ctx, kA, rig.ctx->Bss);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->KeyCacheSlot, kSibNoKeySlot);
    EXPECT_EQ(sibEntryFind(rig.ctx, kA), nullptr);
    EXPECT_EQ(sibEntryAddLocked(e), kAuthSuccess);
    EXPECT_EQ(sibEntryFind(rig.ctx, kA), e);
    EXPECT_EQ(sibEntryAdd(rig.ctx, e), kAuthWrongState);

    // Allocating a hashed address hands back the same entry, touched.
    rig.advanceMs(5000);
    const ULONG before = e->LastActivity;
    EXPECT_EQ(sibEntryAlloc(rig.ctx, kA, rig.ctx->Bss), e);
    EXPECT_EQ(e->LastActivity, before + 5000);
    EXPECT_EQ(rig.ctx->Sib->InUse, 1u);
}

TEST(Sib, ReleasedEntryIsTheNextHandedOut) {
    AuthRig rig;
    sibEntry* a = addStation(rig, kA);
    addStation(rig, kB);
    sibEntryRelease(rig.ctx, rig.ctx->Sib, a);
    EXPECT_EQ(sibEntryFind(rig.ctx, kA), nullptr);
    EXPECT_EQ(rig.ctx->Sib->InUse, 1u);
    const UCHAR zero[6] = {};
    EXPECT_EQ(std::memcmp(a->Mac, zero, 6), 0);
    EXPECT_EQ(sibEntryFind(rig.ctx, kB)->State, kSibAllocated | kSibHashed);  // bucket still intact
    const UCHAR c[6] = {0x02, 1, 2, 3, 4, 5};
    EXPECT_EQ(sibEntryAlloc(rig.ctx, c, rig.ctx->Bss), a);
}

TEST(Sib, FullTableWithoutIdleTimeoutRefusesTheNextStation) {
    AuthRig rig;
    UCHAR mac[6] = {0x02, 0, 0, 0, 0, 0};
    for (UCHAR i = 0; i < kSibEntryCount; ++i) {
        mac[5] = i;
        ASSERT_NE(addStation(rig, mac), nullptr);
        rig.advanceMs(1);
    }
    rig.advanceMs(3 * 3600 * 1000);
    mac[5] = 200;
    EXPECT_EQ(sibEntryAlloc(rig.ctx, mac, rig.ctx->Bss), nullptr);
    EXPECT_FALSE(sibEntryIsIdle(&rig.ctx->Sib->Entries[0], 0));

    // With an idle timeout the oldest idle entry makes room: the first
    // station added, unless it was touched since.
    rig.ctx->Security.StationIdleTimeout = 60;
    mac[5] = 0;
    sibEntryFind(rig.ctx, mac);
    mac[5] = 200;
    sibEntry* e = sibEntryAlloc(rig.ctx, mac, rig.ctx->Bss);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, &rig.ctx->Sib->Entries[59]);  // the second station added
    mac[5] = 1;
    EXPECT_EQ(sibEntryFind(rig.ctx, mac), nullptr);
}

}  // namespace
