// Tests of the peer table: new and known peers, the full table, the usable
// rates by band and mode, the 16-entry rate lists, and the transmit rate
// index an update leaves.
#include "driver/mac/peer_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/driver_services.h"
#include "platform/kernel/machine.h"

namespace {

// Enters peers through Mgt_UpdatePeer and reads the resulting records straight out of PeerTable.
// The fixture starts as a 2.4 GHz adapter with OperatingMode 1 and rate indices 0 to 11 allowed.
// Tests build rate elements with Element, enter them under addresses from Mac and check the
// record, Count and DataRateIndex. An update reads band, mode and allowed rates when it is called,
// so tests that need other settings change the adapter fields first.
class PeerTableTest : public ::testing::Test {
protected:
    PeerTableTest() {
        // Wipes the whole context, lock included, so the spin lock has to be initialised after
        // this and before the first update takes it.
        std::memset(a, 0, sizeof *a);
        Drv_InitSpinLock(&a->AdapterLock);
        // With band 3 and a nonzero OperatingMode, IsUsable accepts every index, which leaves the
        // allowed list as the only filter in the default setup.
        a->BandMode = 3;
        a->OperatingMode = 1;
        for (UCHAR i = 0; i < 12; ++i) a->AllowedRateList[i] = i;
        a->AllowedRateCount = 12;
    }

    // Order matters here: machine is built from clock, scope from machine and a from owner, and
    // destruction runs the other way round.
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine machine{clock, "sta"};
    vx::PlatformThreadScope scope{machine};
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();

    static std::vector<UCHAR> Element(UCHAR id, std::vector<UCHAR> rates) {
        std::vector<UCHAR> e = {id, static_cast<UCHAR>(rates.size())};
        e.insert(e.end(), rates.begin(), rates.end());
        return e;
    }
    // Returned by value, so Mac(1).data() stays valid just until the end of the statement that
    // uses it; the update copies the six bytes.
    static std::vector<UCHAR> Mac(UCHAR last) { return {0x02, 0, 0, 0, 0, last}; }
    const PeerEntry& entry(ULONG i) const { return a->PeerTable.Entries[i]; }
    static std::vector<UCHAR> Usable(const PeerEntry& p) {
        return {p.UsableRates, p.UsableRates + p.UsableCount};
    }
};

TEST_F(PeerTableTest, NewPeerThenItsExtendedRates) {
    // The top bit marks a basic rate and is masked off before the lookup: 0x82 becomes 0x02, which
    // is 1 Mb/s in units of 500 kb/s, index 0.
    const auto supported = Element(1, {0x82, 0x84, 0x8B, 0x96});
    const auto extended = Element(50, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), supported.data(), 0x0431, 0));
    // With extend 1 the record is found by its address and the eight rates are appended to the
    // four already there, so Count stays at 1.
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), extended.data(), 0x0431, 1));
    EXPECT_EQ(a->PeerTable.Count, 1);
    const PeerEntry& p = entry(0);
    EXPECT_EQ(0, std::memcmp(p.Mac, Mac(1).data(), 6));
    EXPECT_EQ(p.AnnouncedCount, 12);
    // Sorted by speed: 1, 2, 5.5, 6, 9, 11, 12, ... 54 Mb/s.
    EXPECT_EQ(Usable(p), (std::vector<UCHAR>{0, 1, 2, 4, 5, 3, 6, 7, 8, 9, 10, 11}));
    // Twelve usable rates put the top position at 12 - 1 = 11. Sorting is done again over the
    // joined list, so index 3 (11 Mb/s) has moved behind 4 and 5.
    EXPECT_EQ(p.TopRatePosition, 11);
    EXPECT_EQ(p.CurrentRatePosition, 11);
    EXPECT_EQ(p.Capability, 0x0431);
    EXPECT_EQ(a->DataRateIndex, 11);
}

TEST_F(PeerTableTest, KnownPeerIsNotRewrittenUntilTheTableIsCleared) {
    const auto first = Element(1, {0x82, 0x84});
    const auto second = Element(1, {0x82, 0x84, 0x8B, 0x96});
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), first.data(), 1, 0));
    // A marker: an update that went through would reset the counter to 0, so finding 7 later shows
    // that the refused call left the record alone.
    a->PeerTable.Entries[0].TxCounter = 7;
    EXPECT_FALSE(Mgt_UpdatePeer(a, Mac(1).data(), second.data(), 2, 0));
    EXPECT_EQ(entry(0).UsableCount, 2);
    EXPECT_EQ(entry(0).TxCounter, 7);
    EXPECT_EQ(a->PeerTable.Count, 1);

    // Clearing drops Count to 0, so the lookup no longer finds the address and the same peer
    // enters as a new one with all four rates.
    Mgt_ClearPeerTable(a);
    EXPECT_EQ(a->PeerTable.Count, 0);
    EXPECT_EQ(entry(0).UsableCount, 0);
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), second.data(), 2, 0));
    EXPECT_EQ(entry(0).UsableCount, 4);
    EXPECT_EQ(entry(0).TxCounter, 0);
}

