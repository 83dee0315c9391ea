// Tests of the slot-timing and back-off registers against the simulated
// adapter.
#include "driver/mac/medium_timing_registers.h"

#include <gtest/gtest.h>

#include "driver/core/sim_device_test_support.h"

namespace {

using sim_device_test::SimDeviceRig;

// Each case runs on a fresh rig, so a register the call leaves alone still reads 0 and the write
// list holds this call's writes only. That is why wantAifs 0 can serve both as the expected
// register value and as the mark for a single write.
TEST(MediumTimingRegisters, SlotTimingWords) {
    struct Case {
        ULONG word;
        UCHAR request;
        ULONG want698;
        ULONG wantAifs;  // 0: 0xB10/0xB14 not written
    };
    const Case cases[] = {
        {0x0547C00A, 10, 0x0A47C000, 0x000A000A},  // after an OFDM frame
        {0x0A47C032, 5, 0x0547C000, 0x00320032},
        {0x0547C032, 0, 0x0547C000, 0x00320032},   // before the first frame: as given
        {0xFF47C000, 0, 0x1F47C000, 0},            // bits 29-31 dropped; no AIFS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        SimDeviceRig rig;
        AdapterContext* a = rig.a();
        a->SlotTimingRequest = c.request;
        Mgt_SetSlotTiming(a, c.word);
        const vx::sim::MacEngineState s = rig.device->macEngineState();
        // In the last case 0xFF masked with 0x1F leaves 0x1F in the top byte.
        EXPECT_EQ(s.slotTiming, c.want698);
        EXPECT_EQ(rig.device->registerValue(0xB10), c.wantAifs);
        EXPECT_EQ(rig.device->registerValue(0xB14), c.wantAifs);
        // 0x698 first, then 0xB10 and 0xB14.
        const auto writes = rig.writeCommands();
        ASSERT_EQ(writes.size(), c.wantAifs ? 3u : 1u);
        // The recorded commands carry the register number plus 0x9000, so 0x698 appears as 0x9698.
        EXPECT_EQ(writes[0].back().first, 0x9698);
        if (c.wantAifs) {
            EXPECT_EQ(writes[1].back().first, 0x9B10);
            EXPECT_EQ(writes[2].back().first, 0x9B14);
        }
    }
}

TEST(MediumTimingRegisters, BackoffWords) {
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    // The low ten bits of 0x043F are 0x3F, the minimum window; bit 10 belongs to the 0x6F0 field;
    // the upper half gives the maximum window, 0x7F.
    Mgt_SetBackoffRegisters(a, 0x007F043F);
    vx::sim::MacEngineState s = rig.device->macEngineState();
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(s.cwMin[q], 0x3F) << q;
        EXPECT_EQ(s.cwMax[q], 0x7F) << q;
        EXPECT_EQ(rig.device->registerValue(static_cast<std::uint16_t>(0xB00 + 4 * q)), 0x007F003Fu);
    }
    EXPECT_EQ(s.backoff, 0x400u);
    std::vector<std::uint16_t> order;
    for (const auto& pairs : rig.writeCommands()) order.push_back(pairs.back().first);
    EXPECT_EQ(order, (std::vector<std::uint16_t>{0x9B00, 0x9B04, 0x9B08, 0x9B0C, 0x96F0}));

    // All ones shows the field widths: ten bits for each window, and five bits at position 10,
    // 0x1F << 10 = 0x7C00.
    Mgt_SetBackoffRegisters(a, 0xFFFFFFFF);
    s = rig.device->macEngineState();
    EXPECT_EQ(s.cwMin[0], 0x3FF);
    EXPECT_EQ(s.cwMax[3], 0x3FF);
    EXPECT_EQ(s.backoff, 0x7C00u);
}

// Both words would cause writes without WMM, as the tests above show, so an empty list can only
// come from the WmmAssociation check.
TEST(MediumTimingRegisters, NothingWrittenUnderWmm) {
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    a->WmmAssociation = 1;
    Mgt_SetSlotTiming(a, 0x0547C00A);
    Mgt_SetBackoffRegisters(a, 0x007F043F);
    EXPECT_TRUE(rig.writeCommands().empty());
}

}  // namespace