TEST_F(PeerTableTest, SixtyFifthPeerIsRefused) {
    const auto rates = Element(1, {0x82});
    // Each i gives a different address, so every call appends and the peer ending in 63 lands in
    // entry 63.
    for (UCHAR i = 0; i < 64; ++i) ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(i).data(), rates.data(), 0, 0)) << int(i);
    // A byte copy of the whole table, to prove that the refused call changes neither a record nor
    // Count.
    PeerTableRecord before;
    std::memcpy(&before, &a->PeerTable, sizeof before);
    EXPECT_FALSE(Mgt_UpdatePeer(a, Mac(200).data(), rates.data(), 0, 0));
    EXPECT_EQ(0, std::memcmp(&before, &a->PeerTable, sizeof before));
    // A known peer's extended rates still go in.
    const auto ext = Element(50, {0x0C});
    // The full-table check applies to unknown addresses only. Index 4 joins index 0 in the record,
    // giving two usable rates.
    EXPECT_TRUE(Mgt_UpdatePeer(a, Mac(63).data(), ext.data(), 0, 1));
    EXPECT_EQ(entry(63).UsableCount, 2);
}

TEST_F(PeerTableTest, UsableRatesByBandAndMode) {
    // 1, 2, 5.5, 11, 6 and 12 Mb/s.
    const auto rates = Element(1, {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x18});
    struct Case {
        const char* name;
        UCHAR mode;
        ULONG band;
        UCHAR gMode, bOnly;
        std::vector<UCHAR> usable;
        UCHAR dataRate;
    };
    // Row 3 traced: IBSS_G_Mode is set but BOnlyMode cancels it, and OperatingMode is 0, so only
    // indices up to 3 pass. In row 2 all six pass and sorting puts 4 (6 Mb/s) before 3 (11 Mb/s).
    const Case cases[] = {
        {"IBSS 2.4 GHz without G modes", 0, 3, 0, 0, {0, 1, 2, 3}, 3},
        {"IBSS 2.4 GHz with G mode", 0, 3, 1, 0, {0, 1, 2, 4, 3, 6}, 6},
        {"IBSS G mode on channel 14", 0, 3, 1, 1, {0, 1, 2, 3}, 3},
        {"infrastructure 2.4 GHz", 1, 3, 0, 0, {0, 1, 2, 4, 3, 6}, 6},
        {"5 GHz", 1, 2, 0, 0, {4, 6}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the same address with extend 0, so without clearing, the second case
        // would be refused as a known peer.
        Mgt_ClearPeerTable(a);
        a->OperatingMode = c.mode;
        a->BandMode = c.band;
        a->IBSS_G_Mode = c.gMode;
        a->BOnlyMode = c.bOnly;
        ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), rates.data(), 0, 0));
        EXPECT_EQ(Usable(entry(0)), c.usable);
        // Band and mode filter only the usable list; the announced list keeps all six rates in
        // each case.
        EXPECT_EQ(entry(0).AnnouncedCount, 6);
        EXPECT_EQ(a->DataRateIndex, c.dataRate);
    }
}

TEST_F(PeerTableTest, NoUsableRateAndAllowedList) {
    // Only 2 Mb/s allowed; a peer offering OFDM rates only.
    a->AllowedRateList[0] = 1;
    // The count bounds the search, so the indices still stored behind the first entry no longer
    // count as allowed.
    a->AllowedRateCount = 1;
    const auto ofdm = Element(1, {0x0C, 0x12});
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), ofdm.data(), 0, 0));
    EXPECT_EQ(entry(0).UsableCount, 0);
    // UsableCount - 1 would wrap to 255 in a UCHAR here, so an empty list has to give position 0
    // explicitly.
    EXPECT_EQ(entry(0).TopRatePosition, 0);
    EXPECT_EQ(entry(0).CurrentRatePosition, 0);
    EXPECT_EQ(a->DataRateIndex, 3);
    // With a fixed rate and NotRpt11bAPIfUse11gRate the first allowed rate.
    a->NotRpt11bAPIfUse11gRate = 1;
    // Any nonzero value selects this branch. The 4 itself is not used: DataRateIndex becomes
    // AllowedRateList[0], which is 1.
    a->FixedTxRate = 4;
    // A second address is needed, because a refused update returns before it sets DataRateIndex.
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(2).data(), ofdm.data(), 0, 0));
    EXPECT_EQ(a->DataRateIndex, 1);
}

TEST_F(PeerTableTest, RateListsStopAtSixteen) {
    std::vector<UCHAR> many;
    // Twenty copies of one rate: duplicates are not dropped, so the usable list fills to 16 as
    // well.
    for (int i = 0; i < 20; ++i) many.push_back(static_cast<UCHAR>(0x80 | 0x02));
    const auto supported = Element(1, many);
    const auto extended = Element(50, {0x0C, 0x12, 0x18});
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), supported.data(), 0, 0));
    EXPECT_EQ(entry(0).AnnouncedCount, 16);
    EXPECT_EQ(entry(0).UsableCount, 16);
    // The next peer's record is untouched.
    EXPECT_EQ(entry(1).AnnouncedCount, 0);
    // Both lists are full, so the loop stops at the first rate, yet the call still returns TRUE.
    ASSERT_TRUE(Mgt_UpdatePeer(a, Mac(1).data(), extended.data(), 0, 1));
    EXPECT_EQ(entry(0).AnnouncedCount, 16);
    EXPECT_EQ(entry(0).UsableCount, 16);
    EXPECT_EQ(entry(0).TopRatePosition, 15);
    EXPECT_EQ(a->PeerTable.Count, 1);
}

}  // namespace
